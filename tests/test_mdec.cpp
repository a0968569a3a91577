// The macroblock decoder through its registers and DMA channels 0 and 1 as programs drive it:
// blocks built here decode to the pixels the documented arithmetic gives, in every output depth,
// laid out in RAM as DMA1 lays them; its status bits; hostile streams end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "sim/hw/devices.h"
#include "sim/hw/mdec/mdec_decode.h"
#include "sim/machine.h"
#include "tests/support/mdec_reference.h"

namespace {

constexpr uint32_t MDEC_DMA_IN = DMA_BASE_OFF, MDEC_DMA_OUT = DMA_BASE_OFF + 0x10;

struct MdecRig {
  std::unique_ptr<Devices> d = std::make_unique<Devices>();
  std::vector<uint8_t> ram = std::vector<uint8_t>(RAM_SIZE);

  void w32(uint32_t off, uint32_t v) { dev_write(*d, ram.data(), off, v, 4); }
  uint32_t r32(uint32_t off) { return dev_read(*d, off, 4); }
  uint32_t ram32(uint32_t a) const {
    uint32_t v;
    memcpy(&v, &ram[a], 4);
    return v;
  }
  // The command and its parameters through MDEC0, as a program without DMA writes them.
  void send(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) w32(MDEC_DATA_OFF, w);
  }
  // Reset, the quantisation tables (all q) and the standard scale table.
  void setup(uint8_t q = 1) {
    w32(MDEC_CTRL_OFF, MDEC_CTRL_RESET);
    w32(MDEC_CTRL_OFF, MDEC_CTRL_DMA_IN | MDEC_CTRL_DMA_OUT);
    std::vector<uint32_t> quant = {0x40000001};
    for (int i = 0; i < 32; i++) quant.push_back(q * 0x01010101u);
    send(quant);
    std::vector<uint32_t> scale = {0x60000000};
    for (int i = 0; i < 64; i += 2)
      scale.push_back(MDEC_STANDARD_SCALE[i] | uint32_t(MDEC_STANDARD_SCALE[i + 1]) << 16);
    send(scale);
  }
  void put(uint32_t addr, const std::vector<uint32_t>& words) {
    memcpy(&ram[addr], words.data(), words.size() * 4);
  }
  void dma(uint32_t chan, uint32_t addr, uint32_t words, bool fromRam) {
    w32(chan, addr);
    w32(chan + 4, (words / 32) << 16 | 32);
    w32(chan + 8, 0x01000200 | (fromRam ? 1 : 0));
  }
  bool busy(uint32_t chan) { return r32(chan + 8) & CHCR_BUSY; }
};

// Halfwords into words, low half first, padded with FE00h.
std::vector<uint32_t> pack(std::vector<uint16_t> h, size_t multiple = 1) {
  while (h.size() % (2 * multiple)) h.push_back(0xFE00);
  std::vector<uint32_t> w;
  for (size_t i = 0; i < h.size(); i += 2) w.push_back(h[i] | uint32_t(h[i + 1]) << 16);
  return w;
}

// A block with its DC value alone (10-bit signed) at quantiser scale qs.
std::vector<uint16_t> dc_block(int dc, unsigned qs = 1) {
  return {uint16_t(qs << 10 | (dc & 0x3FF)), 0xFE00};
}

int dc_pixel(int dc, int q) { return mdec_ref_dc_pixel(dc, q); }

