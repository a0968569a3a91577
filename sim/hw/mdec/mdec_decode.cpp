// The MDEC's arithmetic. The steps are the documented ones (psx-spx, "MDEC Decompression"); the
// places where the hardware rounds (the coefficients kept at 16 times their value with a step
// towards zero, each IDCT pass rounded to 15 fractional bits with the 13 upper bits of the
// scale table, the colour conversion's 8-bit fixed point) are as measured on consoles and
// described by the emulators that match them.
#include "sim/hw/mdec/mdec_decode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The documentation's zigzag table: the order index of each position.
constexpr uint8_t ZIGZAG[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
                                3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
                                10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

constexpr std::array<uint8_t, 64> invert(const uint8_t* z) {
  std::array<uint8_t, 64> a{};
  for (unsigned i = 0; i < 64; i++) a[z[i]] = uint8_t(i);
  return a;
}
constexpr std::array<uint8_t, 64> ZAGZIG_TABLE = invert(ZIGZAG);

// Wrapped to signed 9 bits, then saturated to signed 8.
inline int8_t clip9(int32_t v) {
  v = int32_t(uint32_t(v) << 23) >> 23;
  return int8_t(std::clamp(v, -128, 127));
}

// What Cb and Cr add to Y: 1.402, 0.3437, 0.7143 and 1.772 in 256ths; green's two products
// lose their low bits first.
struct Chroma {
  int r, g, b;
};
inline Chroma chroma(int cb, int cr) {
  return {(359 * cr + 0x80) >> 8, (((-88 * cb) & ~0x1F) + ((-183 * cr) & ~0x07) + 0x80) >> 8,
          (454 * cb + 0x80) >> 8};
}

uint8_t to_bytes(const uint8_t* b, unsigned n, uint32_t* out) {
  for (unsigned i = 0; i < n; i += 4)
    out[i / 4] = b[i] | b[i + 1] << 8 | b[i + 2] << 16 | uint32_t(b[i + 3]) << 24;
  return uint8_t(n / 4);
}

}  // namespace

const uint8_t MDEC_ZAGZIG[64] = {
#define Z(i) ZAGZIG_TABLE[i]
    Z(0),  Z(1),  Z(2),  Z(3),  Z(4),  Z(5),  Z(6),  Z(7),  Z(8),  Z(9),  Z(10), Z(11), Z(12),
    Z(13), Z(14), Z(15), Z(16), Z(17), Z(18), Z(19), Z(20), Z(21), Z(22), Z(23), Z(24), Z(25),
    Z(26), Z(27), Z(28), Z(29), Z(30), Z(31), Z(32), Z(33), Z(34), Z(35), Z(36), Z(37), Z(38),
    Z(39), Z(40), Z(41), Z(42), Z(43), Z(44), Z(45), Z(46), Z(47), Z(48), Z(49), Z(50), Z(51),
    Z(52), Z(53), Z(54), Z(55), Z(56), Z(57), Z(58), Z(59), Z(60), Z(61), Z(62), Z(63),
#undef Z
};

namespace {

#if defined(__SSE2__)
// Rows of eight 16-bit values; a pair of rows interleaved into 32-bit lanes (a0 b0 a1 b1 ...).
struct Pairs {
  __m128i lo[4], hi[4];  // columns 0-3 and 4-7 of rows 2p and 2p + 1
};
inline Pairs pair_rows(const __m128i row[8]) {
  Pairs p;
  for (unsigned i = 0; i < 4; i++) {
    p.lo[i] = _mm_unpacklo_epi16(row[2 * i], row[2 * i + 1]);
    p.hi[i] = _mm_unpackhi_epi16(row[2 * i], row[2 * i + 1]);
  }
  return p;
}

// Row y of R = M' x B, rounded to 15 fractional bits: (sum over u of M[u][y] B[u][x] + 4000h) >> 15,
// the sum in 32 bits (the products of the hardware's ranges stay well inside it). B's rows from
// pair N on are zero and add nothing.
template <unsigned N, int Y>
inline __m128i pass_row(const Pairs& mt, const Pairs& b) {
  const __m128i half = _mm_set1_epi32(0x4000);
  __m128i acc0 = half, acc1 = half;
  for (unsigned p = 0; p < N; p++) {
    __m128i k = _mm_shuffle_epi32(Y < 4 ? mt.lo[p] : mt.hi[p], (Y & 3) * 0x55);  // M[2p][y], M[2p+1][y]
    acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(b.lo[p], k));
    acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(b.hi[p], k));
  }
  // Within 16 bits for the hardware's ranges (coefficients of 15 bits, matrix entries of 13).
  return _mm_packs_epi32(_mm_srai_epi32(acc0, 15), _mm_srai_epi32(acc1, 15));
}

