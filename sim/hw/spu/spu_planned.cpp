// The SPU's voices over a whole chunk, planned ahead. Nothing a voice does within a chunk
// depends on its samples' values, only on the blocks' flags and on its envelope: so each voice
// first walks its blocks (where each ends, which end mutes it) and steps its envelope in runs
// between the envelope's steps, then all the voices' blocks are decoded side by side, then the
// samples are interpolated and scaled eight at a time. The result is the one the voice would
// give sample by sample (spu_mix.cpp's loop, which still plays pitch-modulated voices and the
// samples while IRQ9 is armed: no interrupt can come of a planned chunk).
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "sim/hw/spu/spu_chunk.h"

namespace {

constexpr unsigned MAX_BLOCKS = SPU_CHUNK * 4 / 28 + 2;  // a step reads at most four samples
// Room past the blocks: the samples after a voice's stop, up to the chunk's end rounded up to
// eight, read (and scale by zero) what lies there.
constexpr unsigned LIN = 3 + 28 * MAX_BLOCKS + 48;

struct Plan {
  uint32_t counter0 = 0, step = 0;  // the pitch counter at the chunk's start, its step
  unsigned stop = 0;                // the last sample played (the voice ends after it if ended)
  unsigned blocks = 0, first = 0;   // blocks to decode, and lin's block index of the first
  uint32_t addr[MAX_BLOCKS]{};
  // The voice's samples in one run: the three before the first block, then block after block.
  alignas(16) int16_t lin[LIN]{};
  alignas(16) int16_t lev[SPU_CHUNK];  // the envelope's level at each sample, unless steady
  bool steady = false;                 // the level holds at steadyLevel over the chunk
  int16_t steadyLevel = 0;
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

// Inline: its result stays in registers (read back from memory, its fields would wait on the
// stores that wrote them).
inline __attribute__((always_inline)) Walk walk(const Spu& s, unsigned n, uint32_t step, unsigned limit,
                                                Plan& plan) {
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
  // Block end j comes on sample (j * SPU_BLOCK_END - counter - 1) / step: the ends within the
  // samples, and whether the last is on the last sample, need no division by the step.
  const uint32_t ends = step ? (v.counter + limit * step) / SPU_BLOCK_END : 0;
  for (uint32_t j = 1; j <= ends; j++) {
    w.ends++;
    w.decoded = false;
    if (w.flags & 1) {
      w.ended = true;
      w.addr = w.repeat;
      if (!(w.flags & 2)) {
        w.mute = (j * SPU_BLOCK_END - v.counter - 1) / step;
        break;
      }
    } else {
      w.addr = (w.addr + 16) & (SPU_RAM_SIZE - 1);
    }
    if (j == ends && j * SPU_BLOCK_END > v.counter + (limit - 1) * step) break;  // on the last sample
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
unsigned envelope(Spu& s, unsigned n, Plan& p, unsigned limit) {
  SpuVoice& v = s.voice[n];
  int16_t* lev = p.lev;
  p.steady = v.env.rate == 0x7F;  // a held level (the usual sustain) needs no levels kept
  p.steadyLevel = v.level;
  if (p.steady) return limit;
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
      adsr_enter_kept(s, n, next, env, phase, level);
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
  Walk w = walk(s, n, p.step, count, p);
  unsigned end = envelope(s, n, p, w.mute < count ? w.mute + 1 : count);
  p.stop = std::min(std::min(end, w.mute), count - 1);
  if (v.decoded) {
    std::memcpy(p.lin, v.buf, sizeof v.buf);
    p.first = 1;
  } else {
    std::memcpy(p.lin, v.buf + 28, 3 * sizeof v.buf[0]);
    p.first = 0;
  }
  // The envelope ended the voice before the walk did: the walk again, to where it ended.
  if (end < w.mute && end < count - 1) w = walk(s, n, p.step, end + 1, p);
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

#if !defined(__SSE2__)
inline int32_t interpolate(const int16_t* lin, uint32_t g) {
  const int16_t* b = lin + (g >> 12);
  const int16_t* w = SPU_GAUSS_ROWS.row[(g >> 4) & 0xFF];
  return ((w[0] * b[0]) >> 15) + ((w[1] * b[1]) >> 15) + ((w[2] * b[2]) >> 15) + ((w[3] * b[3]) >> 15);
}
#endif

#if defined(__SSE2__)
// sum[0..7] += (o * vol) >> 15 for eight samples.
inline void add_scaled8(int32_t* sum, __m128i o, __m128i vol) {
  __m128i lo = _mm_mullo_epi16(o, vol), hi = _mm_mulhi_epi16(o, vol);
  __m128i* a = reinterpret_cast<__m128i*>(sum);
  _mm_storeu_si128(a, _mm_add_epi32(_mm_loadu_si128(a), _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 15)));
  _mm_storeu_si128(a + 1,
                   _mm_add_epi32(_mm_loadu_si128(a + 1), _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 15)));
}

// Eight samples at k after the envelope (the level is zero past the voice's stop; a steady level
// is given as level).
template <bool Noise, bool Steady = false>
inline __m128i enveloped8(const Plan& p, const SpuChunk& c, unsigned k, __m128i level = __m128i()) {
  __m128i smp;
  if (Noise) {
    smp = _mm_load_si128(reinterpret_cast<const __m128i*>(c.noise + k));
  } else {
    uint32_t g = p.counter0 + k * p.step;
    smp = _mm_packs_epi32(interpolate4(p.lin, g, p.step), interpolate4(p.lin, g + 4 * p.step, p.step));
  }
  return mul15(smp, Steady ? level : _mm_load_si128(reinterpret_cast<const __m128i*>(p.lev + k)));
}

// The chunk's samples of a voice whose volumes stay, eight at a time to the chunk's end rounded
// up (the chunk's arrays have the room), with the volumes at once.
template <bool Noise, bool Steady>
void render8(const Plan& p, SpuChunk& c, int16_t* out, int32_t (*sums)[SPU_CHUNK], int16_t volL, int16_t volR,
             unsigned count) {
  const __m128i vl = _mm_set1_epi16(volL), vr = _mm_set1_epi16(volR), level = _mm_set1_epi16(p.steadyLevel);
  for (unsigned k = 0; k < count; k += 8) {
    __m128i o = enveloped8<Noise, Steady>(p, c, k, level);
    _mm_store_si128(reinterpret_cast<__m128i*>(out + k), o);
    add_scaled8(sums[0] + k, o, vl);
    add_scaled8(sums[1] + k, o, vr);
  }
}
#endif

#if defined(__SSE2__) && defined(__GNUC__)
#define VEK_AVX2 __attribute__((target("avx2"), always_inline)) inline
// Four runs of four halfwords in one vector.
VEK_AVX2 __m256i four(const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d) {
  auto two = [](const int16_t* x, const int16_t* y) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)));
  };
  return _mm256_inserti128_si256(_mm256_castsi128_si256(two(a, b)), two(c, d), 1);
}
// Each sample's four (tap * sample) >> 15, summed in pairs.
VEK_AVX2 __m256i taps_times(__m256i w, __m256i b) {
  __m256i prod = _mm256_or_si256(_mm256_slli_epi16(_mm256_mulhi_epi16(w, b), 1),
                                 _mm256_srli_epi16(_mm256_mullo_epi16(w, b), 15));
  return _mm256_madd_epi16(prod, _mm256_set1_epi16(1));
}