TEST(Mdec, StatusAfterResetAndWhileTakingParameters) {
  MdecRig r;
  r.w32(MDEC_CTRL_OFF, MDEC_CTRL_RESET);
  EXPECT_EQ(r.r32(MDEC_CTRL_OFF), 0x80040000u);
  r.w32(MDEC_CTRL_OFF, MDEC_CTRL_DMA_IN | MDEC_CTRL_DMA_OUT);
  r.send({0x3E000010});  // decode 16 words, 15-bit, signed, bit 15
  uint32_t s = r.r32(MDEC_CTRL_OFF);
  EXPECT_EQ(s & MDEC_STAT_BUSY, MDEC_STAT_BUSY);
  EXPECT_EQ(s & MDEC_STAT_DREQ_IN, MDEC_STAT_DREQ_IN);
  EXPECT_EQ((s >> 23) & 0xF, 0xFu) << "depth, sign and bit 15 from the command";
  EXPECT_EQ((s >> 16) & 7, 4u) << "the Cr block comes first";
  EXPECT_EQ(s & 0xFFFF, 15u) << "parameter words left, minus one";
  r.send({0xFE00FE00});
  EXPECT_EQ(r.r32(MDEC_CTRL_OFF) & 0xFFFF, 14u);
  // A command without function shows its low half; it takes nothing.
  r.w32(MDEC_CTRL_OFF, MDEC_CTRL_RESET);
  r.send({0x00001234});
  EXPECT_EQ(r.r32(MDEC_CTRL_OFF) & 0x2000FFFF, 0x1234u);
}

TEST(Mdec, MonochromeDcBlocksInEveryDepth) {
  const struct {
    const char* name;
    uint32_t depth;  // command bits 27-28
    bool sign;
    int dc;
  } cases[] = {{"8-bit unsigned", 1, false, 64},  {"8-bit signed", 1, true, -200},
               {"4-bit unsigned", 0, false, 100}, {"4-bit signed", 0, true, -40},
               {"saturates high", 1, false, 511}, {"saturates low", 1, true, -512}};
  for (const auto& k : cases) {
    MdecRig r;
    r.setup(2);
    std::vector<uint32_t> data = pack(dc_block(k.dc));
    uint32_t cmd = 0x20000000 | k.depth << 27 | (k.sign ? 1u << 26 : 0) | uint32_t(data.size());
    data.insert(data.begin(), cmd);
    r.send(data);
    int p = dc_pixel(k.dc, 2);
    std::vector<uint8_t> got;
    while (!(r.r32(MDEC_CTRL_OFF) & MDEC_STAT_OUT_EMPTY)) {
      uint32_t w = r.r32(MDEC_DATA_OFF);
      for (int i = 0; i < 4; i++) got.push_back(uint8_t(w >> (8 * i)));
    }
    if (k.depth == 1) {
      ASSERT_EQ(got.size(), 64u) << k.name;
      for (uint8_t b : got) ASSERT_EQ(b, uint8_t(k.sign ? p : p + 128)) << k.name;
    } else {
      // Four bits: (Y + 8) up to 127, its upper nibble, the first pixel in the low half.
      ASSERT_EQ(got.size(), 32u) << k.name;
      unsigned nib = (uint8_t(std::min(127, p + 8)) >> 4) ^ (k.sign ? 0 : 8);
      for (uint8_t b : got) ASSERT_EQ(b, uint8_t(nib | nib << 4)) << k.name;
    }
  }
}

TEST(Mdec, OneAcCoefficientFollowsTheCosine) {
  // The second coefficient in zigzag order is the first horizontal frequency; the third the
  // first vertical one. Pixels against the IDCT's formula, within the hardware's rounding.
  const struct {
    const char* name;
    unsigned run;  // zeros before it
    bool horizontal;
  } cases[] = {{"horizontal", 0, true}, {"vertical", 1, false}};
  for (const auto& k : cases) {
    MdecRig r;
    r.setup(8);
    const int dc = 0, ac = 100, qs = 2;
    std::vector<uint32_t> data = pack({uint16_t(qs << 10 | dc), uint16_t(k.run << 10 | ac), 0xFE00});
    data.insert(data.begin(), 0x28000000 | uint32_t(data.size()));  // 8-bit unsigned
    r.send(data);
    double f = double(ac * 8 * qs) / 8;  // the dequantised coefficient
    for (int y = 0; y < 8; y++) {
      for (int x = 0; x < 8; x += 4) {
        uint32_t w = r.r32(MDEC_DATA_OFF);
        for (int i = 0; i < 4; i++) {
          int pos = k.horizontal ? x + i : y;
          double want = 0.25 * std::sqrt(0.5) * f * std::cos((2 * pos + 1) * std::numbers::pi / 16);
          int got = int8_t(uint8_t(w >> (8 * i)) ^ 0x80);
          EXPECT_LE(std::abs(got - want), 1.0) << k.name << " at " << x + i << "," << y;
        }
      }
    }
  }
}