template <unsigned N, int... Y>
inline void pass_n(const Pairs& mt, const __m128i b[8], __m128i r[8], std::integer_sequence<int, Y...>) {
  const Pairs pb = pair_rows(b);
  ((r[Y] = pass_row<N, Y>(mt, pb)), ...);
}

// A pass over at least the first `pairs` pairs of B's rows: all four, or the first alone for the
// blocks of low frequencies only, common in pictures (one choice a pass: a choice for each pair
// or each count of pairs costs more in guesses than the products it saves).
inline void pass(const Pairs& mt, const __m128i b[8], unsigned pairs, __m128i r[8]) {
  constexpr auto rows = std::make_integer_sequence<int, 8>{};
  if (pairs <= 1) return pass_n<1>(mt, b, r, rows);
  pass_n<4>(mt, b, r, rows);
}

[[gnu::always_inline]] inline void transpose(__m128i r[8]) {
  __m128i a[8], b[8];
  for (unsigned i = 0; i < 4; i++) {
    a[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
    a[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
  }
  for (unsigned i = 0; i < 2; i++) {
    for (unsigned j = 0; j < 2; j++) {
      b[4 * i + 2 * j] = _mm_unpacklo_epi32(a[4 * i + j], a[4 * i + j + 2]);
      b[4 * i + 2 * j + 1] = _mm_unpackhi_epi32(a[4 * i + j], a[4 * i + j + 2]);
    }
  }
  for (unsigned i = 0; i < 4; i++) {
    r[2 * i] = _mm_unpacklo_epi64(b[i], b[i + 4]);
    r[2 * i + 1] = _mm_unpackhi_epi64(b[i], b[i + 4]);
  }
}

// How many pairs of rows, and of columns, hold a value other than zero, counted up to the last
// (from the bit masks of the zero lanes, without a branch: the blocks' patterns are not guessed).
inline void used_pairs(const __m128i row[8], unsigned* rows, unsigned* cols) {
  const __m128i zero = _mm_setzero_si128();
  __m128i z[4], any = zero;
  for (unsigned p = 0; p < 4; p++) {
    const __m128i both = _mm_or_si128(row[2 * p], row[2 * p + 1]);
    any = _mm_or_si128(any, both);
    z[p] = _mm_cmpeq_epi16(both, zero);
  }
  // A byte for each value of the four pairs, 8 bits a pair.
  const uint32_t zeros = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(z[0], z[1]))) |
                         uint32_t(_mm_movemask_epi8(_mm_packs_epi16(z[2], z[3]))) << 16;
  *rows = unsigned(std::bit_width(~zeros) + 7) / 8;
  // Two bytes for each column, 4 bits a pair.
  const uint32_t cz = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)));
  *cols = unsigned(std::bit_width(~cz & 0xFFFF) + 3) / 4;
}
#else
// R = A x B for 8x8 matrices (A's element (y, u) at y * rowStride + u * colStride), rounded to 15
// fractional bits. Pairs of A's columns (B's rows) that `skip` marks add nothing and are left out.
void matmul(const int16_t* a, unsigned rowStride, unsigned colStride, const int16_t b[64], unsigned skip,
            int32_t r[64]) {
  for (unsigned y = 0; y < 8; y++) {
    int32_t acc[8];
    for (unsigned x = 0; x < 8; x++) acc[x] = 0x4000;
    for (unsigned u = 0; u < 8; u++) {
      if (skip & (1u << (u / 2))) continue;
      for (unsigned x = 0; x < 8; x++) acc[x] += a[y * rowStride + u * colStride] * b[u * 8 + x];
    }
    for (unsigned x = 0; x < 8; x++) r[y * 8 + x] = acc[x] >> 15;
  }
}
#endif

