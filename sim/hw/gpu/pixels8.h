// Eight pixels at a time with SSE2, one 16-bit lane a pixel: the colour rules of draw.h (to 5
// bits with dither, texture modulation, the four blends, the mask bits) on a run of a row.
// Each gives, lane by lane, what its one-pixel form in draw.h gives; the drawing commands use
// them where SSE2 is there and the one-pixel forms elsewhere (or with VEK_GPU_SCALAR defined).
#pragma once
#if defined(__SSE2__) && !defined(VEK_GPU_SCALAR)
#define VEK_GPU_PIXELS8 1
#include <emmintrin.h>

#include <cstdint>

// Texels are read as VRAM's bytes, the low byte of a halfword first.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "VRAM read as bytes");

inline __m128i px8_splat(unsigned v) { return _mm_set1_epi16(int16_t(uint16_t(v))); }

// An 8-bit channel plus its dither offset, clamped to 0..255, as 5 bits in place at bit s.
template <int S>
inline __m128i px8_to5(__m128i v) {
  v = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), px8_splat(255));
  if constexpr (S == 0)
    return _mm_srli_epi16(v, 3);
  else
    return _mm_slli_epi16(_mm_and_si128(v, px8_splat(0xF8)), S - 3);
}

// Three 8-bit channels (0..255 each) with the dither offsets d as a 15-bit colour.
inline __m128i px8_shade(__m128i r, __m128i g, __m128i b, __m128i d) {
  return _mm_or_si128(_mm_or_si128(px8_to5<0>(_mm_add_epi16(r, d)), px8_to5<5>(_mm_add_epi16(g, d))),
                      px8_to5<10>(_mm_add_epi16(b, d)));
}

// Texels t times 8-bit colours, with dither offsets d; each texel's mask bit stays.
inline __m128i px8_modulate(__m128i t, __m128i r, __m128i g, __m128i b, __m128i d) {
  const __m128i m31 = px8_splat(31);
  __m128i tr = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(t, m31), r), 4);
  __m128i tg = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 5), m31), g), 4);
  __m128i tb = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 10), m31), b), 4);
  __m128i c = _mm_or_si128(px8_to5<0>(_mm_add_epi16(tr, d)), px8_to5<5>(_mm_add_epi16(tg, d)));
  return _mm_or_si128(_mm_or_si128(c, px8_to5<10>(_mm_add_epi16(tb, d))),
                      _mm_and_si128(t, px8_splat(0x8000)));
}

// The blend of mode M (0 B/2+F/2, 1 B+F, 2 B-F, 3 B+F/4) of back b and front f, as
// gpu_blend_t: saturating per channel, front's bit 15 kept.
template <unsigned M>
inline __m128i px8_blend(__m128i b, __m128i f) {
  const __m128i low15 = px8_splat(0x7FFF);
  b = _mm_and_si128(b, low15);
  __m128i fm = _mm_and_si128(f, low15), out;
  if constexpr (M == 0) {
    __m128i odd = _mm_and_si128(_mm_xor_si128(b, fm), px8_splat(0x0421));
    out = _mm_srli_epi16(_mm_sub_epi16(_mm_add_epi16(b, fm), odd), 1);
  } else if constexpr (M == 2) {
    out = _mm_setzero_si128();
    for (unsigned field : {0x001Fu, 0x03E0u, 0x7C00u}) {
      const __m128i m = px8_splat(field);
      out = _mm_or_si128(out, _mm_subs_epu16(_mm_and_si128(b, m), _mm_and_si128(fm, m)));
    }
  } else {
    if constexpr (M == 3) fm = _mm_and_si128(_mm_srli_epi16(fm, 2), px8_splat(0x1CE7));
    __m128i sum = _mm_add_epi16(b, fm);
    __m128i carry = _mm_and_si128(_mm_sub_epi16(sum, _mm_and_si128(_mm_xor_si128(b, fm), px8_splat(0x0421))),
                                  px8_splat(0x8420));
    out = _mm_or_si128(_mm_sub_epi16(sum, carry), _mm_sub_epi16(carry, _mm_srli_epi16(carry, 5)));
  }
  return _mm_or_si128(_mm_and_si128(out, low15), _mm_andnot_si128(low15, f));
}

// Colours c into the eight pixels at `at`, as gpu_plot_t<B> does one: lanes of `draw` (all ones)
// are drawn, blended where `semi` is all ones, kept where the mask bit is checked and set; the
// other lanes are written back as they were.
template <unsigned B>
inline void px8_put(uint16_t* at, __m128i c, __m128i draw, __m128i semi, __m128i maskSet, __m128i maskCheck) {
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  if constexpr (B < 4) {
    const __m128i mixed = px8_blend<B>(old, c);
    c = _mm_or_si128(_mm_and_si128(semi, mixed), _mm_andnot_si128(semi, c));
  }
  c = _mm_or_si128(c, maskSet);
  const __m128i kept = _mm_srai_epi16(_mm_and_si128(old, maskCheck), 15);
  const __m128i write = _mm_andnot_si128(kept, draw);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                   _mm_or_si128(_mm_and_si128(write, c), _mm_andnot_si128(write, old)));
}

// Lanes below n (0..8) all ones, the others 0.
inline __m128i px8_first(int n) {
  return _mm_cmplt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(int16_t(n)));
}

#endif