// A colour macroblock: Cr and Cb DC values, and one DC value for each of Y1-Y4.
std::vector<uint16_t> colour_mb(int cr, int cb, const int y[4]) {
  std::vector<uint16_t> h;
  for (int v : {cr, cb, y[0], y[1], y[2], y[3]}) {
    std::vector<uint16_t> b = dc_block(v);
    h.insert(h.end(), b.begin(), b.end());
  }
  return h;
}

void rgb_of(int y, int cb, int cr, int out[3]) { mdec_ref_rgb(y, cb, cr, out); }

TEST(Mdec, ColourMacroblocksThroughDmaInBothOrders) {
  const struct {
    const char* name;
    uint32_t depth;
    bool outFirst;  // DMA1 started before DMA0
    bool sign, bit15;
  } cases[] = {{"24-bit, DMA0 first", 2, false, false, false},
               {"24-bit, DMA1 first", 2, true, false, false},
               {"15-bit with bit 15", 3, false, false, true},
               {"15-bit signed, DMA1 first", 3, true, true, false},
               {"24-bit signed", 2, false, true, false}};
  const int ys[2][4] = {{-160, -40, 80, 200}, {0, 8, -8, 16}};
  const int crs[2] = {40, -24}, cbs[2] = {-32, 56};
  for (const auto& k : cases) {
    MdecRig r;
    r.setup(1);
    std::vector<uint16_t> h = colour_mb(crs[0], cbs[0], ys[0]), h2 = colour_mb(crs[1], cbs[1], ys[1]);
    h.insert(h.end(), h2.begin(), h2.end());
    std::vector<uint32_t> data = pack(h, 32);
    uint32_t cmd = 0x20000000 | k.depth << 27 | (k.sign ? 1u << 26 : 0) | (k.bit15 ? 1u << 25 : 0);
    r.send({cmd | uint32_t(data.size())});
    r.put(0x10000, data);
    const uint32_t wordsPerMb = k.depth == 2 ? 192 : 128, outWords = 2 * wordsPerMb;
    if (k.outFirst) r.dma(MDEC_DMA_OUT, 0x40000, outWords, false);
    r.dma(MDEC_DMA_IN, 0x10000, uint32_t(data.size()), true);
    if (!k.outFirst) r.dma(MDEC_DMA_OUT, 0x40000, outWords, false);
    EXPECT_FALSE(r.busy(MDEC_DMA_IN)) << k.name;
    EXPECT_FALSE(r.busy(MDEC_DMA_OUT)) << k.name;
    for (int mb = 0; mb < 2; mb++) {
      for (int py = 0; py < 16; py++) {
        for (int px = 0; px < 16; px++) {
          int quadrant = (py / 8) * 2 + px / 8;
          int want[3];
          rgb_of(dc_pixel(ys[mb][quadrant], 1), dc_pixel(cbs[mb], 1), dc_pixel(crs[mb], 1), want);
          uint32_t base = 0x40000 + mb * wordsPerMb * 4;
          int got[3];
          if (k.depth == 2) {
            const uint8_t* p = &r.ram[base + (py * 16 + px) * 3];
            for (int c = 0; c < 3; c++) got[c] = int8_t(p[c] ^ (k.sign ? 0 : 0x80));
            for (int c = 0; c < 3; c++)
              ASSERT_LE(std::abs(got[c] - want[c]), 1) << k.name << " mb " << mb << " at " << px << "," << py;
          } else {
            uint16_t v;
            memcpy(&v, &r.ram[base + (py * 16 + px) * 2], 2);
            ASSERT_EQ(v >> 15, k.bit15 ? 1 : 0) << k.name;
            if (k.sign) v ^= 0x4210;
            for (int c = 0; c < 3; c++) {
              int five = (v >> (5 * c)) & 31, expect = std::min(31, (want[c] + 128 + 4) >> 3);
              ASSERT_LE(std::abs(five - expect), 1) << k.name << " mb " << mb << " at " << px << "," << py;
            }
          }
        }
      }
    }
  }
}

