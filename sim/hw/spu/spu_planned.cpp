// The SPU's voices over a whole chunk, planned ahead. Nothing a voice does within a chunk
// depends on its samples' values, only on the blocks' flags and on its envelope: so each voice
// first walks its blocks (where each ends, which end mutes it) and steps its envelope in runs
// between the envelope's steps, then all the voices' blocks are decoded side by side, then the
// samples are interpolated and scaled eight at a time. The result is the one the voice would
// give sample by sample (spu_mix.cpp's loop, which still plays pitch-modulated voices and the
// samples while IRQ9 is armed: no interrupt can come of a planned chunk).
#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sim/hw/spu/spu_chunk.h"

namespace {

constexpr unsigned MAX_BLOCKS = SPU_CHUNK * 4 / 28 + 2;  // a step reads at most four samples
constexpr unsigned LIN = 3 + 28 * MAX_BLOCKS + 5;

struct Plan {
  uint32_t counter0 = 0, step = 0;  // the pitch counter at the chunk's start, its step
  unsigned stop = 0;                // the last sample played (the voice ends after it if ended)
  unsigned blocks = 0, first = 0;   // blocks to decode, and lin's block index of the first
  uint32_t addr[MAX_BLOCKS]{};
  // The voice's samples in one run: the three before the first block, then block after block.
  alignas(16) int16_t lin[LIN];
  alignas(16) int16_t lev[SPU_CHUNK];  // the envelope's level at each sample
};

// Where a voice's blocks take it over samples 0..limit-1: the state after, the blocks to decode
// (in the plan), the sample of an end that mutes it (or limit). A block ends on the sample whose
// step takes the counter past it.
struct Walk {
  uint32_t addr, repeat, ends;
  uint8_t flags;
  bool decoded, ended;  // ended: a loop end passed (ENDX)
  unsigned blocks, mute, limit;
};

Walk walk(const Spu& s, unsigned n, uint32_t step, uint64_t recip, unsigned limit, Plan& plan) {
  const SpuVoice& v = s.voice[n];
  Walk w{v.addr, v.repeat, 0, v.flags, v.decoded, false, 0, limit, limit};
  auto decode = [&] {
    w.addr &= SPU_RAM_SIZE - 16;
    w.flags = s.ram[w.addr + 1];
    if (w.flags & 4) w.repeat = w.addr;  // loop start
    plan.addr[w.blocks++] = w.addr;
    w.decoded = true;
  };
  if (!w.decoded) decode();
  for (uint32_t j = 1; step; j++) {
    unsigned e = unsigned((uint64_t(j * SPU_BLOCK_END - v.counter + step - 1) * recip) >> 40) - 1;
    if (e >= limit) break;
    w.ends++;
    w.decoded = false;
    if (w.flags & 1) {
      w.ended = true;
      w.addr = w.repeat;
      if (!(w.flags & 2)) {
        w.mute = e;
        break;
      }
    } else {
      w.addr = (w.addr + 16) & (SPU_RAM_SIZE - 1);
    }
    if (e + 1 >= limit) break;
    decode();
  }
  return w;
}

// Does to the voice what its walk did, the voice playing samples 0..plan.stop.
void walk_done(Spu& s, unsigned n, uint32_t step, const Walk& w, Plan& plan) {
  SpuVoice& v = s.voice[n];
  plan.blocks = w.blocks;
  v.addr = w.addr;
  v.repeat = w.repeat;
  v.flags = w.flags;
  v.decoded = w.decoded;
  v.counter += (plan.stop + 1) * step - w.ends * SPU_BLOCK_END;
  if (w.ended) s.endx |= 1u << n;
  if (w.mute < w.limit) {
    v.phase = AdsrPhase::Off;
    v.level = 0;
  }
}

// The level at each of samples 0..limit-1 from the voice's envelope, stepped as env_tick and the
// phases step it: a run of ticks that only count goes at once. Returns the sample on whose tick
// the voice ended, or limit.
unsigned envelope(Spu& s, unsigned n, int16_t* lev, unsigned limit) {
  SpuVoice& v = s.voice[n];
  SpuEnvelope env = v.env;
  int16_t level = v.level;
  AdsrPhase phase = v.phase;
  unsigned k = 0, end = limit;
  while (k < limit) {
    if (env.rate == 0x7F) {  // never steps: the phase holds
      std::fill(lev + k, lev + limit, level);
      break;
    }
    // The increment at this level, as env_tick has it; ticks before the one that steps.
    uint32_t inc = env.increment;
    if (env.exponential && !env.decrease && level > 0x6000) {
      int shift = env.rate >> 2;
      if (shift >= 11)
        inc >>= 2;
      else if (shift == 10)
        inc >>= 1;
    }
    inc = std::max<uint32_t>(inc, 1);
    if (env.counter < 0x8000 && adsr_next(s, n, phase, level) == phase) {
      uint32_t quiet = (0x8000 - env.counter + inc - 1) / inc - 1;
      unsigned m = unsigned(std::min<uint32_t>(quiet, limit - k));
      std::fill(lev + k, lev + k + m, level);
      env.counter += m * inc;
      k += m;
      if (k == limit) break;
    }
    lev[k] = level;
    level = env_tick(env, level);
    k++;
    AdsrPhase next = adsr_next(s, n, phase, level);
    if (next != phase) {
      v.level = level;
      v.env = env;
      adsr_enter(s, n, next);
      env = v.env;
      phase = v.phase;
      level = v.level;
      if (phase == AdsrPhase::Off) {
        end = k - 1;
        break;
      }
    }
  }
  v.env = env;
  v.level = level;
  v.phase = phase;
  return end;
}

// Works out a voice's chunk: its envelope's levels, where it stops, its blocks; does to the voice
// what the chunk does but its samples.
void plan_voice(Spu& s, unsigned n, Plan& p, unsigned count) {
  SpuVoice& v = s.voice[n];
  p.counter0 = v.counter;
  p.step = std::min<uint32_t>(voice_reg(s, n, 0x4), 0x4000);
  // (x * recip) >> 40 is x / step for the x a walk divides (below 2^23).
  const uint64_t recip = p.step ? ((uint64_t(1) << 40) + p.step - 1) / p.step : 0;
  Walk w = walk(s, n, p.step, recip, count, p);
  unsigned end = envelope(s, n, p.lev, w.mute < count ? w.mute + 1 : count);
  p.stop = std::min(std::min(end, w.mute), count - 1);
  if (v.decoded) {
    std::copy(v.buf, v.buf + 31, p.lin);
    p.first = 1;
  } else {
    std::copy(v.buf + 28, v.buf + 31, p.lin);
    p.first = 0;
  }
  // The envelope ended the voice before the walk did: the walk again, to where it ended.
  if (end < w.mute && end < count - 1) w = walk(s, n, p.step, recip, end + 1, p);
  walk_done(s, n, p.step, w, p);
}

#if defined(__SSE2__)
// Four samples' interpolation from their pitch counters; the four products of a sample, each
// (tap * sample) >> 15, fit in 16 bits, and so does their sum.
inline __m128i interpolate4(const int16_t* lin, uint32_t g, uint32_t step) {
  const __m128i ones = _mm_set1_epi16(1);
  __m128i t[2];
  for (int h = 0; h < 2; h++) {
    uint32_t g0 = g + 2 * h * step, g1 = g0 + step;
    __m128i b = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lin + (g0 >> 12))),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lin + (g1 >> 12))));
    __m128i w = _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(SPU_GAUSS_ROWS.row[(g0 >> 4) & 0xFF])),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(SPU_GAUSS_ROWS.row[(g1 >> 4) & 0xFF])));
    __m128i prod =
        _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(w, b), 1), _mm_srli_epi16(_mm_mullo_epi16(w, b), 15));
    t[h] = _mm_madd_epi16(prod, ones);
  }
  __m128 a = _mm_castsi128_ps(t[0]), b = _mm_castsi128_ps(t[1]);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
}