// render8 with AVX2: the counters' places eight at a time, the taps of four samples a vector
// (samples 0, 1 | 4, 5 and 2, 3 | 6, 7, so that the pairwise adds leave 0-3 | 4-7), the volumes
// as (sample, 0) * (volume, 0) in 32-bit lanes.
template <bool Noise, bool Steady>
__attribute__((target("avx2"))) void render8_avx2(const Plan& p, SpuChunk& c, int16_t* out,
                                                  int32_t (*sums)[SPU_CHUNK], int16_t volL, int16_t volR,
                                                  unsigned count) {
  const __m256i vol[2] = {_mm256_set1_epi32(uint16_t(volL)), _mm256_set1_epi32(uint16_t(volR))};
  const __m128i level = _mm_set1_epi16(p.steadyLevel);
  uint32_t at[8], row[8];
  for (unsigned k = 0; k < count; k += 8) {
    __m128i smp;
    if (Noise) {
      smp = _mm_load_si128(reinterpret_cast<const __m128i*>(c.noise + k));
    } else {
      for (unsigned i = 0, g = p.counter0 + k * p.step; i < 8; i++, g += p.step) {
        at[i] = g >> 12;
        row[i] = (g >> 4) & 0xFF;
      }
      __m256i h =
          _mm256_hadd_epi32(taps_times(four(SPU_GAUSS_ROWS.row[row[0]], SPU_GAUSS_ROWS.row[row[1]],
                                            SPU_GAUSS_ROWS.row[row[4]], SPU_GAUSS_ROWS.row[row[5]]),
                                       four(p.lin + at[0], p.lin + at[1], p.lin + at[4], p.lin + at[5])),
                            taps_times(four(SPU_GAUSS_ROWS.row[row[2]], SPU_GAUSS_ROWS.row[row[3]],
                                            SPU_GAUSS_ROWS.row[row[6]], SPU_GAUSS_ROWS.row[row[7]]),
                                       four(p.lin + at[2], p.lin + at[3], p.lin + at[6], p.lin + at[7])));
      smp = _mm_packs_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    }
    __m128i o = mul15(smp, Steady ? level : _mm_load_si128(reinterpret_cast<const __m128i*>(p.lev + k)));
    _mm_store_si128(reinterpret_cast<__m128i*>(out + k), o);
    const __m256i wide = _mm256_cvtepi16_epi32(o);
    for (unsigned side = 0; side < 2; side++) {
      __m256i* a = reinterpret_cast<__m256i*>(sums[side] + k);
      _mm256_storeu_si256(a, _mm256_add_epi32(_mm256_loadu_si256(a),
                                              _mm256_srai_epi32(_mm256_madd_epi16(wide, vol[side]), 15)));
    }
  }
}
#endif

