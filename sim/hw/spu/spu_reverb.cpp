// The SPU's reverb unit: same-side and different-side reflections, four combs and two all-pass
// filters over the work area, every product saturated to 16 bits as the datapath does, fed and
// read at 22,050 Hz through the hardware's 39-tap half-band filter; sample by sample, or a run of
// samples at once while no interrupt can come of it.
#include "sim/hw/spu/spu_reverb.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sim/hw/spu/spu_internal.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The resampling filter's coefficients as the psx-spx documentation lists them.
const int16_t FIR[39] = {
    -0x0001, 0x0000, 0x0002,  0x0000, -0x000A, 0x0000, 0x0023,  0x0000, -0x0067, 0x0000,
    0x010A,  0x0000, -0x0268, 0x0000, 0x0534,  0x0000, -0x0B90, 0x0000, 0x2806,  0x4000,
    0x2806,  0x0000, -0x0B90, 0x0000, 0x0534,  0x0000, -0x0268, 0x0000, 0x010A,  0x0000,
    -0x0067, 0x0000, 0x0023,  0x0000, -0x000A, 0x0000, 0x0002,  0x0000, -0x0001,
};

// Reverb registers by index from 0x1F801DC0: the 32 of the preset table.
enum : unsigned {
  dAPF1,
  dAPF2,
  vIIR,
  vCOMB1,
  vCOMB2,
  vCOMB3,
  vCOMB4,
  vWALL,
  vAPF1,
  vAPF2,
  mSAME = 10,  // left, right
  mCOMB1 = 12,
  mCOMB2 = 14,
  dSAME = 16,
  mDIFF = 18,
  mCOMB3 = 20,
  mCOMB4 = 22,
  dDIFF = 24,
  mAPF1 = 26,
  mAPF2 = 28,
  vIN = 30,
};

struct Work {
  Spu& s;
  Irq& irq;
  uint32_t base, cur;  // halfwords
  bool writes;

  int32_t reg(unsigned i) const { return int16_t(spu_reg(s, SPU_REVERB_OFF + 2 * i)); }
  // An address register (8-byte units) plus a halfword offset, wrapped within the work area.
  uint32_t at(unsigned i, int32_t extra = 0) const {
    int32_t size = 0x40000 - int32_t(base);
    int32_t rel = int32_t(cur - base) + int32_t(spu_reg(s, SPU_REVERB_OFF + 2 * i)) * 4 + extra;
    // Mostly within one turn of the area; a small area takes the division.
    if (rel >= size) rel -= size;
    if (rel < 0) rel += size;
    if (rel < 0 || rel >= size) rel = ((rel % size) + size) % size;
    return uint32_t(base) + uint32_t(rel);
  }
  int32_t read(uint32_t a) const { return int16_t(s.ram[2 * a] | s.ram[2 * a + 1] << 8); }
  void write(uint32_t a, int32_t v) {
    if (!writes) return;
    int16_t w = clamp16(v);
    spu_irq_check(s, irq, 2 * a, 2);
    s.ram[2 * a] = uint8_t(w);
    s.ram[2 * a + 1] = uint8_t(uint16_t(w) >> 8);
  }
};

int32_t mul(int32_t a, int32_t b) { return clamp16((a * b) >> 15); }

// One 22,050 Hz step of one side (0 left, 1 right) with its input; the side's output.
int16_t reverb_side(Work& w, unsigned ch, int32_t input) {
  const int32_t in = mul(w.reg(vIN + ch), input), iir = w.reg(vIIR), wall = w.reg(vWALL);
  uint32_t same = w.at(mSAME + ch), diff = w.at(mDIFF + ch);
  int32_t sameOld = w.read(w.at(mSAME + ch, -1)), diffOld = w.read(w.at(mDIFF + ch, -1));
  int32_t v = clamp16(in + mul(w.read(w.at(dSAME + ch)), wall) - sameOld);
  w.write(same, clamp16(mul(v, iir) + sameOld));
  v = clamp16(in + mul(w.read(w.at(dDIFF + (1 - ch))), wall) - diffOld);
  w.write(diff, clamp16(mul(v, iir) + diffOld));

  int32_t out =
      clamp16(mul(w.reg(vCOMB1), w.read(w.at(mCOMB1 + ch))) + mul(w.reg(vCOMB2), w.read(w.at(mCOMB2 + ch))) +
              mul(w.reg(vCOMB3), w.read(w.at(mCOMB3 + ch))) + mul(w.reg(vCOMB4), w.read(w.at(mCOMB4 + ch))));
  const unsigned apf[2][3] = {{mAPF1, dAPF1, vAPF1}, {mAPF2, dAPF2, vAPF2}};
  for (const auto& f : apf) {
    int32_t vol = w.reg(f[2]);
    int32_t t = w.read(w.at(f[0] + ch, -int32_t(spu_reg(w.s, SPU_REVERB_OFF + 2 * f[1])) * 4));
    out = clamp16(out - mul(vol, t));
    w.write(w.at(f[0] + ch), out);
    out = clamp16(mul(out, vol) + t);
  }
  return int16_t(out);
}

