// Polygons (GP0 20h-3Fh): triangles and four-point polygons, flat or Gouraud-shaded, plain or
// textured, as the GPU rasterises them. A four-point polygon is the triangles (v0, v1, v2) and
// (v1, v2, v3). A triangle is walked top to bottom in spans between its long edge and its two
// short ones, edges kept in 32.32 fixed point; a pixel is drawn when its centre's column is at
// or right of the left edge and left of the right one, and its row at or below the top vertex
// and above the bottom one. Colours and texture coordinates are planes over the triangle: the
// value at the leftmost vertex plus per-pixel gradients in 8.24 fixed point, each gradient
// truncated by the division as the hardware truncates it, so that rounding errors grow away
// from that vertex as they do on the console.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "sim/hw/gpu/draw.h"
#include "sim/hw/gpu/pixels8.h"

namespace {

constexpr int FRACT = 12, PAD = 12;  // gradients: 12 fraction bits computed, 12 more of padding

struct Vertex {
  int32_t x, y;
  int32_t r, g, b, u, v;
};

// The interpolated values (r, g, b, u, v), each 8.24 fixed point, wrapping as 32-bit words.
struct Values {
  uint32_t c[5];
};

struct Gradients {
  uint32_t dx[5], dy[5];
};

int32_t Vertex::*const CHANNEL[5] = {&Vertex::r, &Vertex::g, &Vertex::b, &Vertex::u, &Vertex::v};

int64_t cross(const Vertex& a, const Vertex& b, const Vertex& c, int32_t Vertex::*p, int32_t Vertex::*q) {
  return int64_t(b.*p - a.*p) * (c.*q - b.*q) - int64_t(c.*p - b.*p) * (b.*q - a.*q);
}

// The gradients of the channels from..to-1 (the others stay 0: a flat or untextured triangle
// needs fewer divisions).
bool gradients(const Vertex* const* v, Gradients& gr, int from, int to) {
  const Vertex &a = *v[0], &b = *v[1], &c = *v[2];
  int64_t den = cross(a, b, c, &Vertex::x, &Vertex::y);
  if (den == 0) return false;
  gr = Gradients{};
  for (int i = from; i < to; i++) {
    gr.dx[i] = uint32_t(cross(a, b, c, CHANNEL[i], &Vertex::y) * (1 << FRACT) / den) << PAD;
    gr.dy[i] = uint32_t(cross(a, b, c, &Vertex::x, CHANNEL[i]) * (1 << FRACT) / den) << PAD;
  }
  return true;
}

int64_t edge_start(int32_t x) { return (int64_t(x) << 32) + ((int64_t(1) << 32) - (1 << 11)); }
int64_t edge_step(int32_t dx, int32_t dy) {
  int64_t d = int64_t(dx) * (int64_t(1) << 32);
  if (d < 0) d -= dy - 1;
  if (d > 0) d += dy - 1;
  return d / dy;
}

struct Triangle {
  GpuPaint p;
  bool shaded, textured;
  uint16_t flat;  // the colour of a flat untextured one
  uint32_t r, g, b;
  // Where a textured one reads VRAM: the page's rows and columns (from pageX, wrapping) and
  // the CLUT's columns in its row.
  unsigned pageColumns, clutColumns;
};

#if VEK_GPU_PIXELS8
// Whether [a, a + n) of a 1024-column row, wrapping, meets columns [x, end).
bool columns_meet(unsigned a, unsigned n, int32_t x, int32_t end) {
  return ((unsigned(x) - a) & (VRAM_WIDTH - 1)) < n ||
         ((a - unsigned(x)) & (VRAM_WIDTH - 1)) < unsigned(end - x);
}

// Whether a span of row y from x to end may write texels or CLUT entries it reads later.
bool reads_own_pixels(const Triangle& t, int32_t y, int32_t x, int32_t end) {
  const GpuPaint& p = t.p;
  y &= VRAM_HEIGHT - 1;
  if (unsigned(y) - p.pageY < 256 && columns_meet(p.pageX, t.pageColumns, x, end)) return true;
  return unsigned(y) == p.clutY && columns_meet(p.clutX, t.clutColumns, x, end);
}
#endif

constexpr int8_t NO_DITHER[4] = {0, 0, 0, 0};

#if VEK_GPU_PIXELS8
// The dither offsets of eight pixels from column x of row y, by y & 3 and x & 3.
struct Dither8 {
  alignas(16) int16_t d[4][4][8];
  constexpr Dither8() : d{} {
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++)
        for (int i = 0; i < 8; i++) d[y][x][i] = GPU_DITHER[y][(x + i) & 3];
  }
};
constexpr Dither8 DITHER8;

