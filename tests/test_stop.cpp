// The stop classification of saved register images: exit calls with their status, exceptions
// with their signals, unsimulated calls, and images too short to tell.
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "link/link.h"
#include "link/stop.h"

namespace {

struct Image {
  std::vector<uint8_t> b = std::vector<uint8_t>(256, 0);
  Image& set(uint32_t off, uint32_t v) {
    put_le32(b.data() + off, v);
    return *this;
  }
};

// An image as the firmware saves it: EPC, CAUSE's code, t1 and a0.
Image image(uint32_t epc, uint32_t code, uint32_t t1 = 0, uint32_t a0 = 0) {
  Image i;
  i.set(0xD0, epc).set(0xCC, code << 2).set(0x40, t1).set(0x2C, a0);
  return i;
}

TEST(Stop, ClassifiesTheImage) {
  struct Case {
    const char* name;
    Image img;
    StopCause cause;
    int status, signal;
  };
  const Case cases[] = {
      {"A0:06 exit 0", image(0xA0, 0, 0x06, 0), StopCause::Exit, 0, 0},
      {"A0:06 exit 3 through KSEG0, CAUSE stale", image(0x800000A0, 8, 0x06, 3), StopCause::Exit, 3, 0},
      {"A0:3A _exit, status low byte", image(0xA0, 0, 0x3A, 0x1FF), StopCause::Exit, 0xFF, 0},
      {"B0:38 exit", image(0xA00000B0, 0, 0x38, 7), StopCause::Exit, 7, 0},
      {"t1 high bits ignored", image(0xA0, 0, 0x106, 5), StopCause::Exit, 5, 0},
      {"B0:06 is no exit", image(0xB0, 0, 0x06, 5), StopCause::KernelCall, 0, SIGSYS},
      {"unsimulated C0:12", image(0xC0, 0, 0x12), StopCause::KernelCall, 0, SIGSYS},
      {"load address error", image(0x80010010, 4), StopCause::Signal, 0, SIGBUS},
      {"store address error", image(0x80010010, 5), StopCause::Signal, 0, SIGBUS},
      {"bus error", image(0x80010010, 7), StopCause::Signal, 0, SIGBUS},
      {"reserved instruction", image(0x80010010, 10), StopCause::Signal, 0, SIGILL},
      {"coprocessor unusable", image(0x80010010, 11), StopCause::Signal, 0, SIGILL},
      {"overflow", image(0x80010010, 12), StopCause::Signal, 0, SIGFPE},
      {"break", image(0x80010010, 9), StopCause::Signal, 0, SIGTRAP},
      {"syscall nobody serves", image(0x80010010, 8), StopCause::Signal, 0, SIGSYS},
      {"pc A0 in KSEG2 is no call", image(0xC00000A0, 10), StopCause::Signal, 0, SIGILL},
  };
  for (const Case& c : cases) {
    ProgramStop s = classify_stop(c.img.b.data(), c.img.b.size());
    EXPECT_EQ(s.cause, c.cause) << c.name;
    EXPECT_EQ(s.status, c.status) << c.name;
    EXPECT_EQ(s.signal, c.signal) << c.name;
    EXPECT_EQ(s.pc, le32(c.img.b.data() + 0xD0)) << c.name;
  }
}

TEST(Stop, ShortImageIsUnknown) {
  Image i = image(0xA0, 0, 6, 3);
  EXPECT_EQ(classify_stop(i.b.data(), STOP_IMAGE_MIN - 1).cause, StopCause::Unknown);
  EXPECT_EQ(classify_stop(nullptr, 256).cause, StopCause::Unknown);
  EXPECT_EQ(classify_stop(i.b.data(), STOP_IMAGE_MIN).cause, StopCause::Exit);
}

}  // namespace
