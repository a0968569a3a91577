// The sound processor through its registers and DMA4 as programs drive it: read-back rules,
// sound RAM both ways, a voice playing ADPCM blocks against a reference decoder written from
// the documented format, envelopes, key off, ENDX, IRQ9, noise and the WAV file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "sim/board/wav.h"
#include "sim/hw/devices.h"
#include "sim/hw/spu/spu.h"
#include "sim/hw/spu/spu_chunk.h"
#include "sim/machine.h"
#include "tests/support/spu_reference.h"
#include "tests/support/spu_scenario.h"

namespace {

struct SpuRig {
  std::unique_ptr<Devices> d = std::make_unique<Devices>();
  std::vector<uint8_t> ram = std::vector<uint8_t>(RAM_SIZE);

  void w16(uint32_t off, uint16_t v) { dev_write(*d, ram.data(), off, v, 2); }
  void w32(uint32_t off, uint32_t v) { dev_write(*d, ram.data(), off, v, 4); }
  uint16_t r16(uint32_t off) { return uint16_t(dev_read(*d, off, 2)); }
  void samples(uint64_t n) { dev_advance(*d, n * SPU_SAMPLE_CYCLES); }
  int16_t left(uint64_t frame) const { return d->spu.out[(frame % SPU_OUT_FRAMES) * 2]; }
  int16_t right(uint64_t frame) const { return d->spu.out[(frame % SPU_OUT_FRAMES) * 2 + 1]; }
  uint32_t voice(unsigned n, uint32_t r) const { return SPU_BASE_OFF + 16 * n + r; }

  // Sound RAM from a byte address through the FIFO in manual write mode.
  void upload(uint32_t addr, const std::vector<uint8_t>& bytes) {
    w16(SPU_CNT_OFF, SPUCNT_ENABLE);
    w16(SPU_TSA_OFF, uint16_t(addr / 8));
    for (size_t i = 0; i < bytes.size(); i += 2) {
      w16(SPU_FIFO_OFF, uint16_t(bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0)));
      if ((i / 2) % 32 == 31 || i + 2 >= bytes.size()) {
        w16(SPU_CNT_OFF, SPUCNT_ENABLE | (1u << 4));  // manual write: the FIFO goes out
        w16(SPU_CNT_OFF, SPUCNT_ENABLE);
      }
    }
  }
  // DMA4 between console RAM at addr and sound RAM at the transfer address.
  void dma(uint32_t addr, uint32_t words, bool toSpu) {
    w16(SPU_CNT_OFF, SPUCNT_ENABLE | ((toSpu ? 2u : 3u) << 4));
    w32(DMA_BASE_OFF + 0x10 * DMA_SPU, addr);
    w32(DMA_BASE_OFF + 0x10 * DMA_SPU + 4, (words / 16) << 16 | 16);
    w32(DMA_BASE_OFF + 0x10 * DMA_SPU + 8, 0x01000200 | (toSpu ? 1 : 0));
    while (dma_in_flight(d->dma)) dev_advance(*d, std::max<uint64_t>(1, dev_next_event(*d)));
  }
  // A voice at full volume with the given envelope, keyed on; main volume at its largest.
  void play(unsigned n, uint32_t addr, uint16_t pitch, uint16_t adsr1, uint16_t adsr2) {
    w16(SPU_MAIN_VOL_OFF, 0x3FFF);
    w16(SPU_MAIN_VOL_OFF + 2, 0x3FFF);
    w16(voice(n, 0x0), 0x3FFF);
    w16(voice(n, 0x2), 0x3FFF);
    w16(voice(n, 0x4), pitch);
    w16(voice(n, 0x6), uint16_t(addr / 8));
    w16(voice(n, 0x8), adsr1);
    w16(voice(n, 0xA), adsr2);
    w16(SPU_CNT_OFF, SPUCNT_ENABLE | SPUCNT_UNMUTE);
    w16(n < 16 ? SPU_KON_OFF : SPU_KON_OFF + 2, uint16_t(1u << (n % 16)));
  }
};

std::vector<uint8_t> adpcm_block(unsigned shift, unsigned filter, unsigned flags, const int nibbles[28]) {
  return spu_ref_block(shift, filter, flags, nibbles);
}
const int* const RAMP = SPU_REF_RAMP;

