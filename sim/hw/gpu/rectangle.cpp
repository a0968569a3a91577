// Rectangles and sprites (GP0 60h-7Fh): variable-sized (up to 1023x511), 1x1, 8x8 and 16x16,
// flat or textured from the current texture page, the texture coordinate advancing one texel
// a pixel (backwards along an axis that GP0(E1h) flips), wrapping at 256. Never dithered.
#include <algorithm>

#include "sim/hw/gpu/draw.h"
#include "sim/hw/gpu/pixels8.h"

namespace {

struct Sprite {
  GpuPaint p;
  uint16_t flat;
  uint32_t r, g, b;
  uint32_t u0;  // the texture column at the first drawn pixel
  int32_t du;   // +1, or -1 when flipped
  // A 4-bit page's 16 CLUT entries as drawn (modulated unless raw), and which are not 0000h,
  // the transparent texel: looked up once a sprite, as the GPU's CLUT cache holds them.
  uint16_t clut4[16];
  uint16_t solid4;
  uint16_t drawn4[16];  // FFFFh where solid4 has the entry's bit
};

#if VEK_GPU_PIXELS8
// Whether the pixels of row y from x0 to x1 may be texels (of texture row texRow) or CLUT
// entries that the same row reads after writing them.
bool reads_own_pixels(const Sprite& s, unsigned depth, int32_t y, unsigned texRow, int32_t x0, int32_t x1) {
  const GpuPaint& p = s.p;
  const unsigned row = unsigned(y) & (VRAM_HEIGHT - 1);
  auto meets = [&](unsigned a, unsigned n) {
    return ((unsigned(x0) - a) & (VRAM_WIDTH - 1)) < n ||
           ((a - unsigned(x0)) & (VRAM_WIDTH - 1)) < unsigned(x1 - x0);
  };
  if (row == texRow && meets(p.pageX, 64u << depth)) return true;
  return depth == 1 && row == p.clutY && meets(p.clutX, 256);
}

// Rows of a sprite from x0 to x1 (0 <= x0 < x1 <= 1024), eight pixels at a time: what is the
// same on every row set up once.
template <bool T, unsigned D, unsigned B>
struct Row8 {
  const Sprite& s;
  const Gpu& g;
  const int32_t x0, x1;
  const __m128i set, check, u0, step, andU, orU, pageX, r, gr, b;

  Row8(const Gpu& gpu, const Sprite& sprite, int32_t from, int32_t to)
      : s(sprite),
        g(gpu),
        x0(from),
        x1(to),
        set(px8_splat(s.p.maskSet)),
        check(px8_splat(s.p.maskCheck)),
        u0(_mm_add_epi16(px8_splat(s.u0),
                         _mm_mullo_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), px8_splat(unsigned(s.du))))),
        step(px8_splat(unsigned(8 * s.du))),
        andU(px8_splat(s.p.winAndU)),
        orU(px8_splat(s.p.winOrU)),
        pageX(px8_splat(s.p.pageX)),
        r(px8_splat(s.r)),
        gr(px8_splat(s.g)),
        b(px8_splat(s.b)) {}

  // The texels of eight pixels at texture columns u of texture row tex, and which are drawn.
  __m128i texels(const uint16_t* tex, __m128i u, __m128i& draw) const {
    const GpuPaint& p = s.p;
    const __m128i tu = _mm_or_si128(_mm_and_si128(u, andU), orU), columns = px8_splat(VRAM_WIDTH - 1);
    const uint8_t* texBytes = reinterpret_cast<const uint8_t*>(tex);
    alignas(16) uint16_t a[8], texel[8], drawn[8];
    if constexpr (D == 0) {  // the byte, and the nibble's shift in bit 14
      const __m128i col = _mm_and_si128(_mm_add_epi16(_mm_srli_epi16(tu, 2), pageX), columns);
      const __m128i half = _mm_and_si128(_mm_srli_epi16(tu, 1), px8_splat(1));
      const __m128i shift = _mm_slli_epi16(_mm_and_si128(tu, px8_splat(1)), 14);
      _mm_store_si128(reinterpret_cast<__m128i*>(a),
                      _mm_or_si128(_mm_or_si128(_mm_slli_epi16(col, 1), half), shift));
      for (int i = 0; i < 8; i++) {
        const unsigned nibble = (texBytes[a[i] & 0x7FF] >> ((a[i] >> 12) & 4)) & 0xF;
        texel[i] = s.clut4[nibble];
        drawn[i] = s.drawn4[nibble];
      }
      draw = _mm_and_si128(draw, _mm_load_si128(reinterpret_cast<const __m128i*>(drawn)));
      return _mm_load_si128(reinterpret_cast<const __m128i*>(texel));
    } else {
      if constexpr (D == 1) {
        const uint16_t* clut = &g.vram[p.clutY * VRAM_WIDTH];
        const __m128i col = _mm_and_si128(_mm_add_epi16(_mm_srli_epi16(tu, 1), pageX), columns);
        _mm_store_si128(reinterpret_cast<__m128i*>(a),
                        _mm_or_si128(_mm_slli_epi16(col, 1), _mm_and_si128(tu, px8_splat(1))));
        for (int i = 0; i < 8; i++) texel[i] = clut[(p.clutX + texBytes[a[i]]) & (VRAM_WIDTH - 1)];
      } else {
        _mm_store_si128(reinterpret_cast<__m128i*>(a), _mm_and_si128(_mm_add_epi16(tu, pageX), columns));
        for (int i = 0; i < 8; i++) texel[i] = tex[a[i]];
      }
      const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(texel));
      draw = _mm_andnot_si128(_mm_cmpeq_epi16(t, _mm_setzero_si128()), draw);
      return p.raw ? t : px8_modulate(t, r, gr, b, _mm_setzero_si128());
    }
  }

  // Row vramRow, its texels from texture row texRow.
  void draw(uint16_t* vramRow, unsigned texRow) const {
    const __m128i ones = _mm_set1_epi16(-1);
    [[maybe_unused]] const uint16_t* tex = &g.vram[texRow * VRAM_WIDTH];
    __m128i u = u0;
    for (int32_t x = x0; x < x1; x += 8) {
      const int n = x1 - x;
      __m128i c = px8_splat(s.flat), draw = n >= 8 ? ones : px8_first(n), semi = ones;
      if constexpr (T) {
        c = texels(tex, u, draw);
        semi = _mm_srai_epi16(c, 15);  // the texel's bit 15, which modulation keeps
        u = _mm_add_epi16(u, step);
      }
      if (x + 8 <= int32_t(VRAM_WIDTH)) {
        px8_put<B>(vramRow + x, c, draw, semi, set, check);
      } else {  // the row's last pixels: through a copy, not past the row
        uint16_t last[8] = {};
        std::copy(vramRow + x, vramRow + x1, last);
        px8_put<B>(last, c, draw, semi, set, check);
        std::copy(last, last + n, vramRow + x);
      }
    }
  }
};
#endif

