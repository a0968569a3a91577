// The VRAM commands: fill (02h), VRAM to VRAM (80h), CPU to VRAM (A0h) and VRAM to CPU (C0h),
// each wrapping at VRAM's edges. The fill ignores the mask bits and the drawing area and works
// in 16-pixel columns; the copy and the CPU's pixels check and set the mask bits as drawing does.
#include <algorithm>

#include "sim/hw/gpu/draw.h"

namespace {

uint16_t& at(Gpu& g, unsigned x, unsigned y) {
  return g.vram[(y % VRAM_HEIGHT) * VRAM_WIDTH + (x % VRAM_WIDTH)];
}

uint16_t mask_set(const Gpu& g) { return (g.stat & GPUSTAT_SET_MASK) ? 0x8000 : 0; }
uint16_t mask_check(const Gpu& g) { return (g.stat & GPUSTAT_CHECK_MASK) ? 0x8000 : 0; }

}  // namespace

uint64_t gpu_fill(Gpu& g, const uint32_t* cmd) {
  uint32_t c = cmd[0];
  uint16_t p = uint16_t(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10));
  unsigned x = cmd[1] & 0x3F0, y = (cmd[1] >> 16) & 0x1FF;
  unsigned w = ((cmd[2] & 0x3FF) + 0xF) & ~0xFu, h = (cmd[2] >> 16) & 0x1FF;
  GpuPaint paint = gpu_paint(g, false, false, 0);
  for (unsigned j = 0; j < h; j++) {
    if (gpu_skip_line(paint, int32_t((y + j) % VRAM_HEIGHT))) continue;
    uint16_t* row = &g.vram[((y + j) % VRAM_HEIGHT) * VRAM_WIDTH];
    const unsigned inRow = std::min(w, VRAM_WIDTH - x);  // then from column 0 for the rest
    std::fill_n(row + x, inRow, p);
    std::fill_n(row, w - inRow, p);
  }
  return uint64_t(w) * h;
}

// Row by row from the top; within a row from the right end when the destination is right of
// the source, so that a row moved sideways onto itself keeps its pixels.
uint64_t gpu_copy(Gpu& g, const uint32_t* cmd) {
  unsigned sx = cmd[1] & 0x3FF, sy = (cmd[1] >> 16) & 0x1FF;
  unsigned dx = cmd[2] & 0x3FF, dy = (cmd[2] >> 16) & 0x1FF;
  unsigned w = ((cmd[3] - 1) & 0x3FF) + 1, h = (((cmd[3] >> 16) - 1) & 0x1FF) + 1;
  const uint16_t set = mask_set(g), check = mask_check(g);
  const bool backwards = sx < dx || ((sx + w - 1) % VRAM_WIDTH) < ((dx + w - 1) % VRAM_WIDTH);
  for (unsigned j = 0; j < h; j++) {
    for (unsigned n = 0; n < w; n++) {
      unsigned i = backwards ? w - 1 - n : n;
      uint16_t& d = at(g, dx + i, dy + j);
      if (!(d & check)) d = at(g, sx + i, sy + j) | set;
    }
  }
  return uint64_t(w) * h;
}

void gpu_transfer_start(Gpu& g, uint32_t xy, uint32_t wh) {
  g.xferX = xy & 0x3FF;
  g.xferY = (xy >> 16) & 0x1FF;
  g.xferW = ((wh - 1) & 0x3FF) + 1;
  g.xferH = (((wh >> 16) - 1) & 0x1FF) + 1;
  g.xferI = 0;
}

void gpu_put_pixel(Gpu& g, uint16_t p) {
  if (g.xferI >= g.xferW * g.xferH) return;  // the odd pixel that pads the last word
  uint16_t& d = at(g, g.xferX + g.xferI % g.xferW, g.xferY + g.xferI / g.xferW);
  if (!(d & mask_check(g))) d = p | mask_set(g);
  g.xferI++;
}

uint16_t gpu_get_pixel(Gpu& g) {
  if (g.xferI >= g.xferW * g.xferH) return 0;
  uint16_t p = at(g, g.xferX + g.xferI % g.xferW, g.xferY + g.xferI / g.xferW);
  g.xferI++;
  return p;
}
