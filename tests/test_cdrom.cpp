// The CD-ROM drive through its registers and the device clock, as a program drives it: command
// answers and errors, GetID for each kind of disc, the track list, reads at both speeds through
// the data FIFO and DMA3, seeks, the lid, and the audio the SPU pulls.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

#include "sim/hw/cdrom/disc.h"
#include "sim/hw/devices.h"
#include "tests/support/iso_writer.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint32_t IDX = 0x800, R1 = 0x801, R2 = 0x802, R3 = 0x803;
constexpr uint64_t HZ = 33868800;

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A file whose bytes say where they are: byte i of sector s is (s * 7 + i) & 0xFF.
std::vector<uint8_t> numbered(size_t sectors) {
  std::vector<uint8_t> v(sectors * 2048);
  for (size_t i = 0; i < v.size(); i++) v[i] = uint8_t((i / 2048) * 7 + i % 2048);
  return v;
}

struct Answer {
  int irq = 0;
  std::vector<uint8_t> bytes;
  uint64_t after = 0;  // cycles from the wait's start
};

struct Rig {
  TempDir dir{"vek-cdrom-"};
  std::unique_ptr<Devices> d = std::make_unique<Devices>();
  std::shared_ptr<const Disc> disc;
  std::vector<uint8_t> ram = std::vector<uint8_t>(2 * 1024 * 1024);

  explicit Rig(const std::string& image = "iso") {
    if (image == "iso") {
      write_file(dir / "a.iso", iso_build({{"DATA.BIN", numbered(40)}}));
      open(dir / "a.iso");
    } else if (image == "cue") {
      write_file(dir / "d.iso", iso_build({{"DATA.BIN", numbered(40)}}));
      std::vector<uint8_t> audio(2352 * 150);
      for (size_t f = 0; f < audio.size() / 4; f++) audio[4 * f] = uint8_t(f);  // left = frame, right = 0
      write_file(dir / "t2.bin", audio);
      write_file(dir / "t3.bin", audio);
      std::ofstream(dir / "g.cue")
          << "FILE \"d.iso\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
             "FILE \"t2.bin\" BINARY\nTRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n"
             "FILE \"t3.bin\" BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n";
      open(dir / "g.cue");
    } else if (image == "audio") {
      write_file(dir / "m.bin", std::vector<uint8_t>(2352 * 75, 1));
      std::ofstream(dir / "m.cue") << "FILE m.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
      open(dir / "m.cue");
    }
    dev_reset(*d, false, disc_id(disc));
    w(IDX, 1);
    w(R2, 0x1F);  // every interrupt enabled
    w(IDX, 0);
  }
  void open(const std::string& path) {
    std::string err;
    disc = disc_open(path, &err);
    ASSERT_TRUE(disc) << err;
  }
  void w(uint32_t off, uint8_t v) { dev_write(*d, ram.data(), off, v, 1); }
  uint8_t r(uint32_t off) { return uint8_t(dev_read(*d, off, 1)); }
  void send(uint8_t cmd, std::vector<uint8_t> params = {}) {
    w(IDX, 0);
    for (uint8_t p : params) w(R2, p);
    w(R1, cmd);
  }
  // Runs the clock until the drive raises an interrupt (at most `limit` cycles), takes the
  // response and acknowledges it.
  Answer wait(uint64_t limit = 4 * HZ) {
    Answer a;
    while (!(d->cdrom.iflag & 7) && a.after < limit) {
      uint64_t step = std::min(dev_next_event(*d), limit - a.after);
      dev_advance(*d, step);
      a.after += step;
    }
    w(IDX, 1);
    a.irq = r(R3) & 7;
    while (r(IDX) & 0x20) a.bytes.push_back(r(R1));
    w(R3, 0x1F);
    w(IDX, 0);
    return a;
  }
  Answer command(uint8_t cmd, std::vector<uint8_t> params = {}) {
    send(cmd, params);
    return wait();
  }
  void run(uint64_t cycles) { dev_advance(*d, cycles); }
};

using B = std::vector<uint8_t>;