int16_t fir(const int16_t* hist, unsigned pos, int gainShift, bool centre = true) {
  const int16_t* h = hist + pos + 64 - 38;
  // Every odd tap but the centre one is zero.
  int32_t sum = centre ? FIR[19] * h[19] : 0;
  for (unsigned j = 0; j < 39; j += 2) sum += FIR[j] * h[j];
  return clamp16(sum >> gainShift);
}

// The sum of h[j] * taps[j] over 40 taps (the 39 and a zero).
int32_t dot40(const int16_t* h, const int16_t* taps) {
#if defined(__SSE2__)
  __m128i acc = _mm_setzero_si128();
  for (unsigned j = 0; j < 40; j += 8)
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j)),
                                            _mm_load_si128(reinterpret_cast<const __m128i*>(taps + j))));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(acc);
#else
  int32_t sum = 0;
  for (unsigned j = 0; j < 40; j++) sum += taps[j] * h[j];
  return sum;
#endif
}

// The filter's taps padded to 40, with and without the centre tap (the output's history has
// zeros where the centre meets it on a tick).
struct FirTaps {
  alignas(16) int16_t all[40]{}, even[40]{};
  FirTaps() {
    std::copy(FIR, FIR + 39, all);
    std::copy(FIR, FIR + 39, even);
    even[19] = 0;
  }
};
const FirTaps firTaps;

// The 22,050 Hz steps of a run: xin holds each side's input history in a line (the run's sample
// k at H + k), xout gets each sample's step output (zero between ticks) at H + k.
constexpr unsigned H = 38, LINE = H + SPU_REVERB_RUN + 8;
// A side's taps, in this order: its reflection's address, the one before, its source; the
// other reflection's address, the one before, its source (the other side's); the four combs;
// the two all-pass filters' sources, then their addresses.
constexpr unsigned TAPS = 14;

// A halfword of sound RAM by halfword address.
inline int32_t ram16(const uint8_t* ram, uint32_t a) {
  if constexpr (std::endian::native == std::endian::little) {
    int16_t v;
    std::memcpy(&v, ram + 2 * a, 2);
    return v;
  }
  return int16_t(ram[2 * a] | ram[2 * a + 1] << 8);
}
inline void ram16_set(uint8_t* ram, uint32_t a, int32_t v) {
  int16_t w = clamp16(v);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(ram + 2 * a, &w, 2);
    return;
  }
  ram[2 * a] = uint8_t(w);
  ram[2 * a + 1] = uint8_t(uint16_t(w) >> 8);
}
// mul for two 16-bit values: the product over 8000h only overflows upwards (8000h * 8000h).
inline int32_t mul16(int32_t a, int32_t b) { return std::min((a * b) >> 15, 0x7FFF); }

struct Volumes {
  int32_t iir, wall, comb[4], apf[2], in[2];
};

// The ticks from sample k on while no tap wraps round the work area: each tap is the current
// address plus a fixed distance (d, per side in the taps' order). Returns where it stopped.
template <bool Writes>
unsigned ticks_straight(uint8_t* ram, const Volumes& vol, const int32_t (*d)[TAPS],
                        const int16_t (*input)[LINE], int16_t (*xout)[LINE], unsigned k, unsigned count,
                        bool& odd, uint32_t& cur, uint32_t ticks) {
  for (; k < count; k++) {
    odd = !odd;
    if (!odd) {
      xout[0][H + k] = xout[1][H + k] = 0;
      continue;
    }
    if (!ticks) {
      odd = !odd;
      break;
    }
    ticks--;
    for (unsigned ch = 0; ch < 2; ch++) {
      const int32_t* t = d[ch];
      auto rd = [&](unsigned i) { return ram16(ram, uint32_t(int32_t(cur) + t[i])); };
      auto wr = [&](unsigned i, int32_t v) {
        if (Writes) ram16_set(ram, uint32_t(int32_t(cur) + t[i]), v);
      };
      const int32_t x = input[ch][k];  // the filtered input times its volume
      int32_t sameOld = rd(1), diffOld = rd(4);
      int32_t v = clamp16(x + mul16(rd(2), vol.wall) - sameOld);
      wr(0, clamp16(mul16(v, vol.iir) + sameOld));
      v = clamp16(x + mul16(rd(5), vol.wall) - diffOld);
      wr(3, clamp16(mul16(v, vol.iir) + diffOld));
      int32_t o = clamp16(mul16(vol.comb[0], rd(6)) + mul16(vol.comb[1], rd(7)) + mul16(vol.comb[2], rd(8)) +
                          mul16(vol.comb[3], rd(9)));
      for (unsigned f = 0; f < 2; f++) {
        int32_t tap = rd(10 + f);
        o = clamp16(o - mul16(vol.apf[f], tap));
        wr(12 + f, o);
        o = clamp16(mul16(o, vol.apf[f]) + tap);
      }
      xout[ch][H + k] = int16_t(o);
    }
    cur++;
  }
  return k;
}