TEST(Spu, GaussTableFourTapsSumToUnity) {
  // Each group of four taps sums to 7F80h within rounding: a check of the table's transcription.
  for (int i = 0; i < 256; i++) {
    int sum = SPU_GAUSS[i] + SPU_GAUSS[0xFF - i] + SPU_GAUSS[0x100 + i] + SPU_GAUSS[0x1FF - i];
    EXPECT_GE(sum, 0x7F7F) << i;
    EXPECT_LE(sum, 0x7F81) << i;
  }
  EXPECT_EQ(SPU_GAUSS[0], -1);
  EXPECT_EQ(SPU_GAUSS[0x1FF], 0x59B3);
}

TEST(Spu, RegistersReadBackAsTheHardwareGivesThem) {
  const struct {
    const char* name;
    uint32_t off;
    uint16_t write, read;
  } cases[] = {
      {"voice volume", SPU_BASE_OFF + 0x00, 0x1234, 0x1234},
      {"voice pitch", SPU_BASE_OFF + 0x14, 0x1000, 0x1000},
      {"ADSR2", SPU_BASE_OFF + 0x2A, 0xC0DE, 0xC0DE},
      {"repeat address keeps its 8-byte unit", SPU_BASE_OFF + 0x0E, 0x0203, 0x0203},
      {"ENVX written", SPU_BASE_OFF + 0x0C, 0x4000, 0x4000},
      {"key on reads the last value", SPU_KON_OFF + 2, 0x0000, 0x0000},
      {"ENDX is read-only", SPU_ENDX_OFF, 0xFFFF, 0x0000},
      {"SPUSTAT is read-only", SPU_STAT_OFF, 0xFFFF, 0x0000},
      {"transfer address", SPU_TSA_OFF, 0x0200, 0x0200},
      {"reverb register", SPU_REVERB_OFF + 0x3E, 0x8000, 0x8000},
      {"transfer control", SPU_TCTRL_OFF, 0x0004, 0x0004},
      {"unused area keeps what it gets", 0xE60, 0xBEEF, 0xBEEF},
  };
  for (const auto& k : cases) {
    SpuRig r;
    r.w16(k.off, k.write);
    EXPECT_EQ(r.r16(k.off), k.read) << k.name;
  }
}

TEST(Spu, StatusMirrorsTheModeAndRequestsDma) {
  const struct {
    uint16_t cnt, stat;
  } cases[] = {
      {0x8000, 0x0000},
      {0xC001, 0x0001},
      {0x8010, 0x0010},                    // manual write
      {0x8020, 0x0020 | 0x0080 | 0x0100},  // DMA write: request, write request
      {0x8030, 0x0030 | 0x0080 | 0x0200},  // DMA read: request, read request
      {0x803F, 0x003F | 0x0080 | 0x0200},
  };
  for (const auto& k : cases) {
    SpuRig r;
    r.w16(SPU_CNT_OFF, k.cnt);
    EXPECT_EQ(r.r16(SPU_STAT_OFF), k.stat) << std::hex << k.cnt;
    EXPECT_EQ(r.r16(SPU_CNT_OFF), k.cnt);
  }
}

TEST(Spu, BusWidths) {
  SpuRig r;
  dev_write(*r.d, r.ram.data(), SPU_BASE_OFF + 4, 0x11223344, 4);  // pitch and start address
  EXPECT_EQ(r.r16(SPU_BASE_OFF + 4), 0x3344);
  EXPECT_EQ(r.r16(SPU_BASE_OFF + 6), 0x1122);
  EXPECT_EQ(dev_read(*r.d, SPU_BASE_OFF + 4, 4), 0x11223344u);
  EXPECT_EQ(dev_read(*r.d, SPU_BASE_OFF + 7, 1), 0x11u);
  dev_write(*r.d, r.ram.data(), SPU_BASE_OFF + 4, 0xABCD, 1);  // even byte: the whole halfword
  EXPECT_EQ(r.r16(SPU_BASE_OFF + 4), 0xABCD);
  dev_write(*r.d, r.ram.data(), SPU_BASE_OFF + 5, 0x77, 1);  // odd byte: dropped
  EXPECT_EQ(r.r16(SPU_BASE_OFF + 4), 0xABCD);
}

