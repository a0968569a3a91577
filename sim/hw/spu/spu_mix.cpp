// The SPU's 44.1 kHz work: the voices rendered a chunk of samples at a time (planned ahead in
// spu_planned.cpp where no interrupt can come of the chunk; otherwise voice by voice, sample by
// sample; pitch modulation takes the voice before's chunk), the noise generator, the CD input,
// the capture buffers, and the mix through the main volumes into the output ring.
#include <algorithm>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sim/hw/spu/spu_chunk.h"
#include "sim/hw/spu/spu_reverb.h"

namespace {

constexpr unsigned CHUNK = SPU_CHUNK;
constexpr uint32_t BLOCK_END = SPU_BLOCK_END;
using Chunk = SpuChunk;

void noise_chunk(Spu& s, int16_t* out, unsigned count) {
  uint16_t cnt = spu_reg(s, SPU_CNT_OFF);
  int32_t step = ((cnt >> 8) & 3) + 4, reload = 0x20000 >> ((cnt >> 10) & 0xF);
  uint16_t lvl = s.noiseLevel;
  int32_t timer = s.noiseTimer;
  for (unsigned k = 0; k < count; k++) {
    timer -= step;
    unsigned parity = ((lvl >> 15) ^ (lvl >> 12) ^ (lvl >> 11) ^ (lvl >> 10) ^ 1) & 1;
    if (timer < 0) {
      lvl = uint16_t(lvl * 2 + parity);
      timer += reload;
      if (timer < 0) timer += reload;
    }
    out[k] = int16_t(lvl);
  }
  s.noiseLevel = lvl;
  s.noiseTimer = timer;
}

void decode_block(Spu& s, Irq& irq, SpuVoice& v) {
  v.addr &= SPU_RAM_SIZE - 16;
  spu_irq_check(s, irq, v.addr, 16);
  const uint8_t* block = s.ram.data() + v.addr;
  v.flags = block[1];
  if (v.flags & 4) v.repeat = v.addr;  // loop start
  v.buf[0] = v.buf[28];
  v.buf[1] = v.buf[29];
  v.buf[2] = v.buf[30];
  adpcm_decode(block, v.buf + 3, v.hist1, v.hist2);
  v.decoded = true;
}

// The end of a block: its loop-end flag jumps to the repeat address and sets ENDX; without the
// repeat flag the voice is muted as well.
void next_block(Spu& s, unsigned n, SpuVoice& v) {
  if (v.flags & 1) {
    s.endx |= 1u << n;
    v.addr = v.repeat;
    if (!(v.flags & 2)) {
      v.phase = AdsrPhase::Off;
      v.level = 0;
    }
  } else {
    v.addr = (v.addr + 16) & (SPU_RAM_SIZE - 1);
  }
  v.decoded = false;
}

inline int32_t interpolate(const int16_t* b, uint32_t counter) {
  const int16_t* g = SPU_GAUSS_ROWS.row[(counter >> 4) & 0xFF];
  return ((g[0] * b[0]) >> 15) + ((g[1] * b[1]) >> 15) + ((g[2] * b[2]) >> 15) + ((g[3] * b[3]) >> 15);
}

// One voice's samples of a chunk. What changes every sample (the pitch counter, the envelope,
// the volumes) is kept in locals: the stores into the chunk's arrays would otherwise make the
// compiler go back to the voice's memory each sample. The chunk goes in segments up to the
// block's end (counted beforehand for a fixed step), each without the checks for a new block,
// and without the envelope's work where the level cannot change (its rate is 7Fh, or the voice
// is off). The voice's own fields are brought up to date around the rare calls that read or
// change them (a new block, a phase's end).
template <bool Noise, bool Pmon, bool Reverb>
void render_loop(Spu& s, Irq& irq, unsigned n, Chunk& c, unsigned count) {
  SpuVoice& v = s.voice[n];
  int16_t* out = c.out[n];
  const int16_t* prev = Pmon ? c.out[n - 1] : nullptr;
  const uint16_t pitch = voice_reg(s, n, 0x4);
  const uint32_t fixedStep = std::min<uint32_t>(pitch, 0x4000);
  const bool sweepL = volume_sweeps(voice_reg(s, n, 0x0)), sweepR = volume_sweeps(voice_reg(s, n, 0x2));
  // Fixed volumes: the sums are made after the samples (the samples fit in 16 bits, so that the
  // stored ones give the same products).
  const bool fixedVol = !sweepL && !sweepR;
  int32_t(*sums)[CHUNK] = Reverb ? c.rev : c.mix;
  uint32_t counter = v.counter;
  int16_t level = v.level, volL = v.vol[0], volR = v.vol[1];
  SpuEnvelope env = v.env;
  AdsrPhase phase = v.phase;
  unsigned k = 0;
  // Samples k..end-1; returns where it stopped (early at a phase's end or a block's end).
  auto segment = [&](auto steadyTag, unsigned end) __attribute__((always_inline)) {
    constexpr bool steady = decltype(steadyTag)::value;
    const int16_t* buf = v.buf;
    for (; k < end; k++) {
      int32_t sample = Noise ? c.noise[k] : interpolate(buf + (counter >> 12), counter);
      int32_t o = (sample * level) >> 15;
      out[k] = int16_t(o);
      if (!fixedVol) {
        sums[0][k] += (o * volL) >> 15;
        sums[1][k] += (o * volR) >> 15;
        if (sweepL) volL = env_tick(v.sweep[0], volL);
        if (sweepR) volR = env_tick(v.sweep[1], volR);
      }
      uint32_t step = fixedStep;
      if (Pmon) {
        // The voice before's output scales the pitch by 0.0-1.99; a pitch above 7FFFh is taken
        // as negative, as the hardware does.
        int32_t factor = int32_t(prev[k]) + 0x8000;
        step = std::min<uint32_t>(uint32_t((int32_t(int16_t(pitch)) * factor) >> 15) & 0xFFFF, 0x4000);
      }
      counter += step;
      if (!steady) {
        level = env_tick(env, level);
        AdsrPhase next = adsr_next(s, n, phase, level);
        if (next != phase) {
          adsr_enter_kept(s, n, next, env, phase, level);
          k++;
          return;
        }
      }
      if (Pmon && counter >= BLOCK_END) {
        k++;
        return;
      }
    }
  };
  const bool wasOn = phase != AdsrPhase::Off;
  while (k < count) {
    // A voice that ends within the chunk stops where it ends, as it would a sample at a time.
    if (wasOn && phase == AdsrPhase::Off) {
      std::fill(out + k, out + count, int16_t(0));
      break;
    }
    if (!v.decoded) decode_block(s, irq, v);
    unsigned end = count;
    if (!Pmon && fixedStep)
      end = unsigned(std::min<uint64_t>(count, k + (BLOCK_END - counter + fixedStep - 1) / fixedStep));
    if (phase == AdsrPhase::Off || env.rate == 0x7F)
      segment(std::true_type{}, end);
    else
      segment(std::false_type{}, end);
    if (counter >= BLOCK_END) {
      counter -= BLOCK_END;
      v.level = level;
      v.phase = phase;
      next_block(s, n, v);  // an end without repeat mutes the voice
      level = v.level;
      phase = v.phase;
    }
  }
  if (fixedVol) {
    spu_add_scaled(sums[0], out, volL, count);
    spu_add_scaled(sums[1], out, volR, count);
  }
  v.counter = counter;
  v.level = level;
  v.env = env;
  v.phase = phase;
  v.vol[0] = volL;
  v.vol[1] = volR;
  if (count) v.out = out[count - 1];
}

void render_voice(Spu& s, Irq& irq, unsigned n, Chunk& c, unsigned count, uint32_t pmonMask) {
  const bool pmon = ((pmonMask >> n) & 1) && n > 0;
  const bool noise = (voice_mask(s, SPU_NON_OFF) >> n) & 1;
  const bool reverb = (voice_mask(s, SPU_EON_OFF) >> n) & 1;
  using Loop = void (*)(Spu&, Irq&, unsigned, Chunk&, unsigned);
  static constexpr Loop loops[8] = {render_loop<false, false, false>, render_loop<false, false, true>,
                                    render_loop<false, true, false>,  render_loop<false, true, true>,
                                    render_loop<true, false, false>,  render_loop<true, false, true>,
                                    render_loop<true, true, false>,   render_loop<true, true, true>};
  loops[(noise ? 4 : 0) | (pmon ? 2 : 0) | (reverb ? 1 : 0)](s, irq, n, c, count);
}

// Writes one sample to a capture buffer (1 KiB each at 0, 400h, 800h, C00h of sound RAM).
void capture(Spu& s, Irq& irq, uint32_t base, int16_t v, bool irqs) {
  uint32_t a = base + s.capturePos * 2;
  s.ram[a] = uint8_t(v);
  s.ram[a + 1] = uint8_t(uint16_t(v) >> 8);
  if (irqs) spu_irq_check(s, irq, a, 2);
}

void mix_sample(Spu& s, Irq& irq, const Chunk& c, unsigned k, const SpuCdSource& cd) {
  const uint16_t cnt = spu_reg(s, SPU_CNT_OFF);
  int16_t in[2] = {0, 0};
  if (cd.pull) cd.pull(cd.ctx, in);
  // Capture writes raise IRQ9 only with transfer-control bits 2-3, and only in the first 4 KiB.
  const bool irqs = (spu_reg(s, SPU_TCTRL_OFF) & 0xC) && !s.irqFlag &&
                    spu_reg(s, SPU_IRQA_OFF) < 0x1000 / 8 && (cnt & SPUCNT_IRQ_ENABLE);
  capture(s, irq, 0x000, in[0], irqs);
  capture(s, irq, 0x400, in[1], irqs);
  capture(s, irq, 0x800, c.out[1][k], irqs);
  capture(s, irq, 0xC00, c.out[3][k], irqs);
  s.capturePos = (s.capturePos + 1) & 0x1FF;

  const bool unmuted = cnt & SPUCNT_UNMUTE;
  int32_t sum[2], rev[2];
  for (int ch = 0; ch < 2; ch++) {
    sum[ch] = unmuted ? clamp16(c.mix[ch][k] + c.rev[ch][k]) : 0;
    rev[ch] = clamp16(c.rev[ch][k]);
    if (cnt & SPUCNT_CD_ENABLE) {
      int32_t a = (in[ch] * int16_t(spu_reg(s, SPU_CD_VOL_OFF + 2 * ch))) >> 15;
      sum[ch] += a;
      if (cnt & SPUCNT_CD_REVERB) rev[ch] += a;
    }
  }
  int16_t wet[2];
  reverb_sample(s, irq, clamp16(rev[0]), clamp16(rev[1]), wet);
  uint32_t slot = uint32_t(s.frames % SPU_OUT_FRAMES) * 2;
  for (int ch = 0; ch < 2; ch++) {
    if (unmuted) sum[ch] += (wet[ch] * int16_t(spu_reg(s, SPU_MAIN_VOL_OFF + 4 + 2 * ch))) >> 15;
    s.out[slot + ch] = clamp16((clamp16(sum[ch]) * s.mainVol[ch]) >> 15);
    if (volume_sweeps(spu_reg(s, SPU_MAIN_VOL_OFF + 2 * ch)))
      s.mainVol[ch] = env_tick(s.mainSweep[ch], s.mainVol[ch]);
  }
  s.frames++;
}

// The mix of a chunk pass by pass (the CD input and the captures, the sums, the reverb, the
// output), while IRQ9 is not armed and the reverb's work area lies clear of the capture
// buffers: then no pass sees what another writes, and this is mix_sample sample by sample.
void mix_chunk(Spu& s, const Chunk& c, unsigned count, const SpuCdSource& cd) {
  const uint16_t cnt = spu_reg(s, SPU_CNT_OFF);
  int16_t cdIn[2][CHUNK];
  uint8_t* ram = s.ram.data();
  uint32_t pos = s.capturePos;  // a local: the stores into sound RAM would make it reread
  for (unsigned k = 0; k < count; k++) {
    int16_t in[2] = {0, 0};
    if (cd.pull) cd.pull(cd.ctx, in);
    cdIn[0][k] = in[0];
    cdIn[1][k] = in[1];
    const int16_t captured[4] = {in[0], in[1], c.out[1][k], c.out[3][k]};
    for (uint32_t b = 0; b < 4; b++) {
      uint32_t a = 0x400 * b + pos * 2;
      ram[a] = uint8_t(captured[b]);
      ram[a + 1] = uint8_t(uint16_t(captured[b]) >> 8);
    }
    pos = (pos + 1) & 0x1FF;
  }
  s.capturePos = pos;
  const bool unmuted = cnt & SPUCNT_UNMUTE, cdOn = cnt & SPUCNT_CD_ENABLE, cdReverb = cnt & SPUCNT_CD_REVERB;
  int32_t sum[2][CHUNK];
  int16_t rev[2][CHUNK], wet[2][CHUNK];
  for (unsigned ch = 0; ch < 2; ch++) {
    const int32_t cdVol = int16_t(spu_reg(s, SPU_CD_VOL_OFF + 2 * ch));
    for (unsigned k = 0; k < count; k++) {
      int32_t dry = unmuted ? clamp16(c.mix[ch][k] + c.rev[ch][k]) : 0, r = clamp16(c.rev[ch][k]);
      if (cdOn) {
        int32_t a = (cdIn[ch][k] * cdVol) >> 15;
        dry += a;
        if (cdReverb) r += a;
      }
      sum[ch][k] = dry;
      rev[ch][k] = clamp16(r);
    }
  }
  const int16_t* const in[2] = {rev[0], rev[1]};
  int16_t* const out[2] = {wet[0], wet[1]};
  reverb_run(s, in, out, count);
  const int32_t wetVol[2] = {int16_t(spu_reg(s, SPU_MAIN_VOL_OFF + 4)),
                             int16_t(spu_reg(s, SPU_MAIN_VOL_OFF + 6))};
  const bool sweeps[2] = {volume_sweeps(spu_reg(s, SPU_MAIN_VOL_OFF)),
                          volume_sweeps(spu_reg(s, SPU_MAIN_VOL_OFF + 2))};
  // Locals, which the stores into the output ring would otherwise make the loop reread.
  uint64_t frames = s.frames;
  int16_t mainVol[2] = {s.mainVol[0], s.mainVol[1]};
  SpuEnvelope mainSweep[2] = {s.mainSweep[0], s.mainSweep[1]};
  int16_t* ring = s.out.data();
  for (unsigned k = 0; k < count; k++, frames++) {
    uint32_t slot = uint32_t(frames % SPU_OUT_FRAMES) * 2;
    for (unsigned ch = 0; ch < 2; ch++) {
      int32_t v = sum[ch][k];
      if (unmuted) v += (wet[ch][k] * wetVol[ch]) >> 15;
      ring[slot + ch] = clamp16((clamp16(v) * mainVol[ch]) >> 15);
      if (sweeps[ch]) mainVol[ch] = env_tick(mainSweep[ch], mainVol[ch]);
    }
  }
  s.frames = frames;
  for (unsigned ch = 0; ch < 2; ch++) {
    s.mainVol[ch] = mainVol[ch];
    s.mainSweep[ch] = mainSweep[ch];
  }
}

void run_chunk(Spu& s, Irq& irq, unsigned count, const SpuCdSource& cd) {
  Chunk c;
  const unsigned whole = (count + 7) & ~7u;  // planned voices work in eights
  for (int ch = 0; ch < 2; ch++) {
    std::fill_n(c.mix[ch], whole, 0);
    std::fill_n(c.rev[ch], whole, 0);
  }
  const uint16_t cnt = spu_reg(s, SPU_CNT_OFF);
  const bool on = cnt & SPUCNT_ENABLE;
  // Voices that are off still read sound RAM on the hardware; they are played only while an
  // interrupt could come of it.
  const bool irqArmed = (cnt & SPUCNT_IRQ_ENABLE) && on && !s.irqFlag;
  if (on && voice_mask(s, SPU_NON_OFF)) {
    noise_chunk(s, c.noise, count);
    std::fill(c.noise + count, c.noise + whole, int16_t(0));
  }
  const uint32_t pmon = voice_mask(s, SPU_PMON_OFF);
  uint32_t playing = 0;
  for (unsigned n = 0; n < SPU_VOICES; n++) {
    if (!on || (s.voice[n].phase == AdsrPhase::Off && !irqArmed)) {
      std::fill_n(c.out[n], count, 0);
      s.voice[n].out = 0;
      continue;
    }
    playing |= 1u << n;
  }
  // A chunk that cannot raise IRQ9 is planned ahead (from four samples on: below that the
  // planning costs more than it saves); what is left goes sample by sample, in order (a
  // pitch-modulated voice takes the voice before's samples).
  if (count >= 4 && !irqArmed) playing = spu_render_planned(s, c, count, playing);
  for (unsigned n = 0; n < SPU_VOICES; n++)
    if (playing >> n & 1) render_voice(s, irq, n, c, count, pmon);
  if (count >= 4 && !irqArmed && spu_reg(s, SPU_ESA_OFF) >= 0x1000 / 8) {
    mix_chunk(s, c, count, cd);
    return;
  }
  for (unsigned k = 0; k < count; k++) mix_sample(s, irq, c, k, cd);
}

}  // namespace