// The voice's samples after its envelope (silence after its stop), and its volumes into the
// chunk's sums.
void render(Spu& s, unsigned n, Plan& p, SpuChunk& c, unsigned count, bool noise, bool reverb) {
  SpuVoice& v = s.voice[n];
  int16_t* out = c.out[n];
  const unsigned played = p.stop + 1;
  int32_t(*sums)[SPU_CHUNK] = reverb ? c.rev : c.mix;
  const bool sweepL = volume_sweeps(voice_reg(s, n, 0x0)), sweepR = volume_sweeps(voice_reg(s, n, 0x2));
#if defined(__SSE2__)
  const unsigned whole = (count + 7) & ~7u;
  // A steady level over the whole chunk goes as it is (what it makes past the chunk's end is
  // never read); otherwise the levels, zero past the stop.
  if (p.steady && played < count) std::fill(p.lev, p.lev + played, p.steadyLevel);
  if (!p.steady || played < count) std::fill(p.lev + played, p.lev + whole, int16_t(0));
  const bool steady = p.steady && played == count;
  if (!sweepL && !sweepR) {
    using Render =
        void (*)(const Plan&, SpuChunk&, int16_t*, int32_t(*)[SPU_CHUNK], int16_t, int16_t, unsigned);
    const bool avx2 = spu_have_avx2();
#if defined(__GNUC__)
    static constexpr Render wide[4] = {render8_avx2<false, false>, render8_avx2<false, true>,
                                       render8_avx2<true, false>, render8_avx2<true, true>};
#else
    static constexpr Render* wide = nullptr;
#endif
    static constexpr Render narrow[4] = {render8<false, false>, render8<false, true>, render8<true, false>,
                                         render8<true, true>};
    const unsigned kind = (noise ? 2 : 0) | (steady ? 1 : 0);
    (avx2 ? wide : narrow)[kind](p, c, out, sums, v.vol[0], v.vol[1], whole);
    v.out = out[count - 1];
    return;
  }
  if (steady) std::fill(p.lev, p.lev + whole, p.steadyLevel);
  for (unsigned k = 0; k < whole; k += 8) {
    __m128i o = noise ? enveloped8<true>(p, c, k) : enveloped8<false>(p, c, k);
    _mm_store_si128(reinterpret_cast<__m128i*>(out + k), o);
  }
#else
  if (p.steady) std::fill(p.lev, p.lev + played, p.steadyLevel);
  for (unsigned k = 0; k < played; k++) {
    int32_t smp = noise ? c.noise[k] : interpolate(p.lin, p.counter0 + k * p.step);
    out[k] = int16_t((smp * p.lev[k]) >> 15);
  }
  std::fill(out + played, out + count, int16_t(0));
  if (!sweepL && !sweepR) {
    spu_add_scaled(sums[0], out, v.vol[0], played);
    spu_add_scaled(sums[1], out, v.vol[1], played);
    v.out = out[count - 1];
    return;
  }
#endif
  v.out = out[count - 1];
  int16_t volL = v.vol[0], volR = v.vol[1];
  for (unsigned k = 0; k < played; k++) {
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
  // The blocks, one of each voice's at a time, the voices with one left side by side.
  for (unsigned r = 0; r < rounds; r++) {
    AdpcmLanes lanes;
    unsigned voiceOf[SPU_VOICES];
    for (unsigned n = 0; n < SPU_VOICES; n++) {
      if (!(planned >> n & 1) || r >= p[n].blocks) continue;
      unsigned l = lanes.count++;
      voiceOf[l] = n;
      lanes.block[l] = s.ram.data() + p[n].addr[r];
      lanes.out[l] = p[n].lin + 3 + 28 * (p[n].first + r);
      lanes.h1[l] = s.voice[n].hist1;
      lanes.h2[l] = s.voice[n].hist2;
    }
    adpcm_decode_lanes(lanes);
    for (unsigned l = 0; l < lanes.count; l++) {
      s.voice[voiceOf[l]].hist1 = lanes.h1[l];
      s.voice[voiceOf[l]].hist2 = lanes.h2[l];
    }
  }
  for (unsigned n = 0; n < SPU_VOICES; n++) {
    if (!(planned >> n & 1)) continue;
    SpuVoice& v = s.voice[n];
    if (p[n].blocks) {
      const int16_t* last = p[n].lin + 28 * (p[n].first + p[n].blocks - 1);
      std::memcpy(v.buf, last, sizeof v.buf);
    }
    render(s, n, p[n], c, count, noise >> n & 1, reverb >> n & 1);
  }
  return left;
}
