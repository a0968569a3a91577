// The kernel's text output: putc, putchar, puts and printf (formatted in format.cpp) onto the
// terminal stream, writes to standard output (the disc's files are in cd.cpp; there is no
// memory card), exit, FlushCache and the pad service's calls.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/console.h"
#include "sim/cpu/icache.h"
#include "sim/hw/memspan.h"
#include "sim/kernel/calls.h"
#include "sim/kernel/kernel.h"

using namespace kreg;

namespace {

CallOut put_text(KernelCtx& k, const std::string& s, uint32_t v0) {
  if (text_redirect_on(k.con)) stream_put_text(k.con, s.data(), s.size());
  return ret(v0);
}

}  // namespace

std::string kread_string(KernelCtx& k, uint32_t a, uint32_t max) {
  std::string s;
  kread_append(k, a, max, s);
  return s;
}

// ioctl(fd, cmd, arg): the terminal's fds 0 and 1 take any command (FIOCSCAN: no key waits);
// there is no other device to ask.
CallOut kcall_ioctl(KernelCtx& k, uint32_t) { return ret(kernel_arg(k, 0) <= 1 ? 0 : 0xFFFFFFFF); }

// write(fd, buf, n): standard output's bytes go to the stream straight from memory.
CallOut kcall_write(KernelCtx& k, uint32_t) {
  uint32_t fd = kernel_arg(k, 0), buf = kernel_arg(k, 1), n = kernel_arg(k, 2);
  if (fd != 1) return ret(0xFFFFFFFF);
  LinkStream& s = k.con.stream;
  if (text_redirect_on(k.con) && s.toPc && n) {
    s.blockAddr = buf;
    s.blockLeft = n;
  }
  return ret(n);
}

// putc(c, fd): only standard output (fd 1) takes text.
CallOut kcall_putc(KernelCtx& k, uint32_t) {
  uint32_t c = kernel_arg(k, 0);
  if (kernel_arg(k, 1) != 1) return ret(0xFFFFFFFF);
  return put_text(k, std::string(1, char(c)), c);
}

CallOut kcall_putchar(KernelCtx& k, uint32_t) {
  uint32_t c = kernel_arg(k, 0);
  return put_text(k, std::string(1, char(c)), c & 0xFF);
}

CallOut kcall_puts(KernelCtx& k, uint32_t) {
  return put_text(k, kread_string(k, kernel_arg(k, 0)) + "\n", 1);
}

CallOut kcall_printf(KernelCtx& k, uint32_t) {
  // One buffer for every call: its room is made once.
  thread_local std::string text;
  text.clear();
  kernel_printf_into(k.con, text);
  return put_text(k, text, uint32_t(text.size()));
}

CallOut kcall_exit(KernelCtx&, uint32_t) { return {Served::Stop, 0}; }

// Nothing is cached in the simulation.
// The kernel's flush empties the instruction cache (its lines' valid bits).
CallOut kcall_flush_cache(KernelCtx& k, uint32_t) {
  cpu::icache_flush(k.con.cpu);
  return ret(0);
}

CallOut kcall_init_pad(KernelCtx& k, uint32_t) {
  pad_init(k.con.kernel.pad, k.mem, kernel_arg(k, 0), kernel_arg(k, 1), kernel_arg(k, 2), kernel_arg(k, 3));
  return ret(1);
}

CallOut kcall_start_pad(KernelCtx& k, uint32_t fn) {
  (fn == 0x13 ? pad_start : pad_stop)(k.con.kernel.pad);
  return ret(1);
}