#if !defined(__SSE2__)
// The colours of Y block `block` (0-3) of a colour macroblock, or of its chroma: R, G and B of
// each pixel as signed 8-bit values. Each chroma sample covers 2x2 pixels.
void block_rgb(const int8_t y[64], const int8_t cr[64], const int8_t cb[64], unsigned block, int8_t r[64],
               int8_t g[64], int8_t b[64]) {
  for (unsigned py = 0; py < 8; py++) {
    const unsigned crow = (((block >> 1) * 8 + py) >> 1) * 8 + (block & 1) * 4;
    for (unsigned px = 0; px < 8; px++) {
      Chroma c = chroma(cb[crow + px / 2], cr[crow + px / 2]);
      const int luma = y[py * 8 + px];
      r[py * 8 + px] = clip9(luma + c.r);
      g[py * 8 + px] = clip9(luma + c.g);
      b[py * 8 + px] = clip9(luma + c.b);
    }
  }
}
#endif

#if defined(__SSE2__)
// Eight signed bytes as 16-bit lanes.
inline __m128i widen(const int8_t* p) {
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_srai_epi16(_mm_unpacklo_epi8(_mm_setzero_si128(), v), 8);
}

// What a row of eight chroma samples adds to R, G and B: chroma's fixed point, rearranged so
// that each step stays within 16 bits. (359 cr + 80h) >> 8 is cr + ((103 cr + 80h) >> 8), and
// 454 likewise 256 + 198; green's two products are multiples of 32 and 8, so its sum is taken
// in eighths, (x / 8 + 10h) >> 5.
struct ChromaRow {
  __m128i r, g, b;
};
inline ChromaRow chroma_row(const int8_t* cb, const int8_t* cr) {
  const __m128i vcb = widen(cb), vcr = widen(cr), round = _mm_set1_epi16(0x80);
  ChromaRow c;
  c.r =
      _mm_add_epi16(vcr, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(vcr, _mm_set1_epi16(103)), round), 8));
  c.b =
      _mm_add_epi16(vcb, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(vcb, _mm_set1_epi16(198)), round), 8));
  __m128i gb = _mm_and_si128(_mm_mullo_epi16(vcb, _mm_set1_epi16(-88)), _mm_set1_epi16(~0x1F));
  __m128i gr = _mm_and_si128(_mm_mullo_epi16(vcr, _mm_set1_epi16(-183)), _mm_set1_epi16(~0x07));
  __m128i sum = _mm_add_epi16(_mm_srai_epi16(gb, 3), _mm_srai_epi16(gr, 3));
  c.g = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(0x10)), 5);
  return c;
}

// Y plus chroma, wrapped to signed 9 bits.
inline __m128i add9(__m128i luma, __m128i c) {
  return _mm_srai_epi16(_mm_slli_epi16(_mm_add_epi16(luma, c), 7), 7);
}

// A row of 15-bit pixels from the 9-bit sums: each saturated to signed 8 bits, made unsigned,
// its upper five bits rounded and saturated at 31.
inline __m128i five(__m128i v) {
  v = _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(127)), _mm_set1_epi16(-128));
  return _mm_min_epi16(_mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(128 + 4)), 3), _mm_set1_epi16(31));
}