// What a triangle's spans share, in vector form: each channel's offsets over the eight lanes
// (i * dx for lanes 0-3 and 4-7) and its step of eight pixels, the mask bits, the flat colour,
// and the texture's window and page.
struct Lanes8 {
  __m128i lo[5], hi[5], step[5];
  __m128i set, check, flatR, flatG, flatB, flat;
  __m128i andU, orU, andV, orV, pageX, pageY;
  const uint8_t* bytes;  // VRAM
  const uint16_t* clut;  // the CLUT (all of it inside its row)
};

inline __attribute__((always_inline)) Lanes8 lanes8(const Gpu& gpu, const Triangle& t, const Gradients& gr) {
  const GpuPaint& p = t.p;
  Lanes8 k;
  for (int i = 0; i < 5; i++) {
    const uint32_t d = gr.dx[i];
    k.lo[i] = _mm_setr_epi32(0, int32_t(d), int32_t(2 * d), int32_t(3 * d));
    k.hi[i] = _mm_add_epi32(k.lo[i], _mm_set1_epi32(int32_t(4 * d)));
    k.step[i] = _mm_set1_epi32(int32_t(8 * d));
  }
  k.set = px8_splat(p.maskSet), k.check = px8_splat(p.maskCheck);
  k.flatR = px8_splat(t.r), k.flatG = px8_splat(t.g), k.flatB = px8_splat(t.b), k.flat = px8_splat(t.flat);
  k.andU = px8_splat(p.winAndU), k.orU = px8_splat(p.winOrU);
  k.andV = px8_splat(p.winAndV), k.orV = px8_splat(p.winOrV);
  k.pageX = px8_splat(p.pageX), k.pageY = px8_splat(p.pageY);
  k.bytes = reinterpret_cast<const uint8_t*>(gpu.vram.data());
  k.clut = &gpu.vram[p.clutY * VRAM_WIDTH + p.clutX];
  return k;
}

// One channel's values at eight pixels (8.24 fixed point, 32-bit lanes).
struct Ramp8 {
  __m128i lo, hi;
  Ramp8(const Lanes8& k, int i, uint32_t at)
      : lo(_mm_add_epi32(_mm_set1_epi32(int32_t(at)), k.lo[i])),
        hi(_mm_add_epi32(_mm_set1_epi32(int32_t(at)), k.hi[i])) {}
  // Their integer parts, in 16-bit lanes.
  __m128i top() const { return _mm_packs_epi32(_mm_srli_epi32(lo, 24), _mm_srli_epi32(hi, 24)); }
  void next(const Lanes8& k, int i) {
    lo = _mm_add_epi32(lo, k.step[i]);
    hi = _mm_add_epi32(hi, k.step[i]);
  }
};

// A texel from its place a in VRAM as texels8 gives it: a halfword's index (15-bit pages), or
// a byte's (CLUT pages) with, for 4-bit ones, the nibble's shift in bits 28-30.
template <unsigned D>
inline int texel_at(const Lanes8& k, uint32_t a) {
  if constexpr (D == 2) {
    return reinterpret_cast<const uint16_t*>(k.bytes)[a];
  } else {
    const unsigned index = D == 0 ? (k.bytes[a & 0xFFFFF] >> (a >> 28)) & 0xF : k.bytes[a];
    return k.clut[index];
  }
}

