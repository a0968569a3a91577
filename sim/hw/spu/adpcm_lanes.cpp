// The ADPCM decoder for many voices at once. A block's 28 samples are one long chain (each
// sample needs the two before it), so one voice's block takes the chain's latency 28 times over;
// the voices' chains are independent, so with SSE2 eight voices share each vector and three
// vectors run side by side. Exact: the same arithmetic as adpcm_decode, lane by lane.
#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sim/hw/spu/spu_chunk.h"

namespace {

// The filters' coefficients in 64ths; filters 5-7 act as 4.
const int16_t POS[8] = {0, 60, 115, 98, 122, 122, 122, 122}, NEG[8] = {0, 0, -52, -55, -60, -60, -60, -60};

#if defined(__SSE2__)
constexpr unsigned GROUPS = SPU_VOICES / 8;

// Eight rows of eight halfwords turned into eight columns.
inline void transpose8(const __m128i in[8], __m128i out[8]) {
  __m128i a[8], b[8];
  for (int i = 0; i < 4; i++) {
    a[2 * i] = _mm_unpacklo_epi16(in[2 * i], in[2 * i + 1]);
    a[2 * i + 1] = _mm_unpackhi_epi16(in[2 * i], in[2 * i + 1]);
  }
  for (int i = 0; i < 2; i++) {
    b[4 * i + 0] = _mm_unpacklo_epi32(a[4 * i + 0], a[4 * i + 2]);
    b[4 * i + 1] = _mm_unpackhi_epi32(a[4 * i + 0], a[4 * i + 2]);
    b[4 * i + 2] = _mm_unpacklo_epi32(a[4 * i + 1], a[4 * i + 3]);
    b[4 * i + 3] = _mm_unpackhi_epi32(a[4 * i + 1], a[4 * i + 3]);
  }
  for (int i = 0; i < 4; i++) {
    out[2 * i] = _mm_unpacklo_epi64(b[i], b[i + 4]);
    out[2 * i + 1] = _mm_unpackhi_epi64(b[i], b[i + 4]);
  }
}

void decode_sse2(AdpcmLanes& L) {
  static const uint8_t idle[16] = {};
  alignas(16) int16_t scale[GROUPS][8];  // 1 << (12 - shift): the nibble's place
  alignas(16) int16_t coef[GROUPS][16];  // (POS, NEG) a lane
  alignas(16) int16_t h1[GROUPS][8], h2[GROUPS][8];
  __m128i words[GROUPS][8];
  for (unsigned g = 0; g < GROUPS; g++) {
    __m128i rows[8];
    for (unsigned i = 0; i < 8; i++) {
      unsigned l = 8 * g + i;
      const uint8_t* b = L.block[l] ? L.block[l] : idle;
      rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
      unsigned shift = b[0] & 0xF;
      if (shift > 12) shift = 9;
      scale[g][i] = int16_t(1 << (12 - shift));
      coef[g][2 * i] = POS[(b[0] >> 4) & 7];
      coef[g][2 * i + 1] = NEG[(b[0] >> 4) & 7];
      h1[g][i] = L.h1[l];
      h2[g][i] = L.h2[l];
    }
    transpose8(rows, words[g]);  // words[g][q]: halfword q of each lane's block (0: the header)
  }
  // Each sample before the filter, times 64 plus the filter's rounding, as 32 bits: (nibble <<
  // 12) >> shift is the nibble times 1 << (12 - shift), exact in 16 bits; 8000h in the low half
  // and the product in the high half, shifted right by 10, give product * 64 + 32.
  __m128i raw[28][GROUPS][2];
  const __m128i half = _mm_set1_epi16(int16_t(0x8000));
  for (unsigned g = 0; g < GROUPS; g++) {
    const __m128i sc = _mm_load_si128(reinterpret_cast<const __m128i*>(scale[g]));
    for (unsigned q = 0; q < 7; q++) {
      const __m128i w = words[g][q + 1];
      const __m128i nib[4] = {_mm_srai_epi16(_mm_slli_epi16(w, 12), 12),
                              _mm_srai_epi16(_mm_slli_epi16(w, 8), 12),
                              _mm_srai_epi16(_mm_slli_epi16(w, 4), 12), _mm_srai_epi16(w, 12)};
      for (unsigned j = 0; j < 4; j++) {
        __m128i r = _mm_mullo_epi16(nib[j], sc);
        raw[4 * q + j][g][0] = _mm_srai_epi32(_mm_unpacklo_epi16(half, r), 10);
        raw[4 * q + j][g][1] = _mm_srai_epi32(_mm_unpackhi_epi16(half, r), 10);
      }
    }
  }
  // The chains: a lane's (last, one before) pair times (POS, NEG) in one multiply-add, plus the
  // sample, over 64, saturated to 16 bits by the pack.
  __m128i last[GROUPS], before[GROUPS], c0[GROUPS], c1[GROUPS];
  for (unsigned g = 0; g < GROUPS; g++) {
    last[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(h1[g]));
    before[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(h2[g]));
    c0[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(coef[g]));
    c1[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(coef[g] + 8));
  }
  __m128i outT[GROUPS][32];
  for (unsigned i = 0; i < 28; i++) {
    for (unsigned g = 0; g < GROUPS; g++) {
      __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(last[g], before[g]), c0[g]);
      __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(last[g], before[g]), c1[g]);
      lo = _mm_srai_epi32(_mm_add_epi32(lo, raw[i][g][0]), 6);
      hi = _mm_srai_epi32(_mm_add_epi32(hi, raw[i][g][1]), 6);
      before[g] = last[g];
      last[g] = _mm_packs_epi32(lo, hi);
      outT[g][i] = last[g];
    }
  }
  for (unsigned g = 0; g < GROUPS; g++) {
    _mm_store_si128(reinterpret_cast<__m128i*>(h1[g]), last[g]);
    _mm_store_si128(reinterpret_cast<__m128i*>(h2[g]), before[g]);
    for (unsigned i = 28; i < 32; i++) outT[g][i] = _mm_setzero_si128();
    for (unsigned t = 0; t < 4; t++) {
      __m128i cols[8];
      transpose8(outT[g] + 8 * t, cols);
      for (unsigned i = 0; i < 8; i++) {
        unsigned l = 8 * g + i;
        if (!L.block[l]) continue;
        if (t < 3)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(L.out[l] + 8 * t), cols[i]);
        else
          _mm_storel_epi64(reinterpret_cast<__m128i*>(L.out[l] + 24), cols[i]);
      }
    }
    for (unsigned i = 0; i < 8; i++) {
      if (!L.block[8 * g + i]) continue;  // an idle lane's history stays
      L.h1[8 * g + i] = h1[g][i];
      L.h2[8 * g + i] = h2[g][i];
    }
  }
}
static_assert(SPU_VOICES % 8 == 0);
#endif

}  // namespace

void adpcm_decode_lanes(AdpcmLanes& L) {
#if defined(__SSE2__)
  unsigned busy = 0;
  for (unsigned l = 0; l < SPU_VOICES; l++) busy += L.block[l] != nullptr;
  if (busy > 2) {
    decode_sse2(L);
    return;
  }
#endif
  for (unsigned l = 0; l < SPU_VOICES; l++)
    if (L.block[l]) adpcm_decode(L.block[l], L.out[l], L.h1[l], L.h2[l]);
}