// The reverb for a run of samples while no interrupt can come of it: the same steps as
// reverb_side, with each tap's place in the work area worked out once (the current address plus
// a fixed offset, wrapped into the area).
void reverb_ticks(Spu& s, const int16_t (*xin)[LINE], int16_t (*xout)[LINE], unsigned count) {
  SpuReverb& r = s.reverb;
  const bool writes = spu_reg(s, SPU_CNT_OFF) & SPUCNT_REVERB;
  const uint32_t base = uint32_t(spu_reg(s, SPU_ESA_OFF)) * 4, size = 0x40000 - base;
  auto reg = [&](unsigned i) { return int32_t(spu_reg(s, SPU_REVERB_OFF + 2 * i)); };
  auto vreg = [&](unsigned i) { return int32_t(int16_t(reg(i))); };
  // A tap's offset from the current address, within [0, size).
  auto off = [&](unsigned i, int32_t extra = 0) {
    int32_t rel = reg(i) * 4 + extra, n = int32_t(size);
    if (rel >= n) rel -= n;
    if (rel < 0) rel += n;
    if (rel < 0 || rel >= n) rel = ((rel % n) + n) % n;  // a small area: more than one turn
    return uint32_t(rel);
  };
  uint32_t o[2][TAPS];
  for (unsigned ch = 0; ch < 2; ch++) {
    const uint32_t t[TAPS] = {off(mSAME + ch),
                              off(mSAME + ch, -1),
                              off(dSAME + ch),
                              off(mDIFF + ch),
                              off(mDIFF + ch, -1),
                              off(dDIFF + (1 - ch)),
                              off(mCOMB1 + ch),
                              off(mCOMB2 + ch),
                              off(mCOMB3 + ch),
                              off(mCOMB4 + ch),
                              off(mAPF1 + ch, -reg(dAPF1) * 4),
                              off(mAPF2 + ch, -reg(dAPF2) * 4),
                              off(mAPF1 + ch),
                              off(mAPF2 + ch)};
    std::copy(t, t + TAPS, o[ch]);
  }
  const Volumes vol{vreg(vIIR),
                    vreg(vWALL),
                    {vreg(vCOMB1), vreg(vCOMB2), vreg(vCOMB3), vreg(vCOMB4)},
                    {vreg(vAPF1), vreg(vAPF2)},
                    {vreg(vIN), vreg(vIN + 1)}};
  // Each tick's input through the resampling filter and its volume, ahead of the ticks (it
  // depends on nothing they do): filtered[side][k] for the samples that tick.
  int16_t filtered[2][LINE];
  for (unsigned k = 0, tick = r.odd; k < count; k++) {
    tick = !tick;
    if (!tick) continue;
    for (unsigned ch = 0; ch < 2; ch++)
      filtered[ch][k] = int16_t(mul16(vol.in[ch], clamp16(dot40(xin[ch] + k, firTaps.all) >> 15)));
  }
  uint8_t* ram = s.ram.data();
  bool odd = r.odd;
  uint32_t cur = r.addr;
  unsigned k = 0;
  while (k < count) {
    if (cur < base || cur >= 0x40000) cur = base;
    // Until the current address or a tap next passes the area's end.
    const uint32_t rel = cur - base;
    uint32_t ticks = size - rel;
    int32_t d[2][TAPS];
    for (unsigned ch = 0; ch < 2; ch++) {
      for (unsigned i = 0; i < TAPS; i++) {
        uint32_t a = rel + o[ch][i];
        if (a >= size) {
          d[ch][i] = int32_t(o[ch][i]) - int32_t(size);
        } else {
          d[ch][i] = int32_t(o[ch][i]);
          ticks = std::min(ticks, size - a);
        }
      }
    }
    k = writes ? ticks_straight<true>(ram, vol, d, filtered, xout, k, count, odd, cur, ticks)
               : ticks_straight<false>(ram, vol, d, filtered, xout, k, count, odd, cur, ticks);
    if (cur >= 0x40000) cur = base;
  }
  r.addr = cur;  // the parity is the caller's to keep
}

}  // namespace

