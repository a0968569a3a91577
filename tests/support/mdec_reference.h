// Test helpers: the MDEC's standard scale table and its documented arithmetic, written
// on their own so that what the simulator decodes can be checked against them.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

// The documentation's standard IDCT matrix (MDEC(3)).
inline constexpr uint16_t MDEC_STANDARD_SCALE[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707,
    0xB8E3, 0x9592, 0x8275, 0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641, 0x6A6D, 0xE707,
    0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592, 0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D,
    0x5A82, 0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3, 0x30FB, 0x89BE, 0x7641, 0xCF04,
    0xCF04, 0x7641, 0x89BE, 0x30FB, 0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707};

// A DC-only block's pixel: the value dequantised (16 times, with its step towards zero) and the
// two IDCT passes with the standard table's first row, 5A82h (2896 in its 13 upper bits).
inline int mdec_ref_dc_pixel(int dc, int q) {
  int c = dc * q * 16 + (dc ? (dc < 0 ? 8 : -8) : 0);
  int t = (c * 2896 + 0x4000) >> 15;
  int p = (t * 2896 + 0x4000) >> 15;
  return std::clamp(p, -128, 127);
}

// The documented conversion: R = Y + 1.402 Cr, G = Y - 0.3437 Cb - 0.7143 Cr, B = Y + 1.772 Cb,
// signed, rounded (the hardware's fixed point is within one of it).
inline void mdec_ref_rgb(int y, int cb, int cr, int out[3]) {
  double v[3] = {y + 1.402 * cr, y - 0.3437 * cb - 0.7143 * cr, y + 1.772 * cb};
  for (int i = 0; i < 3; i++) out[i] = int(std::lround(std::fmin(127, std::fmax(-128, v[i]))));
}

// The IDCT as the documentation gives it, product by product: t = m' x c down the columns, then
// out = t x m along the rows, m the scale table's upper 13 bits, each sum rounded to 15
// fractional bits; the result wrapped to signed 9 bits and saturated to 8.
inline void mdec_ref_idct(const int16_t c[64], const int16_t scale[64], int out[64]) {
  int t[64];
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      int sum = 0;
      for (int u = 0; u < 8; u++) sum += (scale[u * 8 + y] >> 3) * c[u * 8 + x];
      t[y * 8 + x] = (sum + 0x4000) >> 15;
    }
  }
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 8; x++) {
      int sum = 0;
      for (int u = 0; u < 8; u++) sum += t[y * 8 + u] * (scale[u * 8 + x] >> 3);
      int v = (sum + 0x4000) >> 15;
      v = ((v + 256) & 511) - 256;
      out[y * 8 + x] = std::clamp(v, -128, 127);
    }
  }
}