// (a * b) >> 15 of eight halfwords, where the result fits in 16 bits.
inline __m128i mul15(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(a, b), 1), _mm_srli_epi16(_mm_mullo_epi16(a, b), 15));
}
#endif

inline int32_t interpolate(const int16_t* lin, uint32_t g) {
  const int16_t* b = lin + (g >> 12);
  const int16_t* w = SPU_GAUSS_ROWS.row[(g >> 4) & 0xFF];
  return ((w[0] * b[0]) >> 15) + ((w[1] * b[1]) >> 15) + ((w[2] * b[2]) >> 15) + ((w[3] * b[3]) >> 15);
}

// The voice's samples after its envelope (silence after its stop), then its volumes into the
// chunk's sums.
void render(Spu& s, unsigned n, const Plan& p, SpuChunk& c, unsigned count, bool noise, bool reverb) {
  SpuVoice& v = s.voice[n];
  int16_t* out = c.out[n];
  const unsigned played = p.stop + 1;
  unsigned k = 0;
#if defined(__SSE2__)
  if (noise) {
    for (; k + 8 <= played; k += 8) {
      __m128i o = mul15(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c.noise + k)),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(p.lev + k)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), o);
    }
  } else {
    for (; k + 8 <= played; k += 8) {
      uint32_t g = p.counter0 + k * p.step;
      __m128i smp =
          _mm_packs_epi32(interpolate4(p.lin, g, p.step), interpolate4(p.lin, g + 4 * p.step, p.step));
      __m128i o = mul15(smp, _mm_load_si128(reinterpret_cast<const __m128i*>(p.lev + k)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), o);
    }
  }