void reverb_sample(Spu& s, Irq& irq, int16_t inL, int16_t inR, int16_t out[2]) {
  SpuReverb& r = s.reverb;
  const uint16_t cnt = spu_reg(s, SPU_CNT_OFF);
  if (!(cnt & SPUCNT_REVERB) && !spu_reg(s, SPU_MAIN_VOL_OFF + 4) && !spu_reg(s, SPU_MAIN_VOL_OFF + 6)) {
    out[0] = out[1] = 0;  // no writes and no output: nothing to hear or keep
    return;
  }
  r.pos = (r.pos + 1) & 63;
  const int16_t in[2] = {inL, inR};
  for (int ch = 0; ch < 2; ch++) r.in[ch][r.pos] = r.in[ch][r.pos + 64] = in[ch];
  int16_t wet[2] = {0, 0};
  r.odd = !r.odd;
  if (r.odd) {
    Work w{s, irq, uint32_t(spu_reg(s, SPU_ESA_OFF)) * 4, r.addr, bool(cnt & SPUCNT_REVERB)};
    if (w.cur < w.base || w.cur >= 0x40000) w.cur = w.base;
    for (unsigned ch = 0; ch < 2; ch++) wet[ch] = reverb_side(w, ch, fir(r.in[ch].data(), r.pos, 15));
    r.addr = w.cur + 1 >= 0x40000 ? w.base : w.cur + 1;
  }
  for (int ch = 0; ch < 2; ch++) {
    r.out[ch][r.pos] = r.out[ch][r.pos + 64] = wet[ch];
    // The output's history holds a value every second sample and zeros between: on a tick the
    // even taps meet the values and the centre tap a zero, between ticks the other way round.
    const int16_t* h = r.out[ch].data() + r.pos + 64 - 38;
    out[ch] = r.odd ? fir(r.out[ch].data(), r.pos, 14, false) : clamp16((FIR[19] * h[19]) >> 14);
  }
}

void reverb_run(Spu& s, const int16_t* const in[2], int16_t* const out[2], unsigned count) {
  SpuReverb& r = s.reverb;
  const uint16_t cnt = spu_reg(s, SPU_CNT_OFF);
  if (!(cnt & SPUCNT_REVERB) && !spu_reg(s, SPU_MAIN_VOL_OFF + 4) && !spu_reg(s, SPU_MAIN_VOL_OFF + 6)) {
    for (int ch = 0; ch < 2; ch++) std::fill(out[ch], out[ch] + count, int16_t(0));
    return;
  }
  // The filters' histories in a line: the 38 samples before the run, then the run's (and zeros
  // past its end for the last load). The rings are written as the samples go.
  alignas(16) int16_t xin[2][LINE], xout[2][LINE];
  for (unsigned ch = 0; ch < 2; ch++) {
    std::copy_n(r.in[ch].data() + r.pos + 64 - (H - 1), H, xin[ch]);
    std::copy_n(r.out[ch].data() + r.pos + 64 - (H - 1), H, xout[ch]);
    std::copy_n(in[ch], count, xin[ch] + H);
    std::fill_n(xin[ch] + H + count, 8, int16_t(0));
    std::fill_n(xout[ch] + H + count, 8, int16_t(0));
  }
  reverb_ticks(s, xin, xout, count);
  for (unsigned k = 0; k < count; k++) {
    r.pos = (r.pos + 1) & 63;
    for (int ch = 0; ch < 2; ch++) {
      r.in[ch][r.pos] = r.in[ch][r.pos + 64] = in[ch][k];
      r.out[ch][r.pos] = r.out[ch][r.pos + 64] = xout[ch][H + k];
    }
  }
  // On a tick the output's even taps meet its values and the centre a zero; between ticks the
  // other way round.
  bool odd = r.odd;
  for (unsigned k = 0; k < count; k++) {
    odd = !odd;
    for (int ch = 0; ch < 2; ch++) {
      const int16_t* h = xout[ch] + k;
      out[ch][k] = odd ? clamp16(dot40(h, firTaps.even) >> 14) : clamp16((FIR[19] * h[19]) >> 14);
    }
  }
  r.odd = odd;
}