TEST(Spu, SoundRamByFifoAndDmaBothWays) {
  SpuRig r;
  std::vector<uint8_t> bytes(200);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7 + 1);
  r.upload(0x1008, bytes);
  EXPECT_EQ(0, memcmp(r.d->spu.ram.data() + 0x1008, bytes.data(), bytes.size()));

  // Sound RAM to console RAM and back to another place, by DMA4.
  r.w16(SPU_TSA_OFF, 0x1008 / 8);
  r.dma(0x10000, 64, false);
  EXPECT_EQ(0, memcmp(r.ram.data() + 0x10000, bytes.data(), bytes.size()));
  EXPECT_EQ(r.d->dma.ch[DMA_SPU].chcr & CHCR_BUSY, 0u);
  for (uint32_t i = 0; i < 256; i++) r.ram[0x20000 + i] = uint8_t(0xFF - i);
  r.w16(SPU_TSA_OFF, 0x7FFF0 / 8);  // wraps at the end of sound RAM
  r.dma(0x20000, 64, true);
  EXPECT_EQ(r.d->spu.ram[0x7FFF0], 0xFF);
  EXPECT_EQ(r.d->spu.ram[0x00000], uint8_t(0xFF - 16));
  r.w16(SPU_TSA_OFF, 0x7FFF0 / 8);
  r.dma(0x30000, 64, false);
  EXPECT_EQ(0, memcmp(r.ram.data() + 0x30000, r.ram.data() + 0x20000, 256));
}

// The transfer control register's types, as the hardware documentation tabulates them: eight
// halfwords 1..8 through the FIFO and by DMA4, and what sound RAM holds after each.
TEST(Spu, TransferTypesShapeWhatReachesSoundRam) {
  const struct {
    uint16_t tctrl;
    uint16_t want[8];
  } cases[] = {
      {0x0004, {1, 2, 3, 4, 5, 6, 7, 8}},  // normal
      {0x0006, {1, 1, 3, 3, 5, 5, 7, 7}},  // rep2
      {0x0008, {1, 1, 1, 1, 5, 5, 5, 5}},  // rep4
      {0x000A, {8, 8, 8, 8, 8, 8, 8, 8}},  // rep8
      {0x0000, {8, 8, 8, 8, 8, 8, 8, 8}},  // fill, as 2, C and E
      {0x000C, {8, 8, 8, 8, 8, 8, 8, 8}},
  };
  for (const auto& k : cases) {
    for (bool byDma : {false, true}) {
      SpuRig r;
      r.w16(SPU_TCTRL_OFF, k.tctrl);
      r.w16(SPU_CNT_OFF, SPUCNT_ENABLE);
      r.w16(SPU_TSA_OFF, 0x2000 / 8);
      if (byDma) {
        for (uint32_t i = 0; i < 4; i++) {
          uint32_t w = (2 * i + 1) | (2 * i + 2) << 16;
          std::memcpy(r.ram.data() + 0x8000 + 4 * i, &w, 4);
        }
        r.w16(SPU_CNT_OFF, SPUCNT_ENABLE | (2u << 4));
        r.w32(DMA_BASE_OFF + 0x10 * DMA_SPU, 0x8000);
        r.w32(DMA_BASE_OFF + 0x10 * DMA_SPU + 4, 1 << 16 | 4);
        r.w32(DMA_BASE_OFF + 0x10 * DMA_SPU + 8, 0x01000201);
      } else {
        for (uint16_t v = 1; v <= 8; v++) r.w16(SPU_FIFO_OFF, v);
        r.w16(SPU_CNT_OFF, SPUCNT_ENABLE | (1u << 4));
      }
      for (int i = 0; i < 8; i++) {
        uint16_t got = uint16_t(r.d->spu.ram[0x2000 + 2 * i] | r.d->spu.ram[0x2001 + 2 * i] << 8);
        EXPECT_EQ(got, k.want[i]) << "type " << std::hex << k.tctrl << (byDma ? " by DMA" : " by FIFO")
                                  << ", halfword " << i;
      }
    }
  }
  // Reads in rep2 take each even halfword twice.
  SpuRig r;
  for (int i = 0; i < 8; i++) r.d->spu.ram[0x3000 + 2 * i] = uint8_t(i + 1);
  r.w16(SPU_TCTRL_OFF, 0x0006);
  r.w16(SPU_TSA_OFF, 0x3000 / 8);
  r.w16(SPU_CNT_OFF, SPUCNT_ENABLE | (3u << 4));
  r.w32(DMA_BASE_OFF + 0x10 * DMA_SPU, 0x9000);
  r.w32(DMA_BASE_OFF + 0x10 * DMA_SPU + 4, 1 << 16 | 4);
  r.w32(DMA_BASE_OFF + 0x10 * DMA_SPU + 8, 0x01000200);
  const uint8_t want[8] = {1, 1, 3, 3, 5, 5, 7, 7};
  for (int i = 0; i < 8; i++) EXPECT_EQ(r.ram[0x9000 + 2 * i], want[i]) << "halfword " << i;
}