// The texels of eight pixels at texture coordinates u and v (8 bits in each lane).
template <unsigned D>
inline __m128i texels8(const Lanes8& k, __m128i u, __m128i v) {
  u = _mm_or_si128(_mm_and_si128(u, k.andU), k.orU);
  v = _mm_or_si128(_mm_and_si128(v, k.andV), k.orV);
  const __m128i row = _mm_add_epi16(v, k.pageY), one = px8_splat(1);
  __m128i lo, hi;
  if constexpr (D == 2) {
    const __m128i col = _mm_and_si128(_mm_add_epi16(u, k.pageX), px8_splat(VRAM_WIDTH - 1));
    lo = _mm_or_si128(_mm_slli_epi16(row, 10), col), hi = _mm_srli_epi16(row, 6);
  } else {  // the byte: row * 2048 + column * 2 + which half of the halfword
    const __m128i col =
        _mm_and_si128(_mm_add_epi16(_mm_srli_epi16(u, D == 0 ? 2 : 1), k.pageX), px8_splat(VRAM_WIDTH - 1));
    const __m128i half = _mm_and_si128(D == 0 ? _mm_srli_epi16(u, 1) : u, one);
    lo = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(row, 11), _mm_slli_epi16(col, 1)), half);
    hi = _mm_srli_epi16(row, 5);
    if constexpr (D == 0) hi = _mm_or_si128(hi, _mm_slli_epi16(_mm_and_si128(u, one), 14));
  }
  alignas(16) uint32_t a[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(a), _mm_unpacklo_epi16(lo, hi));
  _mm_store_si128(reinterpret_cast<__m128i*>(a + 4), _mm_unpackhi_epi16(lo, hi));
  __m128i t0 = _mm_cvtsi32_si128(texel_at<D>(k, a[0])), t1 = _mm_cvtsi32_si128(texel_at<D>(k, a[4]));
  t0 = _mm_insert_epi16(t0, texel_at<D>(k, a[1]), 1);
  t1 = _mm_insert_epi16(t1, texel_at<D>(k, a[5]), 1);
  t0 = _mm_insert_epi16(t0, texel_at<D>(k, a[2]), 2);
  t1 = _mm_insert_epi16(t1, texel_at<D>(k, a[6]), 2);
  t0 = _mm_insert_epi16(t0, texel_at<D>(k, a[3]), 3);
  t1 = _mm_insert_epi16(t1, texel_at<D>(k, a[7]), 3);
  return _mm_unpacklo_epi64(t0, t1);
}

// span's pixels of row y from x to end (0 <= x < end <= 1024), eight at a time; at holds the
// channels' values at column x.
template <bool Shaded, bool Textured, unsigned D, unsigned B>
void span8(const Lanes8& k, bool dither, bool raw, uint16_t* row, int32_t y, int32_t x, int32_t end,
           const uint32_t* at) {
  Ramp8 r(k, 0, at[0]), g(k, 1, at[1]), b(k, 2, at[2]), u(k, 3, at[3]), v(k, 4, at[4]);
  const __m128i d = dither ? _mm_load_si128(reinterpret_cast<const __m128i*>(DITHER8.d[y & 3][x & 3]))
                           : _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(-1);
  for (int32_t i = x; i < end; i += 8) {
    const int n = end - i;
    __m128i c, draw = n >= 8 ? ones : px8_first(n), semi = ones;
    const __m128i cr = Shaded ? r.top() : k.flatR, cg = Shaded ? g.top() : k.flatG,
                  cb = Shaded ? b.top() : k.flatB;
    if constexpr (Textured) {
      const __m128i texel = texels8<D>(k, u.top(), v.top());
      draw = _mm_andnot_si128(_mm_cmpeq_epi16(texel, _mm_setzero_si128()), draw);
      c = raw ? texel : px8_modulate(texel, cr, cg, cb, d);
      semi = _mm_srai_epi16(texel, 15);
      u.next(k, 3);
      v.next(k, 4);
    } else {
      c = Shaded ? px8_shade(cr, cg, cb, d) : k.flat;
    }
    if (i + 8 <= int32_t(VRAM_WIDTH)) {
      px8_put<B>(row + i, c, draw, semi, k.set, k.check);
    } else {  // the row's last pixels: through a copy, not past the row
      uint16_t last[8] = {};
      std::copy(row + i, row + end, last);
      px8_put<B>(last, c, draw, semi, k.set, k.check);
      std::copy(last, last + n, row + i);
    }
    if constexpr (Shaded) {
      r.next(k, 0);
      g.next(k, 1);
      b.next(k, 2);
    }
  }
}
#endif