TEST(Cdrom, CommandsAnswerAndErrors) {
  Rig g;
  const struct {
    const char* name;
    uint8_t cmd;
    B params;
    int irq;
    B bytes;
  } cases[] = {
      {"GetStat", 0x01, {}, 3, {0x02}},
      {"GetStat with a parameter", 0x01, {1}, 5, {0x03, 0x20}},
      {"unknown command", 0x50, {}, 5, {0x03, 0x40}},
      {"Test 20h", 0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}},
      {"Test region", 0x19, {0x22}, 3, {'f', 'o', 'r', ' ', 'U', '/', 'C'}},
      {"Test unknown", 0x19, {0x7F}, 5, {0x03, 0x10}},
      {"Setloc", 0x02, {0x00, 0x02, 0x10}, 3, {0x02}},
      {"Setloc not BCD", 0x02, {0x00, 0x0A, 0x00}, 5, {0x03, 0x10}},
      {"Setloc seconds", 0x02, {0x00, 0x60, 0x00}, 5, {0x03, 0x10}},
      {"Setloc short", 0x02, {0x00, 0x02}, 5, {0x03, 0x20}},
      {"Setmode", 0x0E, {0xA0}, 3, {0x02}},
      {"Setfilter", 0x0D, {1, 2}, 3, {0x02}},
      {"Getparam", 0x0F, {}, 3, {0x02, 0xA0, 0x00, 0x01, 0x02}},
      {"GetlocL before a read", 0x10, {}, 5, {0x03, 0x80}},
      {"GetTN", 0x13, {}, 3, {0x02, 0x01, 0x01}},
      {"GetTD 1", 0x14, {0x01}, 3, {0x02, 0x00, 0x02}},
      {"GetTD lead-out", 0x14, {0x00}, 3, {0x02, 0x00, 0x02}},
      {"GetTD 2", 0x14, {0x02}, 5, {0x03, 0x10}},
      {"MotorOn spinning", 0x07, {}, 5, {0x03, 0x20}},
      {"SetSession 0", 0x12, {0x00}, 5, {0x03, 0x10}},
  };
  for (const auto& k : cases) {
    Answer a = g.command(k.cmd, k.params);
    EXPECT_EQ(a.irq, k.irq) << k.name;
    EXPECT_EQ(a.bytes, k.bytes) << k.name;
  }
}

TEST(Cdrom, GetIdForEachDisc) {
  const struct {
    const char* image;
    int irq;
    B bytes;
  } cases[] = {
      {"iso", 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}},
      {"none", 5, {0x08, 0x40, 0, 0, 0, 0, 0, 0}},
      {"audio", 5, {0x0A, 0x90, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& k : cases) {
    Rig g(k.image);
    Answer first = g.command(0x1A);
    EXPECT_EQ(first.irq, 3) << k.image;
    Answer second = g.wait();
    EXPECT_EQ(second.irq, k.irq) << k.image;
    EXPECT_EQ(second.bytes, k.bytes) << k.image;
  }
}

TEST(Cdrom, EmptyDriveRefusesDiscCommands) {
  Rig g("none");
  EXPECT_EQ(g.command(0x01).bytes, B{0x00});
  for (uint8_t cmd : {0x06, 0x13, 0x15, 0x03}) {
    Answer a = g.command(cmd);
    EXPECT_EQ(a.irq, 5) << int(cmd);
    EXPECT_EQ(a.bytes, (B{0x09, 0x08})) << int(cmd);
  }
}

TEST(Cdrom, TrackListOfACue) {
  Rig g("cue");
  EXPECT_EQ(g.command(0x13).bytes, (B{0x02, 0x01, 0x03}));
  // Track 1: 40 + 20 sectors of ISO from 00:02:00; track 2 after two seconds of pregap;
  // track 3 150 sectors (two seconds) after it; the lead-out two seconds later.
  uint32_t t1 = 150, n = uint32_t(g.disc->layout().tracks[0].end - 150);
  uint32_t t2 = t1 + n + 150, t3 = t2 + 150, out = t3 + 150;
  for (auto [track, at] : {std::pair{1u, t1}, {2u, t2}, {3u, t3}, {0u, out}}) {
    Msf m = msf_of(at);
    EXPECT_EQ(g.command(0x14, {bcd(track)}).bytes, (B{0x02, bcd(m.m), bcd(m.s)})) << "track " << track;
  }
}

TEST(Cdrom, ReadsAtEitherSpeedThroughTheFifo) {
  for (bool fast : {false, true}) {
    Rig g;
    g.command(0x0E, {uint8_t(fast ? 0x80 : 0x00)});
    g.command(0x02, {0x00, 0x02, 0x16});  // the volume descriptor
    EXPECT_EQ(g.command(0x06).bytes, B{0x02});
    Answer first = g.wait();
    ASSERT_EQ(first.irq, 1);
    EXPECT_EQ(first.bytes, B{0x22});
    g.w(R3, 0x80);
    uint8_t pvd[8];
    for (uint8_t& b : pvd) b = g.r(R2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pvd + 1), 5), "CD001");
    Answer next = g.wait();
    ASSERT_EQ(next.irq, 1);
    EXPECT_EQ(next.after, HZ / (fast ? 150 : 75)) << (fast ? "double speed" : "single speed");
    g.command(0x09);
    EXPECT_EQ(g.wait().irq, 2) << "Pause's second response";
  }
}