TEST(Spu, VoicePlaysAdpcmAsDocumented) {
  const struct {
    const char* name;
    unsigned shift, filter;
  } cases[] = {{"filter 0", 12, 0}, {"filter 1", 8, 1},  {"filter 2", 9, 2},
               {"filter 3", 10, 3}, {"filter 4", 11, 4}, {"shift 0 saturates", 0, 2}};
  for (const auto& k : cases) {
    SpuRig r;
    std::vector<uint8_t> data = adpcm_block(k.shift, k.filter, 0, RAMP);
    std::vector<uint8_t> end = adpcm_block(k.shift, k.filter, 3 | 4, RAMP);  // loops on itself
    data.insert(data.end(), end.begin(), end.end());
    r.upload(0x1000, data);
    std::vector<int> s = spu_ref_decode(data);
    // Linear attack +7 << 11 a sample: levels 0, 3800h, 7000h, then 7FFFh. The slowest decay
    // (a step every 16 samples) meets the sustain level 0Fh (8000h) before its first step, and
    // a sustain rate of 7Fh never steps: 7FFFh stays.
    r.play(0, 0x1000, 0x1000, 0x00FF, 0x1FC0);
    uint64_t first = r.d->spu.frames;
    r.samples(56);
    for (size_t i = 0; i < 56; i++) {
      int v = spu_ref_output(s, i);
      ASSERT_EQ(r.left(first + i), v) << k.name << " sample " << i;
      ASSERT_EQ(r.right(first + i), v) << k.name << " sample " << i;
    }
  }
}

TEST(Spu, EndxAndLoopFlags) {
  SpuRig r;
  int silent[28] = {};
  std::vector<uint8_t> data = adpcm_block(0, 0, 0, silent);
  std::vector<uint8_t> b1 = adpcm_block(0, 0, 1, silent);  // end without repeat: mute
  std::vector<uint8_t> b2 = adpcm_block(0, 0, 4, silent);  // loop start
  std::vector<uint8_t> b3 = adpcm_block(0, 0, 3, silent);  // end and repeat
  for (auto* b : {&b1, &b2, &b3}) data.insert(data.end(), b->begin(), b->end());
  r.upload(0x2000, data);
  // Voice 1 one-shot over blocks 0-1, voice 17 looping over blocks 2-3.
  r.play(1, 0x2000, 0x1000, 0x00FF, 0x1FC0);
  r.play(17, 0x2020, 0x1000, 0x00FF, 0x1FC0);
  r.samples(27);
  EXPECT_EQ(r.r16(SPU_ENDX_OFF), 0);
  r.samples(29);  // 56 samples: two blocks at pitch 1000h
  EXPECT_EQ(r.r16(SPU_ENDX_OFF), 0x0002) << "voice 1 passed its end block";
  EXPECT_EQ(r.r16(r.voice(1, 0xC)), 0) << "end without repeat mutes";
  EXPECT_EQ(r.r16(SPU_ENDX_OFF + 2), 0x0002) << "voice 17 looped";
  EXPECT_EQ(r.r16(r.voice(17, 0xE)), 0x2020 / 8) << "loop start sets the repeat address";
  EXPECT_GT(r.r16(r.voice(17, 0xC)), 0x7000) << "a loop plays on";
  r.w16(SPU_KON_OFF + 2, 0x0002);
  EXPECT_EQ(r.r16(SPU_ENDX_OFF + 2), 0) << "key on clears ENDX";
}

TEST(Spu, EnvelopeShapes) {
  const struct {
    const char* name;
    uint16_t adsr1, adsr2;
    uint64_t at;  // samples after key on
    int16_t level;
    uint16_t pitch = 0x1000;
  } cases[] = {
      // Linear attack, shift 12 step 0: +7 every second sample.
      {"slow linear attack", 0x3000 | 0x000F, 0x1FC0, 100, 7 * 50},
      // Shift 10 step 3: +4 << 1 each sample.
      {"linear attack", 0x2B00 | 0x000F, 0x1FC0, 100, 8 * 100},
      // Exponential attack above 6000h: shift 0 steps 3800h, at 7000h a quarter of it.
      {"exponential attack", 0x8000 | 0x000F, 0x1FC0, 2, 0x7000},
      {"exponential attack slows", 0x8000 | 0x000F, 0x1FC0, 3, 0x7E00},
      // Decay shift 0 from 7FFFh: level + (-8 << 11) * level >> 15, to sustain level 1 (1000h).
      {"decay halves", 0x0000 | 0x0001, 0x1FC0, 4, 16383},
      {"decay stops at sustain", 0x0000 | 0x0001, 0x1FC0, 40, 0x0FFF},
      // Shift 13 step 0: +7 every fourth sample, over a block end every seventh sample.
      {"slow attack over block ends", 0x3400 | 0x000F, 0x1FC0, 400, 7 * 100, 0x4000},
  };
  for (const auto& k : cases) {
    SpuRig r;
    int silent[28] = {};
    r.upload(0x1000, adpcm_block(0, 0, 7, silent));
    r.play(0, 0x1000, k.pitch, k.adsr1, k.adsr2);
    r.samples(k.at);
    EXPECT_EQ(int16_t(r.r16(r.voice(0, 0xC))), k.level) << k.name;
  }
}