// One span of row y from column xs up to (not including) xe: Shaded and Textured as the
// triangle is, D its texture depth, B its blend mode (4: opaque).
template <bool Shaded, bool Textured, unsigned D, unsigned B>
uint64_t span(Gpu& gpu, const Triangle& t, int32_t y, int32_t xs, int32_t xe, const Values& base,
              const Gradients& gr) {
  const GpuPaint& p = t.p;
  if (gpu_skip_line(p, y)) return 0;
  int32_t x = std::max(xs, p.x0), end = std::min(xe, p.x1 + 1);
  if (x >= end) return 0;
  Values at;
  // Only the channels drawn: colours when shaded, texture coordinates when textured.
  for (int i = Shaded ? 0 : 3; i < (Textured ? 5 : 3); i++)
    at.c[i] = base.c[i] + gr.dx[i] * uint32_t(x) + gr.dy[i] * uint32_t(y);
  uint16_t* row = &gpu.vram[unsigned(y & (VRAM_HEIGHT - 1)) * VRAM_WIDTH];
  const int8_t* dither = p.dither ? GPU_DITHER[y & 3] : NO_DITHER;
  const uint16_t set = p.maskSet, check = p.maskCheck;
  const bool raw = p.raw;
  const GpuTexture tex = gpu_texture(gpu, p);
  for (int32_t i = x; i < end; i++) {
    const int d = dither[i & 3];
    const uint32_t r = Shaded ? at.c[0] >> 24 : t.r, g = Shaded ? at.c[1] >> 24 : t.g,
                   b = Shaded ? at.c[2] >> 24 : t.b;
    if constexpr (Textured) {
      uint16_t c = gpu_texel_t<D>(tex, at.c[3] >> 24, at.c[4] >> 24);
      if (c != 0) {
        if (!raw) c = gpu_modulate(c, r, g, b, d);
        gpu_plot_t<B>(row, set, check, i, c, c & 0x8000);
      }
      at.c[3] += gr.dx[3];
      at.c[4] += gr.dx[4];
    } else {
      gpu_plot_t<B>(row, set, check, i, Shaded ? gpu_shade(r, g, b, d) : t.flat, true);
    }
    if constexpr (Shaded) {
      at.c[0] += gr.dx[0];
      at.c[1] += gr.dx[1];
      at.c[2] += gr.dx[2];
    }
  }
  return uint64_t(end - x);
}

// A triangle's edges as they are walked: the long one and the two short ones, in 32.32 fixed
// point, from row y (the upper short edge above mid, the lower one from it) to bottom.
struct Walk {
  int64_t longX, longStep, upX, upStep, lowX, lowStep;
  int32_t y, mid, bottom;
  bool rightFacing;  // the short edges are right of the long one
  // Whether each span is checked for reading what it draws (reads_own_pixels), or (always) all
  // are drawn a pixel at a time: an 8-bit CLUT running past the row's end.
  bool checkSpans, oneByOne;
};

// A triangle's spans, row by row.
template <bool Shaded, bool Textured, unsigned D, unsigned B>
uint64_t rows(Gpu& gpu, const Triangle& t, const Walk& w, const Values& base, const Gradients& gr) {
#if VEK_GPU_PIXELS8
  // Only the channels drawn: colours when shaded, texture coordinates when textured.
  constexpr int first = Shaded ? 0 : 3, last = Textured ? 5 : 3;
  const GpuPaint& p = t.p;
  const Lanes8 k = lanes8(gpu, t, gr);
  uint32_t rowBase[5] = {};  // the channels at column 0 of row y
  for (int i = first; i < last; i++) rowBase[i] = base.c[i] + gr.dy[i] * uint32_t(w.y);
#endif
  uint64_t pixels = 0;
  int64_t longX = w.longX;
  const int64_t longStep = w.longStep;
  const bool right = w.rightFacing;
  for (int lower = 0; lower < 2; lower++) {  // the rows beside the upper short edge, then the lower
    int64_t shortX = lower ? w.lowX : w.upX;
    const int64_t shortStep = lower ? w.lowStep : w.upStep;
    for (int32_t y = lower ? w.mid : w.y, to = lower ? w.bottom : w.mid; y < to; y++) {
      const int32_t l = int32_t(longX >> 32), s = int32_t(shortX >> 32);
      const int32_t xs = right ? l : s, xe = right ? s : l;
      longX += longStep;
      shortX += shortStep;
#if VEK_GPU_PIXELS8
      uint32_t at[5] = {};
      for (int i = first; i < last; i++) at[i] = rowBase[i], rowBase[i] += gr.dy[i];
      const int32_t x = std::max(xs, p.x0), end = std::min(xe, p.x1 + 1);
      if (x >= end || gpu_skip_line(p, y)) continue;
      if (!Textured || !(w.oneByOne || (w.checkSpans && reads_own_pixels(t, y, x, end)))) {
        for (int i = first; i < last; i++) at[i] += gr.dx[i] * uint32_t(x);
        span8<Shaded, Textured, D, B>(k, p.dither, p.raw,
                                      &gpu.vram[unsigned(y & (VRAM_HEIGHT - 1)) * VRAM_WIDTH], y, x, end, at);
        pixels += uint64_t(end - x);
        continue;
      }
#endif
      pixels += span<Shaded, Textured, D, B>(gpu, t, y, xs, xe, base, gr);
    }
  }
  return pixels;
}

