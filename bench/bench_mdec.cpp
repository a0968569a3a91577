// The MDEC's decoding speed: a 320x240 picture (300 colour macroblocks, each of its six blocks
// with a DC value and 16 AC coefficients) sent through DMA0 and taken as 15-bit pixels through
// DMA1, as a video player does it, timed in the host's time. Prints `mdec_frame`, the time the
// fastest tenth of runs reach, in milliseconds, and `mdec_frame_median`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sim/hw/devices.h"
#include "sim/machine.h"
#include "tests/support/mdec_reference.h"

namespace {

constexpr uint32_t IN_ADDR = 0x10000, OUT_ADDR = 0x80000, MACROBLOCKS = 20 * 15;

struct Bench {
  std::unique_ptr<Devices> d = std::make_unique<Devices>();
  std::vector<uint8_t> ram = std::vector<uint8_t>(RAM_SIZE);

  void w32(uint32_t off, uint32_t v) { dev_write(*d, ram.data(), off, v, 4); }
  uint32_t r32(uint32_t off) { return dev_read(*d, off, 4); }
  void dma(uint32_t chan, uint32_t addr, uint32_t words, bool fromRam) {
    w32(DMA_BASE_OFF + 0x10 * chan, addr);
    w32(DMA_BASE_OFF + 0x10 * chan + 4, (words / 32) << 16 | 32);
    w32(DMA_BASE_OFF + 0x10 * chan + 8, 0x01000200 | (fromRam ? 1 : 0));
  }
};

// The picture's run-length halfwords, padded to whole 32-word DMA blocks.
std::vector<uint32_t> frame_stream() {
  std::vector<uint16_t> h;
  uint32_t seed = 7;
  auto rnd = [&](uint32_t n) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 8) % n;
  };
  for (uint32_t mb = 0; mb < MACROBLOCKS; mb++) {
    for (int b = 0; b < 6; b++) {
      h.push_back(uint16_t(8u << 10 | ((rnd(400) - 200) & 0x3FF)));
      for (int i = 0; i < 16; i++) h.push_back(uint16_t(rnd(3) << 10 | ((rnd(64) - 32) & 0x3FF)));
      h.push_back(0xFE00);
    }
  }
  while (h.size() % 64) h.push_back(0xFE00);
  std::vector<uint32_t> w;
  for (size_t i = 0; i < h.size(); i += 2) w.push_back(h[i] | uint32_t(h[i + 1]) << 16);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  Bench b;
  b.w32(MDEC_CTRL_OFF, MDEC_CTRL_RESET);
  b.w32(MDEC_CTRL_OFF, MDEC_CTRL_DMA_IN | MDEC_CTRL_DMA_OUT);
  b.w32(MDEC_DATA_OFF, 0x40000001);
  for (int i = 0; i < 32; i++) b.w32(MDEC_DATA_OFF, 0x02020202u * uint32_t(1 + i % 8));
  b.w32(MDEC_DATA_OFF, 0x60000000);
  for (int i = 0; i < 64; i += 2)
    b.w32(MDEC_DATA_OFF, MDEC_STANDARD_SCALE[i] | uint32_t(MDEC_STANDARD_SCALE[i + 1]) << 16);
  const std::vector<uint32_t> in = frame_stream();
  std::memcpy(&b.ram[IN_ADDR], in.data(), in.size() * 4);
  const uint32_t outWords = MACROBLOCKS * 128;  // 15-bit: 16x16 pixels of 2 bytes
  std::vector<double> ms;
  double spent = 0;
  while (spent < seconds) {
    auto t0 = std::chrono::steady_clock::now();
    b.w32(MDEC_DATA_OFF, 0x20000000 | 3u << 27 | 1u << 25 | uint32_t(in.size()));  // 15-bit, bit 15 set
    b.dma(DMA_MDEC_OUT, OUT_ADDR, outWords, false);
    b.dma(DMA_MDEC_IN, IN_ADDR, uint32_t(in.size()), true);
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if ((b.r32(DMA_BASE_OFF + 0x10 * DMA_MDEC_OUT + 8) & CHCR_BUSY) ||
        (b.r32(DMA_BASE_OFF + 0x10 * DMA_MDEC_IN + 8) & CHCR_BUSY)) {
      std::printf("bench_mdec: the frame did not complete\n");
      return 1;
    }
    ms.push_back(t * 1e3);
    spent += t;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("mdec_frame %.3f ms\n", ms[ms.size() / 10]);
  std::printf("mdec_frame_median %.3f ms\n", ms[ms.size() / 2]);
  std::fprintf(stderr, "%zu frames of %zu input words\n", ms.size(), in.size());
  return 0;
}
