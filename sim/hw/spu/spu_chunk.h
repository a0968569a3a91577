// What the SPU's chunk of samples is made of: the voices' samples and sums for a run of up to
// CHUNK samples, the interpolation table by rows, and the two ways a voice is rendered into it
// (one voice at a time as the samples come, or planned over the whole chunk).
#pragma once
#include <cstdint>

#include "sim/hw/spu/spu_internal.h"

constexpr unsigned SPU_CHUNK = 128;
constexpr uint32_t SPU_BLOCK_END = 28u << 12;  // the pitch counter at a block's end

// SPU_CHUNK is a multiple of eight: the planned voices fill whole groups of eight samples.
struct SpuChunk {
  alignas(16) int32_t mix[2][SPU_CHUNK];  // the voices without reverb; the full mix is this plus rev
  int32_t rev[2][SPU_CHUNK];              // the voices into the reverb
  alignas(16) int16_t noise[SPU_CHUNK];
  alignas(16) int16_t out[SPU_VOICES][SPU_CHUNK];  // each voice's samples after its envelope
};

// The interpolation table's four taps for each position in one row (oldest sample first).
struct SpuGaussRows {
  alignas(8) int16_t row[256][4];
  SpuGaussRows();
};
extern const SpuGaussRows SPU_GAUSS_ROWS;

// Adds (o * vol) >> 15 of each sample to a side's sum.
void spu_add_scaled(int32_t* acc, const int16_t* out, int16_t vol, unsigned count);

// Decodes one ADPCM block for each of up to 24 voices at once (their filter chains side by
// side): lane l < count decodes block[l] into out[l][0..27], its history in h1[l], h2[l].
struct AdpcmLanes {
  unsigned count = 0;
  const uint8_t* block[SPU_VOICES];
  int16_t* out[SPU_VOICES];
  int16_t h1[SPU_VOICES], h2[SPU_VOICES];
};
void adpcm_decode_lanes(AdpcmLanes& lanes);
// Whether the AVX2 paths run (the processor has AVX2, and they are allowed; the SSE2 ones
// otherwise). Tests turn them off to try the others; returns what was set before.
bool spu_have_avx2();
bool spu_allow_avx2(bool allow);

// Renders the chunk's voices that can be planned ahead (no pitch modulation): each voice's
// blocks and envelope are worked out first, then every voice's blocks decoded together, then
// the samples. Only while IRQ9 cannot be raised. Returns the voices it left for one at a time.
uint32_t spu_render_planned(Spu& s, SpuChunk& c, unsigned count, uint32_t voices);