using RowsFn = uint64_t (*)(Gpu&, const Triangle&, const Walk&, const Values&, const Gradients&);

template <bool S, bool T, unsigned D>
RowsFn rows_blend(unsigned b) {
  switch (b) {
    case 0:
      return rows<S, T, D, 0>;
    case 1:
      return rows<S, T, D, 1>;
    case 2:
      return rows<S, T, D, 2>;
    case 3:
      return rows<S, T, D, 3>;
  }
  return rows<S, T, D, 4>;
}

template <bool S>
RowsFn rows_textured(unsigned depth, unsigned b) {
  switch (depth) {
    case 0:
      return rows_blend<S, true, 0>(b);
    case 1:
      return rows_blend<S, true, 1>(b);
  }
  return rows_blend<S, true, 2>(b);
}

RowsFn rows_for(const Triangle& t) {
  unsigned b = t.p.semi ? t.p.blend : 4;
  if (t.textured)
    return t.shaded ? rows_textured<true>(t.p.texDepth, b) : rows_textured<false>(t.p.texDepth, b);
  return t.shaded ? rows_blend<true, false, 2>(b) : rows_blend<false, false, 2>(b);
}

// The vertex interpolation starts from: the leftmost, the first of the input order on a tie,
// as the hardware picks it before it sorts the vertices by row.
unsigned leftmost(const Vertex* const* v) {
  if (v[1]->x <= v[0]->x) return v[2]->x <= v[1]->x ? 2 : 1;
  return v[2]->x < v[0]->x ? 2 : 0;
}

