// The ADPCM decoder for many voices at once. A block's 28 samples are one long chain (each
// sample needs the two before it), so one voice's block takes the chain's latency 28 times over;
// the voices' chains are independent, so with SSE2 eight voices share each vector and three
// vectors run side by side. Exact: the same arithmetic as adpcm_decode, lane by lane.
#include <algorithm>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "sim/hw/spu/spu_chunk.h"

namespace {

// The filters' coefficients in 64ths; filters 5-7 act as 4.
const int16_t POS[8] = {0, 60, 115, 98, 122, 122, 122, 122}, NEG[8] = {0, 0, -52, -55, -60, -60, -60, -60};

#if defined(__SSE2__)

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

// One lane's block, or a block of zeros for an idle lane, and its scale and coefficients.
inline const uint8_t* lane_block(const AdpcmLanes& L, unsigned l, int16_t& scale, int16_t& pos,
                                 int16_t& neg) {
  static const uint8_t idle[16] = {};
  const uint8_t* b = l < L.count ? L.block[l] : idle;
  unsigned shift = b[0] & 0xF;
  if (shift > 12) shift = 9;  // shifts 13-15 act as 9
  scale = int16_t(1 << (12 - shift));
  pos = POS[(b[0] >> 4) & 7];
  neg = NEG[(b[0] >> 4) & 7];
  return b;
}

// Each sample before the filter, times 64 plus the filter's rounding, as 32 bits: (nibble << 12)
// >> shift is the nibble times 1 << (12 - shift), exact in 16 bits; 8000h in the low half and
// the product in the high half, shifted right by 10, give product * 64 + 32.
#define VEK_ADPCM_RAW(V, slli, srai16, mullo, unpacklo, unpackhi, srai32, set1)          \
  do {                                                                                   \
    const auto half_ = set1(int16_t(0x8000));                                            \
    for (unsigned g = 0; g < G; g++) {                                                   \
      for (unsigned q = 0; q < 7; q++) {                                                 \
        const auto w_ = words[g][q + 1];                                                 \
        const decltype(w_) nib_[4] = {srai16(slli(w_, 12), 12), srai16(slli(w_, 8), 12), \
                                      srai16(slli(w_, 4), 12), srai16(w_, 12)};          \
        for (unsigned j = 0; j < 4; j++) {                                               \
          auto r_ = mullo(nib_[j], scale[g]);                                            \
          V[4 * q + j][g][0] = srai32(unpacklo(half_, r_), 10);                          \
          V[4 * q + j][g][1] = srai32(unpackhi(half_, r_), 10);                          \
        }                                                                                \
      }                                                                                  \
    }                                                                                    \
  } while (0)

// The chains: a lane's (last, one before) pair times (POS, NEG) in one multiply-add, plus the
// sample, over 64, saturated to 16 bits by the pack.
#define VEK_ADPCM_CHAIN(madd, unpacklo, unpackhi, add, srai32, packs) \
  for (unsigned i = 0; i < 28; i++) {                                 \
    for (unsigned g = 0; g < G; g++) {                                \
      auto lo_ = madd(unpacklo(last[g], before[g]), c0[g]);           \
      auto hi_ = madd(unpackhi(last[g], before[g]), c1[g]);           \
      lo_ = srai32(add(lo_, raw[i][g][0]), 6);                        \
      hi_ = srai32(add(hi_, raw[i][g][1]), 6);                        \
      before[g] = last[g];                                            \
      last[g] = packs(lo_, hi_);                                      \
      outT[g][i] = last[g];                                           \
    }                                                                 \
  }

// The samples of eight lanes from their steps (rows) to each lane's 28 in a line.
inline void lanes_out(AdpcmLanes& L, unsigned first, __m128i* rows) {
  for (unsigned i = 28; i < 32; i++) rows[i] = _mm_setzero_si128();
  for (unsigned t = 0; t < 4; t++) {
    __m128i cols[8];
    transpose8(rows + 8 * t, cols);
    for (unsigned i = 0; i < 8 && first + i < L.count; i++) {
      int16_t* out = L.out[first + i];
      if (t < 3)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * t), cols[i]);
      else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 24), cols[i]);
    }
  }
}