// A row of 24-bit pixels: the three channels saturated to bytes and interleaved, six words.
inline void row24(__m128i r, __m128i g, __m128i b, __m128i flip, uint32_t* out) {
  const __m128i rg = _mm_xor_si128(_mm_unpacklo_epi8(_mm_packs_epi16(r, r), _mm_packs_epi16(g, g)), flip);
  const __m128i b0 = _mm_xor_si128(_mm_unpacklo_epi8(_mm_packs_epi16(b, b), _mm_setzero_si128()), flip);
  alignas(16) uint32_t px[8];  // R | G << 8 | B << 16
  _mm_store_si128(reinterpret_cast<__m128i*>(px), _mm_unpacklo_epi16(rg, b0));
  _mm_store_si128(reinterpret_cast<__m128i*>(px + 4), _mm_unpackhi_epi16(rg, b0));
  for (unsigned i = 0; i < 2; i++) {
    const uint32_t* p = px + 4 * i;
    out[3 * i] = (p[0] & 0xFFFFFF) | p[1] << 24;
    out[3 * i + 1] = (p[1] >> 8 & 0xFFFF) | p[2] << 16;
    out[3 * i + 2] = (p[2] >> 16 & 0xFF) | p[3] << 8;
  }
}

// The output words of Y block `block` (0-3) of a colour macroblock at 15 or 24 bits.
template <bool DEPTH15>
unsigned encode_colour(uint32_t command, const int8_t y[64], const int8_t cr[64], const int8_t cb[64],
                       unsigned block, uint32_t* out) {
  const bool sign = command & (1u << 26), bit15 = command & (1u << 25);
  // The block's four rows of chroma (each sample covers 2x2 pixels), each sample twice.
  __m128i cR[4], cG[4], cB[4];
  for (unsigned i = 0; i < 4; i++) {
    const unsigned row = (block >> 1) * 4 + i;
    ChromaRow c = chroma_row(cb + 8 * row, cr + 8 * row);
    if (block & 1) {
      cR[i] = _mm_unpackhi_epi16(c.r, c.r), cG[i] = _mm_unpackhi_epi16(c.g, c.g);
      cB[i] = _mm_unpackhi_epi16(c.b, c.b);
    } else {
      cR[i] = _mm_unpacklo_epi16(c.r, c.r), cG[i] = _mm_unpacklo_epi16(c.g, c.g);
      cB[i] = _mm_unpacklo_epi16(c.b, c.b);
    }
  }
  const __m128i flags = _mm_set1_epi16(int16_t((sign ? 0x4210 : 0) ^ (bit15 ? 0x8000 : 0)));
  const __m128i flip = _mm_set1_epi8(sign ? 0 : int8_t(0x80));
  for (unsigned py = 0; py < 8; py++) {
    const __m128i luma = widen(y + 8 * py);
    const __m128i r = add9(luma, cR[py / 2]), g = add9(luma, cG[py / 2]), b = add9(luma, cB[py / 2]);
    if (DEPTH15) {
      __m128i px =
          _mm_or_si128(five(r), _mm_or_si128(_mm_slli_epi16(five(g), 5), _mm_slli_epi16(five(b), 10)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * py), _mm_xor_si128(px, flags));
    } else {
      row24(r, g, b, flip, out + 6 * py);
    }
  }
  return DEPTH15 ? 32 : 48;
}
#endif

}  // namespace

void mdec_idct(const int16_t coeff[64], const int16_t scale[64], int8_t out[64]) {
  // The hardware uses the scale table's upper 13 bits. Two matrix passes: t = m' x coeff (down
  // the columns), then out = t x m (along the rows), each rounded to 15 fractional bits.
#if defined(__SSE2__)
  // The second pass as out' = m' x t', so that both passes broadcast the matrix's entries and
  // run along rows: t is turned before it, the result after it. Rows of coefficients that are
  // zero add nothing to the first pass, columns (t's zero columns) nothing to the second.
  __m128i m[8], c[8], r[8];
  for (unsigned i = 0; i < 8; i++) {
    m[i] = _mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + 8 * i)), 3);
    c[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeff + 8 * i));
  }
  unsigned rows, cols;
  used_pairs(c, &rows, &cols);
  const Pairs mt = pair_rows(m);
  pass(mt, c, rows, r);
  transpose(r);
  pass(mt, r, cols, c);
  for (unsigned i = 0; i < 8; i++) c[i] = _mm_srai_epi16(_mm_slli_epi16(c[i], 7), 7);  // 9-bit wrap
  transpose(c);
  for (unsigned y = 0; y < 8; y += 2)  // saturated to signed 8 bits
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * y), _mm_packs_epi16(c[y], c[y + 1]));
#else
  int16_t m[64];
  for (unsigned i = 0; i < 64; i++) m[i] = int16_t(scale[i] >> 3);
  unsigned rows = 0, cols = 0;
  for (unsigned p = 0; p < 4; p++) {
    bool rowZero = true, colZero = true;
    for (unsigned i = 0; i < 16; i++) {
      rowZero = rowZero && !coeff[16 * p + i];
      colZero = colZero && !coeff[(i / 2) * 8 + 2 * p + (i & 1)];
    }
    rows |= rowZero ? 1u << p : 0;
    cols |= colZero ? 1u << p : 0;
  }
  int32_t r[64];
  int16_t t[64];
  matmul(m, 1, 8, coeff, rows, r);
  for (unsigned i = 0; i < 64; i++) t[i] = int16_t(r[i]);
  matmul(t, 8, 1, m, cols, r);
  for (unsigned i = 0; i < 64; i++) out[i] = clip9(r[i]);
