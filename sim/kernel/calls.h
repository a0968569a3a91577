// The simulated kernel's calls beyond text output and files, by module, and the machinery
// they share: program callbacks that return into the kernel, and the exception handler.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "sim/kernel/call_table.h"
#include "sim/kernel/state.h"

// Longest string a call reads from console memory (more than the RAM holds).
constexpr uint32_t KERNEL_MAX_STRING = RAM_SIZE;

// Console memory as the calls go over it, each byte counted against the run budget.
inline uint8_t kread8(KernelCtx& k, uint32_t a) {
  k.st.work++;
  return mem_read8(k.mem, a);
}
inline void kwrite8(KernelCtx& k, uint32_t a, uint8_t v) {
  k.st.work++;
  mem_write8(k.mem, a, v);
}
// A block helper's length, counted before it runs: ranges as large as the address space cost
// a noticeable time even where whole stretches are stepped over.
inline uint32_t kcharged(KernelCtx& k, uint32_t len) {
  k.st.work += len;
  return len;
}
// The string at a, at most max bytes, without its zero.
std::string kread_string(KernelCtx& k, uint32_t a, uint32_t max = KERNEL_MAX_STRING);  // stdio.cpp
// The same text appended to s.
void kread_append(KernelCtx& k, uint32_t a, uint32_t max, std::string& s);  // format.cpp
// The text of the printf call being served (the format at a0, its arguments after it),
// appended to out.
void kernel_printf_into(Console& con, std::string& out);  // format.cpp

// The handlers of the call table's rows (sim/kernel/call_table.cpp), by family. Each takes its
// arguments from the registers (kernel_arg); fn is the row's number.
// stdio.cpp: text out, writes to standard output, exit, the cache.
CallOut kcall_write(KernelCtx& k, uint32_t fn);
CallOut kcall_putc(KernelCtx& k, uint32_t fn);
CallOut kcall_putchar(KernelCtx& k, uint32_t fn);
CallOut kcall_puts(KernelCtx& k, uint32_t fn);
CallOut kcall_printf(KernelCtx& k, uint32_t fn);
CallOut kcall_exit(KernelCtx& k, uint32_t fn);
CallOut kcall_flush_cache(KernelCtx& k, uint32_t fn);
CallOut kcall_init_pad(KernelCtx& k, uint32_t fn);
CallOut kcall_start_pad(KernelCtx& k, uint32_t fn);  // StartPad and StopPad
// cd.cpp: the disc through the drive, and the "cdrom:" device of the file calls.
CallOut kcall_open(KernelCtx& k, uint32_t fn);
CallOut kcall_lseek(KernelCtx& k, uint32_t fn);
CallOut kcall_read(KernelCtx& k, uint32_t fn);
CallOut kcall_close(KernelCtx& k, uint32_t fn);
CallOut kcall_firstfile(KernelCtx& k, uint32_t fn);
CallOut kcall_nextfile(KernelCtx& k, uint32_t fn);
CallOut kcall_cd_init(KernelCtx& k, uint32_t fn);  // _96_init
CallOut kcall_cd_get_lbn(KernelCtx& k, uint32_t fn);
CallOut kcall_cd_read_sector(KernelCtx& k, uint32_t fn);
CallOut kcall_cd_get_status(KernelCtx& k, uint32_t fn);
CallOut kcall_load(KernelCtx& k, uint32_t fn);
CallOut kcall_exec(KernelCtx& k, uint32_t fn);
CallOut kcall_load_exec(KernelCtx& k, uint32_t fn);
// strings.cpp: the string, memory and number helpers of the A0 table.
CallOut kcall_abs(KernelCtx& k, uint32_t fn);   // abs, labs
CallOut kcall_atoi(KernelCtx& k, uint32_t fn);  // atoi, atol
CallOut kcall_strcat(KernelCtx& k, uint32_t fn);
CallOut kcall_strncat(KernelCtx& k, uint32_t fn);
CallOut kcall_strcmp(KernelCtx& k, uint32_t fn);  // strcmp, strncmp
CallOut kcall_strcpy(KernelCtx& k, uint32_t fn);
CallOut kcall_strncpy(KernelCtx& k, uint32_t fn);
CallOut kcall_strlen(KernelCtx& k, uint32_t fn);
CallOut kcall_strchr(KernelCtx& k, uint32_t fn);   // index, strchr
CallOut kcall_strrchr(KernelCtx& k, uint32_t fn);  // rindex, strrchr
CallOut kcall_strstr(KernelCtx& k, uint32_t fn);
CallOut kcall_toupper(KernelCtx& k, uint32_t fn);
CallOut kcall_tolower(KernelCtx& k, uint32_t fn);
CallOut kcall_bcopy(KernelCtx& k, uint32_t fn);
CallOut kcall_bzero(KernelCtx& k, uint32_t fn);
CallOut kcall_memcmp(KernelCtx& k, uint32_t fn);  // bcmp, memcmp
CallOut kcall_memcpy(KernelCtx& k, uint32_t fn);  // memcpy, memmove
CallOut kcall_memset(KernelCtx& k, uint32_t fn);
CallOut kcall_memchr(KernelCtx& k, uint32_t fn);
CallOut kcall_rand(KernelCtx& k, uint32_t fn);
CallOut kcall_srand(KernelCtx& k, uint32_t fn);
// libc.cpp: the C library calls that need more than a loop over bytes, and terminal input.
CallOut kcall_strtoul(KernelCtx& k, uint32_t fn);
CallOut kcall_strtol(KernelCtx& k, uint32_t fn);
CallOut kcall_setjmp(KernelCtx& k, uint32_t fn);
CallOut kcall_longjmp(KernelCtx& k, uint32_t fn);
CallOut kcall_qsort(KernelCtx& k, uint32_t fn);
CallOut kcall_bsearch(KernelCtx& k, uint32_t fn);
CallOut kcall_getchar(KernelCtx& k, uint32_t fn);  // getc, getchar
CallOut kcall_gets(KernelCtx& k, uint32_t fn);
// heap.cpp
CallOut kcall_malloc(KernelCtx& k, uint32_t fn);
CallOut kcall_free(KernelCtx& k, uint32_t fn);
CallOut kcall_calloc(KernelCtx& k, uint32_t fn);
CallOut kcall_realloc(KernelCtx& k, uint32_t fn);
CallOut kcall_init_heap(KernelCtx& k, uint32_t fn);
// events.cpp
CallOut kcall_deliver_event(KernelCtx& k, uint32_t fn);
CallOut kcall_open_event(KernelCtx& k, uint32_t fn);
CallOut kcall_close_event(KernelCtx& k, uint32_t fn);
CallOut kcall_wait_event(KernelCtx& k, uint32_t fn);
CallOut kcall_test_event(KernelCtx& k, uint32_t fn);
CallOut kcall_enable_event(KernelCtx& k, uint32_t fn);
CallOut kcall_disable_event(KernelCtx& k, uint32_t fn);
CallOut kcall_undeliver_event(KernelCtx& k, uint32_t fn);
// exception.cpp: exceptions, interrupts and the kernel's set-up.
CallOut kcall_return_from_exception(KernelCtx& k, uint32_t fn);
CallOut kcall_set_default_exit(KernelCtx& k, uint32_t fn);
CallOut kcall_set_custom_exit(KernelCtx& k, uint32_t fn);
CallOut kcall_get_c0_table(KernelCtx& k, uint32_t fn);
CallOut kcall_get_b0_table(KernelCtx& k, uint32_t fn);
CallOut kcall_change_clear_pad(KernelCtx& k, uint32_t fn);
CallOut kcall_change_clear_rcnt(KernelCtx& k, uint32_t fn);
CallOut kcall_sys_enq_int_rp(KernelCtx& k, uint32_t fn);
CallOut kcall_sys_deq_int_rp(KernelCtx& k, uint32_t fn);
CallOut kcall_install_exception_handlers(KernelCtx& k, uint32_t fn);
CallOut kcall_get_conf(KernelCtx& k, uint32_t fn);
CallOut kcall_set_mem(KernelCtx& k, uint32_t fn);
// The set-up calls a start-up may repeat, accepted with nothing more to do: 0.
CallOut kcall_nothing(KernelCtx& k, uint32_t fn);
CallOut kcall_get_system_info(KernelCtx& k, uint32_t fn);
CallOut kcall_ioctl(KernelCtx& k, uint32_t fn);