// G vectors of eight lanes.
template <unsigned G>
void decode_sse2(AdpcmLanes& L) {
  alignas(16) int16_t sc[G][8], coef[G][16], h1[G][8], h2[G][8];
  __m128i words[G][8], scale[G];
  for (unsigned g = 0; g < G; g++) {
    __m128i rows[8];
    for (unsigned i = 0; i < 8; i++) {
      unsigned l = 8 * g + i;
      rows[i] = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(lane_block(L, l, sc[g][i], coef[g][2 * i], coef[g][2 * i + 1])));
      h1[g][i] = l < L.count ? L.h1[l] : 0;
      h2[g][i] = l < L.count ? L.h2[l] : 0;
    }
    transpose8(rows, words[g]);  // words[g][q]: halfword q of each lane's block (0: the header)
    scale[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(sc[g]));
  }
  __m128i raw[28][G][2];
  VEK_ADPCM_RAW(raw, _mm_slli_epi16, _mm_srai_epi16, _mm_mullo_epi16, _mm_unpacklo_epi16, _mm_unpackhi_epi16,
                _mm_srai_epi32, _mm_set1_epi16);
  __m128i last[G], before[G], c0[G], c1[G];
  for (unsigned g = 0; g < G; g++) {
    last[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(h1[g]));
    before[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(h2[g]));
    c0[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(coef[g]));
    c1[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(coef[g] + 8));
  }
  __m128i outT[G][32];
  VEK_ADPCM_CHAIN(_mm_madd_epi16, _mm_unpacklo_epi16, _mm_unpackhi_epi16, _mm_add_epi32, _mm_srai_epi32,
                  _mm_packs_epi32)
  for (unsigned g = 0; g < G; g++) {
    _mm_store_si128(reinterpret_cast<__m128i*>(h1[g]), last[g]);
    _mm_store_si128(reinterpret_cast<__m128i*>(h2[g]), before[g]);
    lanes_out(L, 8 * g, outT[g]);
    for (unsigned i = 0; i < 8 && 8 * g + i < L.count; i++) {
      L.h1[8 * g + i] = h1[g][i];
      L.h2[8 * g + i] = h2[g][i];
    }
  }
}