#endif
}

void mdec_yuv_rgb(int y, int cb, int cr, int8_t rgb[3]) {
  Chroma c = chroma(cb, cr);
  rgb[0] = clip9(y + c.r);
  rgb[1] = clip9(y + c.g);
  rgb[2] = clip9(y + c.b);
}

unsigned mdec_encode(uint32_t command, const int8_t y[64], const int8_t cr[64], const int8_t cb[64],
                     unsigned block, uint32_t out[48]) {
  const unsigned depth = (command >> 27) & 3;
  const bool sign = command & (1u << 26);
  uint8_t b[192];
  if (depth == 1) {  // monochrome: 8 bits of Y
    for (unsigned i = 0; i < 64; i++) b[i] = uint8_t(y[i] ^ (sign ? 0 : 0x80));
    return to_bytes(b, 64, out);
  }
  if (depth == 0) {  // 4 bits of Y, the first pixel in the low nibble
    for (unsigned i = 0; i < 64; i += 2) {
      uint8_t p0 = uint8_t(std::min(127, y[i] + 8)), p1 = uint8_t(std::min(127, y[i + 1] + 8));
      b[i / 2] = uint8_t(((p0 >> 4) | (p1 & 0xF0)) ^ (sign ? 0 : 0x88));
    }
    return to_bytes(b, 32, out);
  }
#if defined(__SSE2__)
  return depth == 3 ? encode_colour<true>(command, y, cr, cb, block, out)
                    : encode_colour<false>(command, y, cr, cb, block, out);
#else
  int8_t r[64], g[64], bl[64];
  block_rgb(y, cr, cb, block, r, g, bl);
  if (depth == 2) {
    for (unsigned i = 0; i < 64; i++) {
      const uint8_t flip = sign ? 0 : 0x80;
      b[3 * i] = uint8_t(r[i] ^ flip);
      b[3 * i + 1] = uint8_t(g[i] ^ flip);
      b[3 * i + 2] = uint8_t(bl[i] ^ flip);
    }
    return to_bytes(b, 192, out);
  }
  // 15 bits: each channel's upper five bits, rounded, saturated at 31.
  const bool bit15 = command & (1u << 25);
  const uint16_t flags = uint16_t((sign ? 0x4210 : 0) ^ (bit15 ? 0x8000 : 0));
  uint16_t px[64];
  for (unsigned i = 0; i < 64; i++) {
    uint16_t r5 = std::min<uint16_t>(31, uint16_t((uint8_t(r[i] ^ 0x80) + 4) >> 3));
    uint16_t g5 = std::min<uint16_t>(31, uint16_t((uint8_t(g[i] ^ 0x80) + 4) >> 3));
    uint16_t b5 = std::min<uint16_t>(31, uint16_t((uint8_t(bl[i] ^ 0x80) + 4) >> 3));
    px[i] = uint16_t((r5 | g5 << 5 | b5 << 10) ^ flags);
  }
  for (unsigned i = 0; i < 32; i++) out[i] = px[2 * i] | uint32_t(px[2 * i + 1]) << 16;
  return 32;
#endif
}