TEST(Cdrom, SectorSizesAndDma) {
  Rig g;
  g.command(0x0E, {0xA0});   // double speed, 0x924 bytes
  uint32_t file = 150 + 21;  // DATA.BIN: after the descriptors, the path tables and the root
  Msf m = msf_of(file + 3);
  g.command(0x02, {bcd(m.m), bcd(m.s), bcd(m.f)});
  g.command(0x06);
  ASSERT_EQ(g.wait().irq, 1);
  g.w(R3, 0x80);
  // DMA3 takes the FIFO: 0x924 bytes from the header on.
  auto dw = [&](uint32_t off, uint32_t v) { dev_write(*g.d, g.ram.data(), off, v, 4); };
  dw(0x0F0, 0x0FFFFFFF);
  dw(0x0B0, 0x1000);
  dw(0x0B4, 0x00010000 | (0x924 / 4));
  dw(0x0B8, 0x11000000);
  // 0x249 words at 24 cycles each (the drive's bus with the kernel's delay register) and the
  // bus's hand-over: busy until then.
  const uint64_t time = 0x924 / 4 * 24 + DMA_GRANT_CYCLES;
  dev_advance(*g.d, time - 1);
  EXPECT_NE(dev_read(*g.d, 0x0B8, 4) & (1u << 24), 0u);
  dev_advance(*g.d, 1);
  EXPECT_EQ(dev_read(*g.d, 0x0B8, 4) & (1u << 24), 0u);
  const uint8_t header[8] = {bcd(m.m), bcd(m.s), bcd(m.f), 2, 0, 0, 0x08, 0};
  EXPECT_EQ(B(g.ram.begin() + 0x1000, g.ram.begin() + 0x1008), B(header, header + 8));
  std::vector<uint8_t> want = numbered(40);
  EXPECT_EQ(B(g.ram.begin() + 0x1000 + 12, g.ram.begin() + 0x1000 + 12 + 2048),
            B(want.begin() + 3 * 2048, want.begin() + 4 * 2048));
  EXPECT_EQ(g.r(IDX) & 0x40, 0) << "the FIFO is empty";
  Answer loc = g.command(0x10);
  EXPECT_EQ(B(loc.bytes.begin(), loc.bytes.begin() + 4), B(header, header + 4)) << "GetlocL";
  // 0x800 bytes: the user data alone.
  g.command(0x09);
  g.wait();
  g.command(0x0E, {0x80});
  g.command(0x02, {bcd(m.m), bcd(m.s), bcd(m.f)});
  g.command(0x06);
  ASSERT_EQ(g.wait().irq, 1);
  g.w(R3, 0x80);
  dw(0x0B4, 0x00010000 | (0x800 / 4));
  dw(0x0B8, 0x11000000);
  EXPECT_EQ(B(g.ram.begin() + 0x1000, g.ram.begin() + 0x1800),
            B(want.begin() + 3 * 2048, want.begin() + 4 * 2048));
}

TEST(Cdrom, SeeksTakeLongerFarther) {
  Rig g("cue");
  g.command(0x02, {0x00, 0x02, 0x01});
  g.command(0x15);
  Answer near = g.wait();
  EXPECT_EQ(near.irq, 2);
  Msf far = msf_of(g.disc->layout().leadOut - 1);
  g.command(0x02, {bcd(far.m), bcd(far.s), bcd(far.f)});
  g.command(0x15);
  Answer farA = g.wait();
  EXPECT_EQ(farA.irq, 2);
  EXPECT_GT(farA.after, near.after);
  // Past the lead-out: a seek error.
  Msf out = msf_of(g.disc->layout().leadOut + 10);
  g.command(0x02, {bcd(out.m), bcd(out.s), bcd(out.f)});
  g.command(0x15);
  Answer bad = g.wait();
  EXPECT_EQ(bad.irq, 5);
  ASSERT_EQ(bad.bytes.size(), 2u);
  EXPECT_EQ(bad.bytes[1], 0x04);
  EXPECT_TRUE(bad.bytes[0] & 0x04);
}