TEST(Mdec, YuvConversionRoundsAsMeasured) {
  // The 8-bit fixed point: 359, -88, -183 and 454 in 256ths (green's products lose their low 5
  // and 3 bits), rounded; then the sum wraps to 9 bits before it saturates to 8.
  const struct {
    int y, cb, cr, r, g, b;
  } cases[] = {{0, 0, 0, 0, 0, 0},
               {100, 0, 0, 100, 100, 100},
               {0, 0, 64, 90, -46, 0},
               {0, 64, 0, 0, -22, 114},
               {100, 0, 20, 127, 86, 100},
               {120, 100, 100, -128, 14, -128},
               {-128, -128, -128, 127, 8, 127}};
  for (const auto& k : cases) {
    int8_t rgb[3];
    mdec_yuv_rgb(k.y, k.cb, k.cr, rgb);
    EXPECT_EQ(rgb[0], k.r) << k.y << " " << k.cb << " " << k.cr;
    EXPECT_EQ(rgb[1], k.g) << k.y << " " << k.cb << " " << k.cr;
    EXPECT_EQ(rgb[2], k.b) << k.y << " " << k.cb << " " << k.cr;
  }
}

// A small generator of test values (the same on every run).
struct Lcg {
  uint32_t s;
  int in(int lo, int hi) {
    s = s * 1103515245 + 12345;
    return lo + int((s >> 8) % uint32_t(hi - lo + 1));
  }
};

TEST(Mdec, IdctOfBlocksOfEveryShapeMatchesTheProducts) {
  // The passes leave out pairs of rows and columns that hold only zeros: the shapes put values
  // in each of them, alone and together; the large values wrap the result at 9 bits.
  const struct {
    const char* name;
    bool (*holds)(int row, int col);
    int range;
  } shapes[] = {{"DC alone", [](int r, int c) { return r == 0 && c == 0; }, 4000},
                {"first two rows", [](int r, int) { return r < 2; }, 2000},
                {"first two columns", [](int, int c) { return c < 2; }, 2000},
                {"third and fourth rows", [](int r, int) { return r == 2 || r == 3; }, 2000},
                {"third and fourth columns", [](int, int c) { return c == 2 || c == 3; }, 2000},
                {"last coefficient alone", [](int r, int c) { return r == 7 && c == 7; }, 0x3FFF},
                {"bottom row", [](int r, int) { return r == 7; }, 3000},
                {"right column", [](int, int c) { return c == 7; }, 3000},
                {"a diagonal", [](int r, int c) { return r == c; }, 3000},
                {"every coefficient, small", [](int, int) { return true; }, 300},
                {"every coefficient, full range", [](int, int) { return true; }, 0x3FFF}};
  int16_t standard[64], random[64];
  Lcg g{5};
  for (int i = 0; i < 64; i++)
    standard[i] = int16_t(MDEC_STANDARD_SCALE[i]), random[i] = int16_t(g.in(-32768, 32767));
  for (const auto& k : shapes) {
    for (const int16_t* scale : {standard, random}) {
      for (int n = 0; n < 20; n++) {
        int16_t c[64];
        for (int i = 0; i < 64; i++)
          c[i] = int16_t(k.holds(i / 8, i % 8) ? std::clamp(g.in(-k.range, k.range), -0x4000, 0x3FFF) : 0);
        int8_t got[64];
        int want[64];
        mdec_idct(c, scale, got);
        mdec_ref_idct(c, scale, want);
        for (int i = 0; i < 64; i++)
          ASSERT_EQ(got[i], want[i]) << k.name << (scale == standard ? ", standard" : ", random")
                                     << " table, block " << n << ", pixel " << i;
      }
    }
  }
}