// Adds (o * vol) >> 15 of each sample to a side's sum: the volume part of a voice whose volumes
// stay fixed over the chunk, done after its samples, eight at a time where SSE2 is there.
void spu_add_scaled(int32_t* acc, const int16_t* out, int16_t vol, unsigned count) {
  unsigned k = 0;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi16(vol);
  for (; k + 8 <= count; k += 8) {
    __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + k));
    __m128i lo = _mm_mullo_epi16(o, v), hi = _mm_mulhi_epi16(o, v);
    __m128i p0 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 15);
    __m128i p1 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 15);
    __m128i* a = reinterpret_cast<__m128i*>(acc + k);
    _mm_storeu_si128(a, _mm_add_epi32(_mm_loadu_si128(a), p0));
    _mm_storeu_si128(a + 1, _mm_add_epi32(_mm_loadu_si128(a + 1), p1));
  }
#endif
  for (; k < count; k++) acc[k] += (out[k] * vol) >> 15;
}

void spu_advance(Spu& s, Irq& irq, uint64_t cycles, const SpuCdSource& cd) {
  uint64_t total = s.cycleFrac + cycles;
  uint64_t samples = total / SPU_SAMPLE_CYCLES;
  s.cycleFrac = uint32_t(total % SPU_SAMPLE_CYCLES);
  while (samples > 0) {
    unsigned n = unsigned(std::min<uint64_t>(samples, CHUNK));
    // While IRQ9 is armed, one sample at a time, so that it is raised on its own sample.
    uint16_t cnt = spu_reg(s, SPU_CNT_OFF);
    if ((cnt & SPUCNT_IRQ_ENABLE) && (cnt & SPUCNT_ENABLE) && !s.irqFlag) n = 1;
    run_chunk(s, irq, n, cd);
    samples -= n;
  }
}

uint64_t spu_next_event(const Spu& s) {
  uint16_t cnt = spu_reg(s, SPU_CNT_OFF);
  if ((cnt & SPUCNT_IRQ_ENABLE) && (cnt & SPUCNT_ENABLE) && !s.irqFlag)
    return SPU_SAMPLE_CYCLES - s.cycleFrac;
  // Otherwise at least every quarter of the output ring, so that the host never misses a sample.
  return uint64_t(SPU_OUT_FRAMES / 4) * SPU_SAMPLE_CYCLES - s.cycleFrac;
}