#if defined(__GNUC__)
// A 16-byte table in both halves, for a byte shuffle.
__attribute__((target("avx2"), always_inline)) inline __m256i table(const int8_t (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// G vectors of sixteen lanes. In each 128-bit half the unpacks pair lanes 0-3 (then 4-7) of that
// half, so the coefficients go in that order; the pack puts the lanes back in theirs.
template <unsigned G>
__attribute__((target("avx2"))) void decode_avx2(AdpcmLanes& L) {
  static const uint8_t idle[16] = {};
  alignas(32) int16_t h1[G][16], h2[G][16];
  __m256i words[G][8], scale[G], c0[G], c1[G];
  // The headers' shift and filter to the nibbles' scale and the coefficients, by table lookups
  // on the header halfword (a byte index with bit 7 set gives zero).
  static const int8_t SCALE_LO[16] = {0, 0, 0, 0, 0, -128, 64, 32, 16, 8, 4, 2, 1, 8, 8, 8},
                      SCALE_HI[16] = {16, 8, 4, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                      POS8[16] = {0, 60, 115, 98, 122, 122, 122, 122},
                      NEG8[16] = {0, 0, -52, -55, -60, -60, -60, -60};
  const __m256i nibble = _mm256_set1_epi16(0x000F), zeroHi = _mm256_set1_epi16(int16_t(0x8000)),
                zeroLo = _mm256_set1_epi16(0x0080);
  for (unsigned g = 0; g < G; g++) {
    __m128i rows[16], lo[8], hi[8];
    for (unsigned i = 0; i < 16; i++) {
      unsigned l = 16 * g + i;
      rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l < L.count ? L.block[l] : idle));
      h1[g][i] = l < L.count ? L.h1[l] : 0;
      h2[g][i] = l < L.count ? L.h2[l] : 0;
    }
    transpose8(rows, lo);
    transpose8(rows + 8, hi);
    for (unsigned q = 0; q < 8; q++)
      words[g][q] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo[q]), hi[q], 1);
    const __m256i shift = _mm256_and_si256(words[g][0], nibble);
    const __m256i filter = _mm256_and_si256(_mm256_srli_epi16(words[g][0], 4), _mm256_set1_epi16(7));
    scale[g] = _mm256_or_si256(
        _mm256_shuffle_epi8(table(SCALE_LO), _mm256_or_si256(shift, zeroHi)),
        _mm256_shuffle_epi8(table(SCALE_HI), _mm256_or_si256(_mm256_slli_epi16(shift, 8), zeroLo)));
    const __m256i idx = _mm256_or_si256(filter, zeroHi);
    const __m256i pos = _mm256_shuffle_epi8(table(POS8), idx);
    const __m256i neg = _mm256_srai_epi16(_mm256_slli_epi16(_mm256_shuffle_epi8(table(NEG8), idx), 8), 8);
    // In each half the unpacks pair lanes 0-3, then 4-7: the coefficient pairs in that order.
    c0[g] = _mm256_unpacklo_epi16(pos, neg);
    c1[g] = _mm256_unpackhi_epi16(pos, neg);
  }
  __m256i raw[28][G][2];
  VEK_ADPCM_RAW(raw, _mm256_slli_epi16, _mm256_srai_epi16, _mm256_mullo_epi16, _mm256_unpacklo_epi16,
                _mm256_unpackhi_epi16, _mm256_srai_epi32, _mm256_set1_epi16);
  __m256i last[G], before[G];
  for (unsigned g = 0; g < G; g++) {
    last[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(h1[g]));
    before[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(h2[g]));
  }
  __m256i outT[G][28];
  VEK_ADPCM_CHAIN(_mm256_madd_epi16, _mm256_unpacklo_epi16, _mm256_unpackhi_epi16, _mm256_add_epi32,
                  _mm256_srai_epi32, _mm256_packs_epi32)
  for (unsigned g = 0; g < G; g++) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(h1[g]), last[g]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(h2[g]), before[g]);
    for (unsigned h = 0; h < 2; h++) {
      __m128i rows[32];
      for (unsigned i = 0; i < 28; i++)
        rows[i] = h ? _mm256_extracti128_si256(outT[g][i], 1) : _mm256_castsi256_si128(outT[g][i]);
      lanes_out(L, 16 * g + 8 * h, rows);
    }
    for (unsigned i = 0; i < 16 && 16 * g + i < L.count; i++) {
      L.h1[16 * g + i] = h1[g][i];
      L.h2[16 * g + i] = h2[g][i];
    }
  }
}

#endif
static_assert(SPU_VOICES % 8 == 0);
#endif

}  // namespace

namespace {
bool cpu_avx2() {
#if defined(__GNUC__) && defined(__SSE2__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}
bool useAvx2 = cpu_avx2();
}  // namespace

bool spu_have_avx2() { return useAvx2; }

bool spu_allow_avx2(bool allow) {
  bool was = useAvx2;
  useAvx2 = allow && cpu_avx2();
  return was;
}

void adpcm_decode_lanes(AdpcmLanes& L) {
#if defined(__SSE2__)
  if (L.count > 2) {
#if defined(__GNUC__)
    if (spu_have_avx2()) {
      if (L.count > 16)
        decode_avx2<2>(L);
      else
        decode_avx2<1>(L);
      return;
    }
#endif
    if (L.count > 16)
      decode_sse2<3>(L);
    else if (L.count > 8)
      decode_sse2<2>(L);
    else
      decode_sse2<1>(L);
    return;
  }
#endif
  for (unsigned l = 0; l < L.count; l++) adpcm_decode(L.block[l], L.out[l], L.h1[l], L.h2[l]);
}
