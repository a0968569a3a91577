// The console's terminal stream and work-area switches, shared by the firmware and the kernel.
#include "sim/console.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

void* Console::operator new(size_t n) {
  // Anonymous pages read as zero and cost nothing until written.
  void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void Console::operator delete(void* p, size_t n) { munmap(p, n); }

namespace {

// A 16-bit switch in the board's memory, read straight from there (it is plain memory): the
// text switch is asked at every character the program prints.
bool board_switch_on(const Console& con, uint32_t addr) {
  static_assert(WORK_TEXT_REDIRECT - BOARD_BASE + 2 <= BOARD_SIZE &&
                WORK_KIO_REDIRECT - BOARD_BASE + 2 <= BOARD_SIZE);
  const uint8_t* p = con.mem.board.data() + (addr - BOARD_BASE);
  return (p[0] | p[1]) != 0;
}

}  // namespace

bool text_redirect_on(const Console& con) { return board_switch_on(con, WORK_TEXT_REDIRECT); }
bool kio_redirect_on(const Console& con) { return board_switch_on(con, WORK_KIO_REDIRECT); }

void stream_put(Console& con, const void* data, size_t n) {
  if (!con.stream.toPc) return;
  con.stream.out.append(data, n);
}
void stream_put_byte(Console& con, uint8_t b) {
  if (con.stream.toPc) con.stream.out.push_back(b);
}
void stream_put_long(Console& con, uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) stream_put_byte(con, uint8_t(v >> sh));
}
void stream_put_text(Console& con, const void* data, size_t n) {
  con.fw.textBytes += n;
  const size_t skip = size_t(std::min<uint64_t>(con.fw.textSkip, n));
  con.fw.textSkip -= skip;
  stream_put(con, static_cast<const uint8_t*>(data) + skip, n - skip);
}