TEST(Mdec, ColourBlocksAreTheConversionOfEachPixel) {
  // Every Y block of a macroblock takes its quarter of the chroma, each sample for 2x2 pixels;
  // values over the whole range make the sums wrap and saturate.
  const struct {
    const char* name;
    uint32_t depth;
    bool sign, bit15;
  } cases[] = {{"24-bit", 2, false, false},
               {"24-bit signed", 2, true, false},
               {"15-bit", 3, false, false},
               {"15-bit signed with bit 15", 3, true, true},
               {"15-bit with bit 15", 3, false, true}};
  Lcg g{11};
  for (const auto& k : cases) {
    const uint32_t cmd = 0x20000000 | k.depth << 27 | (k.sign ? 1u << 26 : 0) | (k.bit15 ? 1u << 25 : 0);
    for (int n = 0; n < 8; n++) {
      int8_t y[64], cr[64], cb[64];
      const int range = n < 4 ? 128 : 60;
      for (int i = 0; i < 64; i++) {
        y[i] = int8_t(std::clamp(g.in(-range, range), -128, 127));
        cr[i] = int8_t(std::clamp(g.in(-range, range), -128, 127));
        cb[i] = int8_t(std::clamp(g.in(-range, range), -128, 127));
      }
      for (unsigned block = 0; block < 4; block++) {
        uint32_t words[48];
        ASSERT_EQ(mdec_encode(cmd, y, cr, cb, block, words), k.depth == 2 ? 48u : 32u) << k.name;
        uint8_t bytes[192];
        memcpy(bytes, words, sizeof bytes);
        for (int i = 0; i < 64; i++) {
          const int py = i / 8, px = i % 8, ci = ((block >> 1) * 8 + py) / 2 * 8 + (block & 1) * 4 + px / 2;
          int8_t rgb[3];
          mdec_yuv_rgb(y[i], cb[ci], cr[ci], rgb);
          if (k.depth == 2) {
            for (int c = 0; c < 3; c++)
              ASSERT_EQ(bytes[3 * i + c], uint8_t(rgb[c] ^ (k.sign ? 0 : 0x80)))
                  << k.name << " block " << block << " pixel " << i << " channel " << c;
          } else {
            unsigned want = 0;
            for (int c = 0; c < 3; c++) want |= std::min(31u, (uint8_t(rgb[c] ^ 0x80) + 4u) >> 3) << (5 * c);
            want ^= (k.sign ? 0x4210 : 0) | (k.bit15 ? 0x8000 : 0);
            ASSERT_EQ(bytes[2 * i] | bytes[2 * i + 1] << 8, int(want))
                << k.name << " block " << block << " pixel " << i;
          }
        }
      }
    }
  }
}

TEST(Mdec, HostileStreamsAndSizesEnd) {
  MdecRig r;
  r.setup(255);
  uint32_t x = 99;
  for (uint32_t i = 0; i < 0x10000; i++) {
    x = x * 1664525 + 1013904223;
    memcpy(&r.ram[0x20000 + 4 * i], &x, 4);
  }
  r.send({0x30000000});  // decode 65536 words, 24-bit
  // A huge input with no output taken: DMA0 stops with the FIFO and the output full.
  r.w32(MDEC_DMA_IN, 0x20000);
  r.w32(MDEC_DMA_IN + 4, 0xFFFF0000);
  r.w32(MDEC_DMA_IN + 8, 0x01000201);
  EXPECT_TRUE(r.busy(MDEC_DMA_IN));
  // Output of any size: the stream goes on until it or the transfer ends.
  r.w32(MDEC_DMA_OUT, 0x100000);
  r.w32(MDEC_DMA_OUT + 4, 0x0010);
  r.w32(MDEC_DMA_OUT + 8, 0x01000000);
  r.w32(MDEC_DMA_OUT + 8, 0x01000200);
  for (int i = 0; i < 100; i++) r.w32(MDEC_DATA_OFF, x * i), r.r32(MDEC_DATA_OFF);
  r.w32(MDEC_CTRL_OFF, MDEC_CTRL_RESET);
  EXPECT_EQ(r.r32(MDEC_CTRL_OFF), 0x80040000u);
}

}  // namespace