// One row y from column x0 up to x1 at texture row v: textured from a page of depth D or flat
// (T false), blend mode B (4: opaque).
template <bool T, unsigned D, unsigned B>
void row(Gpu& g, const Sprite& s, int32_t y, int32_t x0, int32_t x1, uint32_t v) {
  const GpuPaint& p = s.p;
  uint16_t* vramRow = &g.vram[unsigned(y & (VRAM_HEIGHT - 1)) * VRAM_WIDTH];
  const uint16_t set = p.maskSet, check = p.maskCheck;
  uint32_t u = s.u0;
  if constexpr (!T) {
    for (int32_t x = x0; x < x1; x++) gpu_plot_t<B>(vramRow, set, check, x, s.flat, true);
  } else if constexpr (D == 0) {
    const uint16_t* tex =
        &g.vram[((p.pageY + ((v & p.winAndV) | p.winOrV)) & (VRAM_HEIGHT - 1)) * VRAM_WIDTH];
    const unsigned andU = p.winAndU, orU = p.winOrU, pageX = p.pageX;
    for (int32_t x = x0; x < x1; x++, u += uint32_t(s.du)) {
      const uint32_t tu = (u & andU) | orU;
      const unsigned i = (tex[(pageX + (tu >> 2)) & (VRAM_WIDTH - 1)] >> ((tu & 3) * 4)) & 0xF;
      if (!((s.solid4 >> i) & 1)) continue;
      const uint16_t c = s.clut4[i];
      gpu_plot_t<B>(vramRow, set, check, x, c, c & 0x8000);
    }
  } else {
    for (int32_t x = x0; x < x1; x++, u += uint32_t(s.du)) {
      uint16_t c = gpu_texel_t<D>(g, p, u & 0xFF, v);
      if (c == 0) continue;
      if (!p.raw) c = gpu_modulate(c, s.r, s.g, s.b, 0);
      gpu_plot_t<B>(vramRow, set, check, x, c, c & 0x8000);
    }
  }
}

// The rows y0..y1 - 1, v the texture row at y0 before it wraps and dv its step; the pixels
// drawn.
template <bool T, unsigned D, unsigned B>
uint64_t rows(Gpu& g, const Sprite& s, int32_t y0, int32_t y1, int32_t x0, int32_t x1, uint32_t v,
              int32_t dv) {
  const GpuPaint& p = s.p;
#if VEK_GPU_PIXELS8
  const Row8<T, D, B> eight(g, s, x0, x1);
#endif
  uint64_t pixels = 0;
  for (int32_t y = y0; y < y1; y++, v += uint32_t(dv)) {
    if (gpu_skip_line(p, y)) continue;
    pixels += uint64_t(x1 - x0);
#if VEK_GPU_PIXELS8
    const unsigned texRow = (p.pageY + ((v & p.winAndV) | p.winOrV)) & (VRAM_HEIGHT - 1);
    if (!T || !reads_own_pixels(s, D, y, texRow, x0, x1)) {
      eight.draw(&g.vram[unsigned(y & (VRAM_HEIGHT - 1)) * VRAM_WIDTH], texRow);
      continue;
    }
#endif
    row<T, D, B>(g, s, y, x0, x1, v & 0xFF);
  }
  return pixels;
}