#endif
  for (; k < played; k++) {
    int32_t smp = noise ? c.noise[k] : interpolate(p.lin, p.counter0 + k * p.step);
    out[k] = int16_t((smp * p.lev[k]) >> 15);
  }
  std::fill(out + played, out + count, int16_t(0));
  v.out = out[count - 1];

  int32_t(*sums)[SPU_CHUNK] = reverb ? c.rev : c.mix;
  const bool sweepL = volume_sweeps(voice_reg(s, n, 0x0)), sweepR = volume_sweeps(voice_reg(s, n, 0x2));
  if (!sweepL && !sweepR) {
    spu_add_scaled(sums[0], out, v.vol[0], played);
    spu_add_scaled(sums[1], out, v.vol[1], played);
    return;
  }
  int16_t volL = v.vol[0], volR = v.vol[1];
  for (k = 0; k < played; k++) {
    sums[0][k] += (out[k] * volL) >> 15;
    sums[1][k] += (out[k] * volR) >> 15;
    if (sweepL) volL = env_tick(v.sweep[0], volL);
    if (sweepR) volR = env_tick(v.sweep[1], volR);
  }
  v.vol[0] = volL;
  v.vol[1] = volR;
}

struct Plans {
  Plan p[SPU_VOICES];
};

}  // namespace

uint32_t spu_render_planned(Spu& s, SpuChunk& c, unsigned count, uint32_t voices) {
  const uint32_t pmon = voice_mask(s, SPU_PMON_OFF) & ~1u, noise = voice_mask(s, SPU_NON_OFF),
                 reverb = voice_mask(s, SPU_EON_OFF);
  uint32_t left = voices & pmon;
  static thread_local Plans plans;
  Plan* p = plans.p;
  uint32_t planned = 0;
  unsigned rounds = 0;
  for (unsigned n = 0; n < SPU_VOICES; n++) {
    if (!((voices & ~pmon) >> n & 1)) continue;
    if (s.voice[n].counter >= SPU_BLOCK_END) {  // only from a foreign snapshot: the careful loop
      left |= 1u << n;
      continue;
    }
    plan_voice(s, n, p[n], count);
    planned |= 1u << n;
    rounds = std::max(rounds, p[n].blocks);
  }
  // The blocks, one of each voice's at a time, every voice's filter history carried along.
  AdpcmLanes lanes;
  for (unsigned n = 0; n < SPU_VOICES; n++) {
    lanes.h1[n] = s.voice[n].hist1;
    lanes.h2[n] = s.voice[n].hist2;
  }
  for (unsigned r = 0; r < rounds; r++) {
    for (unsigned n = 0; n < SPU_VOICES; n++) {
      bool busy = (planned >> n & 1) && r < p[n].blocks;
      lanes.block[n] = busy ? s.ram.data() + p[n].addr[r] : nullptr;
      lanes.out[n] = busy ? p[n].lin + 3 + 28 * (p[n].first + r) : nullptr;
    }
    adpcm_decode_lanes(lanes);
  }
  for (unsigned n = 0; n < SPU_VOICES; n++) {
    if (!(planned >> n & 1)) continue;
    SpuVoice& v = s.voice[n];
    if (p[n].blocks) {
      v.hist1 = lanes.h1[n];
      v.hist2 = lanes.h2[n];
      const int16_t* last = p[n].lin + 28 * (p[n].first + p[n].blocks - 1);
      std::copy(last, last + 31, v.buf);
    }
    render(s, n, p[n], c, count, noise >> n & 1, reverb >> n & 1);
  }
  return left;
}