// The vertices stay where they are, read in place (a copy of them so soon after they were
// written would wait for the stores).
uint64_t triangle(Gpu& gpu, const Triangle& t, const Vertex& a, const Vertex& b, const Vertex& c) {
  const Vertex* v[3] = {&a, &b, &c};
  const Vertex& core = *v[leftmost(v)];
  // By row, a vertex staying before another of the same row (as the hardware's swaps keep them).
  if (v[2]->y < v[1]->y) std::swap(v[2], v[1]);
  if (v[1]->y < v[0]->y) std::swap(v[1], v[0]);
  if (v[2]->y < v[1]->y) std::swap(v[2], v[1]);
  if (v[0]->y == v[2]->y || v[2]->y - v[0]->y >= 512) return 0;
  if (std::abs(v[2]->x - v[0]->x) >= 1024 || std::abs(v[2]->x - v[1]->x) >= 1024 ||
      std::abs(v[1]->x - v[0]->x) >= 1024)
    return 0;
  Gradients gr;
  if (!gradients(v, gr, t.shaded ? 0 : 3, t.textured ? 5 : 3)) return 0;
  Values base;
  for (int i = 0; i < 5; i++) {
    uint32_t at = uint32_t((core.*CHANNEL[i] << FRACT) + (1 << (FRACT - 1))) << PAD;
    base.c[i] = at - gr.dx[i] * uint32_t(core.x) - gr.dy[i] * uint32_t(core.y);
  }

  Walk w{};
  w.longX = edge_start(v[0]->x), w.longStep = edge_step(v[2]->x - v[0]->x, v[2]->y - v[0]->y);
  w.upX = edge_start(v[0]->x), w.lowX = edge_start(v[1]->x);
  if (v[1]->y == v[0]->y) {
    w.rightFacing = v[1]->x > v[0]->x;
  } else {
    w.upStep = edge_step(v[1]->x - v[0]->x, v[1]->y - v[0]->y);
    w.rightFacing = w.upStep > w.longStep;
  }
  if (v[2]->y != v[1]->y) w.lowStep = edge_step(v[2]->x - v[1]->x, v[2]->y - v[1]->y);

  const GpuPaint& p = t.p;
  w.y = v[0]->y, w.mid = v[1]->y, w.bottom = v[2]->y;
  if (w.y < p.y0) {
    w.longX += w.longStep * (p.y0 - w.y);
    w.upX += w.upStep * (p.y0 - w.y);
    w.y = p.y0;
    if (w.mid < p.y0) {
      w.lowX += w.lowStep * (p.y0 - w.mid);
      w.mid = p.y0;
    }
  }
  w.bottom = std::min(w.bottom, p.y1 + 1);
  w.mid = std::min(w.mid, w.bottom);
#if VEK_GPU_PIXELS8
  if (t.textured) {
    // The columns its spans can reach, a pixel to spare each side, and its rows.
    const int32_t left = std::max(std::min({v[0]->x, v[1]->x, v[2]->x}) - 1, p.x0);
    const int32_t right = std::min(std::max({v[0]->x, v[1]->x, v[2]->x}) + 2, p.x1 + 1);
    w.checkSpans = w.bottom > int32_t(VRAM_HEIGHT) ||
                   (w.y < int32_t(p.pageY + 256) && w.bottom > int32_t(p.pageY) && left < right &&
                    columns_meet(p.pageX, t.pageColumns, left, right)) ||
                   (w.y <= int32_t(p.clutY) && w.bottom > int32_t(p.clutY) && left < right &&
                    columns_meet(p.clutX, t.clutColumns, left, right));
    w.oneByOne = p.texDepth == 1 && p.clutX + 256 > VRAM_WIDTH;
  }
#endif
  return w.y < w.bottom ? rows_for(t)(gpu, t, w, base, gr) : 0;
}

}  // namespace

uint64_t gpu_draw_polygon(Gpu& g, const uint32_t* cmd) {
  const uint32_t op = cmd[0] >> 24;
  const bool quad = op & 0x08, shaded = op & 0x10, semi = op & 0x02, raw = op & 0x01;
  bool textured = op & 0x04;
  Vertex v[4];
  uint32_t clut = 0;
  unsigned w = 1;
  for (unsigned i = 0; i < (quad ? 4u : 3u); i++) {
    uint32_t colour = (i > 0 && shaded) ? cmd[w++] : cmd[0];
    GpuPoint pt = gpu_vertex(g, cmd[w++]);
    v[i] = {pt.x, pt.y, int32_t(colour & 0xFF), int32_t((colour >> 8) & 0xFF), int32_t((colour >> 16) & 0xFF),
            0,    0};
    if (textured) {
      uint32_t uv = cmd[w++];
      v[i].u = int32_t(uv & 0xFF);
      v[i].v = int32_t((uv >> 8) & 0xFF);
      if (i == 0) clut = uv >> 16;
      if (i == 1) {  // the polygon's texture page becomes the GPU's
        uint32_t page = uv >> 16;
        uint32_t disable = g.texDisableAllowed ? (page & 0x800) << 4 : 0;
        g.stat = (g.stat & ~0x81FFu) | (page & 0x1FF) | disable;
      }
    }
  }
  if (textured && (g.stat & (1u << 15))) textured = false;  // textures disabled

  Triangle t;
  t.p = gpu_paint(g, semi, raw, clut);
  t.p.dither = (g.stat & (1u << 9)) && (shaded || (textured && !raw));
  t.shaded = shaded && !(textured && raw);
  t.textured = textured;
  t.r = uint32_t(v[0].r), t.g = uint32_t(v[0].g), t.b = uint32_t(v[0].b);
  t.flat = gpu_shade(t.r, t.g, t.b, 0);
  const unsigned depth = t.p.texDepth;
  t.pageColumns = 64u << depth;
  t.clutColumns = depth == 0 ? 16 : depth == 1 ? 256 : 0;
  uint64_t pixels = triangle(g, t, v[0], v[1], v[2]);
  if (quad) pixels += triangle(g, t, v[1], v[2], v[3]);
  return pixels;
}