using RowsFn = uint64_t (*)(Gpu&, const Sprite&, int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t);

template <bool T, unsigned D>
RowsFn rows_blend(unsigned b) {
  switch (b) {
    case 0:
      return rows<T, D, 0>;
    case 1:
      return rows<T, D, 1>;
    case 2:
      return rows<T, D, 2>;
    case 3:
      return rows<T, D, 3>;
  }
  return rows<T, D, 4>;
}

RowsFn rows_for(bool textured, unsigned depth, unsigned b) {
  if (!textured) return rows_blend<false, 2>(b);
  if (depth == 0) return rows_blend<true, 0>(b);
  if (depth == 1) return rows_blend<true, 1>(b);
  return rows_blend<true, 2>(b);
}

// A 4-bit page's CLUT entries as drawn (modulated unless raw) and which are not transparent.
void clut4(const Gpu& g, Sprite& s, bool raw) {
  const uint16_t* clut = &g.vram[s.p.clutY * VRAM_WIDTH + s.p.clutX];  // all 16 inside the row
#if VEK_GPU_PIXELS8
  const __m128i r = px8_splat(s.r), gr = px8_splat(s.g), b = px8_splat(s.b);
  for (unsigned i = 0; i < 16; i += 8) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(clut + i));
    const __m128i c = raw ? t : px8_modulate(t, r, gr, b, _mm_setzero_si128());
    const __m128i drawn = _mm_xor_si128(_mm_cmpeq_epi16(t, _mm_setzero_si128()), _mm_set1_epi16(-1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.clut4 + i), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.drawn4 + i), drawn);
  }
  for (unsigned i = 0; i < 16; i++) s.solid4 = uint16_t(s.solid4 | (s.drawn4[i] & 1) << i);
#else
  for (unsigned i = 0; i < 16; i++) {
    const uint16_t t = clut[i];
    s.clut4[i] = raw ? t : gpu_modulate(t, s.r, s.g, s.b, 0);
    s.solid4 = uint16_t(s.solid4 | (t != 0) << i);
    s.drawn4[i] = t != 0 ? 0xFFFF : 0;
  }
#endif
}

}  // namespace

uint64_t gpu_draw_rectangle(Gpu& g, const uint32_t* cmd) {
  const uint32_t op = cmd[0] >> 24;
  const bool semi = op & 0x02, raw = op & 0x01;
  const bool textured = (op & 0x04) && !(g.stat & (1u << 15));
  GpuPoint at = gpu_vertex(g, cmd[1]);
  unsigned w = 2;
  uint32_t uv = 0;
  if (op & 0x04) uv = cmd[w++];
  int32_t width, height;
  switch ((op >> 3) & 3) {
    case 0:
      width = int32_t(cmd[w] & 0x3FF);
      height = int32_t((cmd[w] >> 16) & 0x1FF);
      break;
    case 1:
      width = height = 1;
      break;
    case 2:
      width = height = 8;
      break;
    default:
      width = height = 16;
      break;
  }
  GpuPaint p = gpu_paint(g, semi, raw, uv >> 16);
  const uint32_t r = cmd[0] & 0xFF, gr = (cmd[0] >> 8) & 0xFF, b = (cmd[0] >> 16) & 0xFF;
  const uint16_t flat = gpu_shade(r, gr, b, 0);
  const int32_t du = g.rectFlipX ? -1 : 1, dv = g.rectFlipY ? -1 : 1;

  int32_t x0 = std::max(at.x, p.x0), x1 = std::min(at.x + width, p.x1 + 1);
  int32_t y0 = std::max(at.y, p.y0), y1 = std::min(at.y + height, p.y1 + 1);
  if (x0 >= x1 || y0 >= y1) return 0;
  Sprite s{p, flat, r, gr, b, uint32_t(int32_t(uv & 0xFF) + du * (x0 - at.x)), du, {}, 0, {}};
  if (textured && p.texDepth == 0) clut4(g, s, raw);
  const uint32_t v = uint32_t(int32_t((uv >> 8) & 0xFF) + dv * (y0 - at.y));
  return rows_for(textured, p.texDepth, semi ? p.blend : 4)(g, s, y0, y1, x0, x1, v, dv);
}