TEST(Cdrom, ReadingPastTheEndStopsWithAnError) {
  Rig g;
  g.command(0x0E, {0x80});
  Msf m = msf_of(g.disc->layout().leadOut - 2);
  g.command(0x02, {bcd(m.m), bcd(m.s), bcd(m.f)});
  g.command(0x06);
  EXPECT_EQ(g.wait().irq, 1);
  EXPECT_EQ(g.wait().irq, 1);
  Answer end = g.wait();
  EXPECT_EQ(end.irq, 5);
  EXPECT_EQ(g.command(0x01).bytes, B{0x02}) << "reading stopped";
}

TEST(Cdrom, LidOpensAndClosesOnAnotherDisc) {
  Rig g;
  g.command(0x06);
  EXPECT_EQ(g.wait().irq, 1);
  cdrom_swap_disc(g.d->cdrom, g.d->irq, 0);
  Answer cut = g.wait(1000);
  EXPECT_EQ(cut.irq, 5) << "the read was cut off";
  EXPECT_EQ(g.command(0x01).bytes, B{0x10}) << "open";
  EXPECT_EQ(g.command(0x1A).bytes, (B{0x11, 0x80})) << "GetID with the lid open";
  g.run(HZ);
  EXPECT_EQ(g.command(0x01).bytes, B{0x10}) << "closed: shell bit once more";
  EXPECT_EQ(g.command(0x01).bytes, B{0x00}) << "no disc, no motor";
}

TEST(Cdrom, PlaysAudioTracksToTheSpu) {
  Rig g("cue");
  g.command(0x03, {0x02});
  int16_t s[2];
  g.run(HZ / 10);  // the seek, and a few sectors
  EXPECT_EQ(g.command(0x01).bytes, B{0x82}) << "playing";
  Answer p = g.command(0x11);
  ASSERT_EQ(p.bytes.size(), 8u);
  EXPECT_EQ(p.bytes[0], 0x02) << "track 2";
  EXPECT_EQ(p.bytes[1], 0x01) << "index 1";
  // Frame i of the track: left = i & 0xFF, right = 0. The SPU takes them as fast as they come:
  // the drive runs alone to its next sector.
  cdrom_advance(g.d->cdrom, g.d->irq, cdrom_next_event(g.d->cdrom));
  ASSERT_GE(g.d->cdrom.audio.count, 588u);
  cdrom_audio_pull(g.d->cdrom, s);
  const int f = s[0];
  cdrom_audio_pull(g.d->cdrom, s);
  EXPECT_EQ(s[0], (f + 1) % 256);
  EXPECT_EQ(s[1], 0);
  // The volume matrix: left to right at half, left to left off.
  g.w(IDX, 2);
  g.w(R2, 0x00);
  g.w(R3, 0x40);
  g.w(IDX, 3);
  g.w(R3, 0x20);
  g.w(IDX, 0);
  cdrom_audio_pull(g.d->cdrom, s);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], ((f + 2) % 256) / 2);
  g.command(0x0B);  // Mute
  cdrom_audio_pull(g.d->cdrom, s);
  EXPECT_EQ(s[1], 0);
}

TEST(Cdrom, XaAdpcmSectorsGoToTheAudioRing) {
  CdAudio a;
  uint8_t sector[2352] = {};
  sector[15] = 2;
  sector[18] = 0x64;  // real time, Form 2, audio
  sector[19] = 0x00;  // mono, 37.8 kHz, 4 bits
  for (unsigned g = 0; g < 18; g++) {
    uint8_t* group = sector + 24 + g * 128;
    for (unsigned u = 0; u < 8; u++) group[4 + (u >> 1) * 2 + (u & 1)] = 0x00;  // shift 12, filter 0
    for (unsigned i = 16; i < 128; i++) group[i] = 0x77;                        // every sample 7
  }
  cdrom_audio_xa(a, sector);
  EXPECT_EQ(a.count, 18u * 8 * 28 * 7 / 6) << "4032 samples at 37.8 kHz";
  EXPECT_EQ(a.ring[2 * 10], 7 << 12);
  EXPECT_EQ(a.ring[2 * 10 + 1], 7 << 12) << "mono on both sides";
}

}  // namespace