TEST(Spu, KeyOffReleasesToSilence) {
  SpuRig r;
  int silent[28] = {};
  r.upload(0x1000, adpcm_block(0, 0, 7, silent));
  // Full level at once, then linear release shift 11 (-8 a sample).
  r.play(2, 0x1000, 0x1000, 0x00FF, 0x1FC0 | 11);
  r.samples(10);
  EXPECT_EQ(r.r16(r.voice(2, 0xC)), 0x7FFF);
  r.w16(SPU_KOFF_OFF, 1u << 2);
  r.samples(100);
  EXPECT_EQ(r.r16(r.voice(2, 0xC)), 0x7FFF - 8 * 100);
  r.samples(0x7FFF / 8);
  EXPECT_EQ(r.r16(r.voice(2, 0xC)), 0);
  EXPECT_EQ(r.d->spu.voice[2].phase, AdsrPhase::Off);
}

TEST(Spu, IrqAtAnAddress) {
  SpuRig r;
  int silent[28] = {};
  std::vector<uint8_t> data = adpcm_block(0, 0, 0, silent);
  std::vector<uint8_t> b = adpcm_block(0, 0, 7, silent);
  data.insert(data.end(), b.begin(), b.end());
  r.upload(0x3000, data);
  r.w16(SPU_IRQA_OFF, 0x3010 / 8);
  r.play(0, 0x3000, 0x1000, 0x000F, 0x1FC0);
  r.w16(SPU_CNT_OFF, SPUCNT_ENABLE | SPUCNT_UNMUTE | SPUCNT_IRQ_ENABLE);
  EXPECT_EQ(spu_next_event(r.d->spu), SPU_SAMPLE_CYCLES) << "armed: one sample at a time";
  r.samples(28);
  EXPECT_EQ(r.d->irq.stat & (1u << IRQ_SPU), 0u);
  r.samples(1);
  EXPECT_NE(r.d->irq.stat & (1u << IRQ_SPU), 0u) << "the voice read the second block";
  EXPECT_NE(r.r16(SPU_STAT_OFF) & SPUSTAT_IRQ, 0);
  r.w16(SPU_CNT_OFF, SPUCNT_ENABLE | SPUCNT_UNMUTE);  // acknowledge
  EXPECT_EQ(r.r16(SPU_STAT_OFF) & SPUSTAT_IRQ, 0);
  // A transfer over the address raises it too.
  r.d->irq.stat = 0;
  r.w16(SPU_CNT_OFF, SPUCNT_ENABLE | SPUCNT_IRQ_ENABLE);
  r.w16(SPU_TSA_OFF, 0x3010 / 8);
  r.w16(SPU_FIFO_OFF, 0);
  r.w16(SPU_CNT_OFF, SPUCNT_ENABLE | SPUCNT_IRQ_ENABLE | (1u << 4));
  EXPECT_NE(r.d->irq.stat & (1u << IRQ_SPU), 0u);
}

TEST(Spu, NoiseCaptureAndCdSilence) {
  SpuRig r;
  int silent[28] = {};
  r.upload(0x1000, adpcm_block(0, 0, 7, silent));
  r.w16(SPU_NON_OFF, 0x0008);  // voice 3 plays noise
  r.play(3, 0x1000, 0x1000, 0x000F, 0x1FC0);
  r.w16(SPU_CNT_OFF, SPUCNT_ENABLE | SPUCNT_UNMUTE | (15u << 10) | (3u << 8));  // fastest noise
  uint64_t first = r.d->spu.frames;
  r.samples(200);
  int changes = 0;
  for (uint64_t i = first + 5; i < first + 200; i++) changes += r.left(i) != r.left(i - 1);
  EXPECT_GT(changes, 150) << "the noise changes at nearly every sample";
  // Voice 3's samples land in its capture buffer at C00h; the CD buffers hold silence.
  int nonzero = 0;
  for (uint32_t a = 0xC00; a < 0x1000; a += 2) nonzero += r.d->spu.ram[a] | r.d->spu.ram[a + 1];
  EXPECT_GT(nonzero, 0);
  for (uint32_t a = 0; a < 0x800; a++) ASSERT_EQ(r.d->spu.ram[a], 0) << a;
}