// Runs the program's function fn with the arguments in a0..a3 and ra at the callback trap;
// frame says what the kernel does when it returns there (kernel_callback_returned).
void kernel_call_program(KernelCtx& k, uint32_t fn, std::initializer_list<uint32_t> args,
                         const KernelFrame& frame);
// The callback trap was reached: the top frame goes on with the callback's v0.
CallOut kernel_callback_returned(KernelCtx& k);
// Resumptions of the modules' frames (v0 = what the callback returned).
CallOut libc_resume(KernelCtx& k, KernelFrame& f, uint32_t v0);
CallOut event_resume(KernelCtx& k, KernelFrame& f, uint32_t v0);
CallOut chain_resume(KernelCtx& k, KernelFrame& f, uint32_t v0);
CallOut exec_resume(KernelCtx& k, const KernelFrame& f);  // cd.cpp
// Ends a call that started callbacks: v0 and back to the program's ra.
CallOut finish_call(KernelCtx& k, uint32_t ra, uint32_t v0);
// Loads ra, sp, fp, s0..s7 and gp from a jump buffer in setjmp's layout (kernel_libc.cpp).
void load_jump_buffer(KernelCtx& k, uint32_t buf);

// DeliverEvent(class, spec) from the kernel itself (a syscall beyond 2, a device later on):
// marks or calls the matching events, then goes on at resumeRa with the registers as they are.
CallOut deliver_event(KernelCtx& k, uint32_t cls, uint32_t spec, uint32_t resumeRa);

// What the runner does with an exception, a hardware breakpoint, a non-host break or a trap.
enum class ExcOutcome : uint8_t { Stop, Go };
// An exception the CPU reported (COP0 state set): the program's own handler when it wrote one
// over the vector, else the kernel's: syscall 1/2, interrupts; anything else stops.
ExcOutcome kernel_exception(KernelCtx& k, const StopInfo& s);
// A hardware breakpoint: the program's debug handler at 0x80000040 when it wrote one.
ExcOutcome kernel_debug_exception(KernelCtx& k);
// A break whose code is no host call: the program's exception handler when it wrote one.
ExcOutcome kernel_break(KernelCtx& k);
// A fetch reached the trap range at offset (not a call's trap: those are served as calls).
ExcOutcome kernel_trap(KernelCtx& k, uint32_t offset);