TEST(Spu, HostileRegistersNeverHang) {
  SpuRig r;
  uint32_t x = 12345;
  for (int i = 0; i < 20000; i++) {
    x = x * 1103515245 + 12345;
    uint32_t off = SPU_BASE_OFF + ((x >> 8) % 0x400);
    r.w16(off & ~1u, uint16_t(x >> 16));
    if (i % 64 == 0) r.samples(3);
  }
  for (unsigned n = 0; n < SPU_VOICES; n++) r.w16(r.voice(n, 4), 0xFFFF);
  r.w16(SPU_KON_OFF, 0xFFFF);
  r.w16(SPU_KON_OFF + 2, 0xFF);
  r.w16(SPU_CNT_OFF, 0xFFFF);
  r.samples(5000);
  SUCCEED();
}

TEST(Spu, SplittingTheTimeBetweenAccessesChangesNothing) {
  // The hardware makes one sample at a time; the SPU here makes a run of them at each access.
  // The same workout, brought forward once per access and once a sample at a time, must give the
  // same samples, reads, interrupts, sound RAM and state.
  // Every seed once with the AVX2 paths where the processor has them and once with SSE2 alone.
  const bool avx2 = spu_allow_avx2(true);
  for (uint32_t seed = 1; seed <= 6; seed++) {
    spu_allow_avx2(seed % 2 == 0);
    SpuCdSource cd;
    SpuWorkout whole(seed), single(seed);
    whole.advance = [&](Spu& s, Irq& q, uint64_t c) { spu_advance(s, q, c, cd); };
    single.advance = [&](Spu& s, Irq& q, uint64_t c) {
      for (; c > SPU_SAMPLE_CYCLES; c -= SPU_SAMPLE_CYCLES) spu_advance(s, q, SPU_SAMPLE_CYCLES, cd);
      spu_advance(s, q, c, cd);
    };
    EXPECT_EQ(whole.run(300), single.run(300)) << "seed " << seed;
    EXPECT_GT(whole.spu->frames, 50000u) << "seed " << seed;
    EXPECT_EQ(0, memcmp(whole.spu.get(), single.spu.get(), sizeof(Spu))) << "seed " << seed;
  }
  spu_allow_avx2(avx2);
}

TEST(Spu, WavFileIsWholeAtEveryStep) {
  char dir[] = "/tmp/vekspuXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/out.wav";
  SpuRig r;
  r.upload(0x1000, adpcm_block(12, 0, 7, RAMP));
  r.play(0, 0x1000, 0x1000, 0x000F, 0x1FC0);
  WavOut w;
  std::string err;
  ASSERT_TRUE(wav_open(w, path, err)) << err;
  auto file = [&] {
    FILE* f = fopen(path.c_str(), "rb");
    std::vector<uint8_t> b(1 << 20);
    b.resize(fread(b.data(), 1, b.size(), f));
    fclose(f);
    return b;
  };
  auto le32 = [](const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
  };
  uint64_t start = r.d->spu.frames;
  w.taken = start;
  for (int step = 1; step <= 3; step++) {
    r.samples(1000);
    wav_take(w, r.d->spu);
    std::vector<uint8_t> b = file();
    ASSERT_EQ(b.size(), 44u + 4000u * step);
    EXPECT_EQ(0, memcmp(b.data(), "RIFF", 4));
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    EXPECT_EQ(0, memcmp(b.data() + 8, "WAVEfmt ", 8));
    EXPECT_EQ(le32(b, 24), 44100u);
    EXPECT_EQ(le32(b, 40), b.size() - 44);
    int16_t l = int16_t(b[44 + 400 * 4] | b[44 + 400 * 4 + 1] << 8);
    EXPECT_EQ(l, r.left(start + 400));
  }
  EXPECT_TRUE(wav_close(w, r.d->spu));
  EXPECT_EQ(file().size(), 44u + 12000u);
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
