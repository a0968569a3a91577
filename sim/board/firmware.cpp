// The console firmware: the handshake, the command frames, the terminal stream and the run
// control that starts and stops programs.
#include "sim/board/firmware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/hw/bus_timing.h"
#include "sim/hw/cdrom/disc.h"
#include "sim/hw/memspan.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/ram.h"

namespace {

// The one observer and the console it watches.
const FwTap* g_tap = nullptr;
const Console* g_tapConsole = nullptr;

const FwTap* tap_of(const Console& con) { return g_tapConsole == &con ? g_tap : nullptr; }

// Texts of the simulator's own ROM and board (read by the system information command).
constexpr const char* INTERFACE_ID = "VEKSIM board interface v1.0";
constexpr const char* ROM_TYPE_TEXT = "VEK-1 simulated ROM";  // '1' at offset 4: version 1 places
constexpr const char* ROM_KERNEL_TEXT = "VEKSIM kernel 1.0";
constexpr const char* ROM_BOOT_TEXT = "VEKSIM boot strap 1.0";
constexpr const char* ROM_SYSTEM_TEXT = "veksim 1.0, the VEK simulated console (R3000A)";

// The exit stub: lui t0,0xA000; ori t0,t0,0xA0; move a0,v0; jr t0; ori t1,zero,6 (A0:06
// exit with the status the program returned).
constexpr uint32_t EXIT_STUB[] = {0x3C08A000, 0x350800A0, 0x00402025, 0x01000008, 0x34090006};

// The COP0 registers a start takes from the image and a stop saves there (a stop saves the
// cause and the EPC as well).
struct Cop0Image {
  Cop0Reg reg;
  RegOffset offset;
};
constexpr Cop0Image COP0_IMAGE[] = {
    {COP0_BPC, REG_BPC},   {COP0_BDA, REG_BDA},   {COP0_TAR, REG_TAR}, {COP0_DCIC, REG_DCIC},
    {COP0_BDAM, REG_BDAM}, {COP0_BPCM, REG_BPCM}, {COP0_SR, REG_SR},
};

void rom_text(Console& con, uint32_t addr, const char* text) {
  uint8_t* rom = mem_rom(con.mem);
  uint32_t off = addr & (ROM_SIZE - 1);
  size_t n = strlen(text) + 1;
  if (off + n <= ROM_SIZE) memcpy(rom + off, text, n);
}

void board_text(Console& con, uint32_t addr, const char* text, size_t field) {
  for (size_t i = 0; i < field; i++) mem_write8(con.mem, addr + uint32_t(i), 0);
  for (size_t i = 0; text[i] && i + 1 < field; i++) mem_write8(con.mem, addr + uint32_t(i), uint8_t(text[i]));
}

uint32_t image_word(const Console& con, uint32_t off) { return mem_read32(con.mem, WORK_REGISTERS + off); }
void set_image_word(Console& con, uint32_t off, uint32_t v) { mem_write32(con.mem, WORK_REGISTERS + off, v); }

void begin_args(Console& con, unsigned n) {
  con.fw.phase = FwPhase::Args;
  con.fw.argBytes = 0;
  con.fw.argsWanted = n;
  con.fw.args[0] = con.fw.args[1] = con.fw.args[2] = 0;
}

void port_output(Console& con) {
  uint32_t value = mem_read32(con.mem, WORK_PORT_BLOCK + PORT_BLOCK_VALUE);
  uint8_t width = mem_read8(con.mem, WORK_PORT_BLOCK + PORT_BLOCK_WIDTH);
  uint32_t addr = mem_read32(con.mem, WORK_PORT_BLOCK + PORT_BLOCK_ADDRESS);
  if (width != 1 && width != 2 && width != 4) return;
  for (unsigned i = 0; i < width; i++) mem_write8(con.mem, addr + i, uint8_t(value >> (8 * i)));
}

void start_program(Console& con, uint8_t cmd) {
  con.stream = LinkStream{};
  con.stream.toPc = cmd != CMD_EXECUTE_NO_TRAP;
  con.fw.streamEnding = false;
  fw_load_registers(con, con.fw.args[0]);
  con.fw.program = ProgramState::Running;
  con.fw.frameStopped = false;
  con.fw.frameStopAt = con.fw.frameLimit ? con.mem.dev.gpu.frames + con.fw.frameLimit : 0;
  con.fw.programStart = con.mem.dev.cycles;
  con.fw.programCycles = 0;
  con.fw.phase = con.stream.toPc ? FwPhase::Stream : FwPhase::Idle;
}

// The command's work once its arguments are in.
void args_complete(Console& con) {
  uint32_t a = con.fw.args[0], b = con.fw.args[1], c = con.fw.args[2];
  con.fw.pos = 0;
  con.fw.sum = con.fw.cmd == CMD_CPE ? con.fw.sum : 0;
  switch (con.fw.cmd) {
    case CMD_DOWNLOAD:
      con.fw.phase = b ? FwPhase::Download : FwPhase::Idle;
      break;
    case CMD_UPLOAD:
      con.fw.phase = b ? FwPhase::Upload : FwPhase::UploadSum;
      break;
    case CMD_EXECUTE:
    case CMD_EXECUTE_NO_TRAP:
    case CMD_EXECUTE_STUB:
      con.fw.phase = FwPhase::ExecTail;
      con.fw.tail = 0;
      break;
    case CMD_CPE:
      if (a == CPE_END_ADDRESS && b == 0) {
        con.fw.phase = FwPhase::CpeSum;
        con.fw.cpeSumSent = 0;
        con.fw.tail = 0;
      } else if (b == 0) {
        begin_args(con, 2);
      } else {
        con.fw.phase = FwPhase::CpeData;
      }
      break;
    case CMD_FILL:
      span_fill_word(con.mem, a, b, c);
      con.fw.phase = FwPhase::Idle;
      break;
    case CMD_COPY:
      span_move(con.mem, b, a, c);
      con.fw.phase = FwPhase::Idle;
      break;
    case CMD_COMPARE: {
      uint64_t at = span_compare(con.mem, a, b, c);
      mem_write32(con.mem, WORK_RESULT, at < c ? uint32_t(a + at) : 0);
      con.fw.phase = FwPhase::Idle;
      break;
    }
    case CMD_SEARCH: {
      bool found;
      uint32_t at = span_search_word(con.mem, a, b, c, found);
      mem_write32(con.mem, WORK_RESULT, found ? at : 0);
      con.fw.phase = FwPhase::Idle;
      break;
    }
    default:
      con.fw.phase = FwPhase::Idle;
      break;
  }
}

// A command byte right after the handshake.
uint8_t command(Console& con, uint8_t b) {
  con.fw.cmd = b;
  con.fw.sum = 0;
  switch (b) {
    case CMD_KERNEL_CONFIG:
      mem_write32(con.mem, WORK_KERNEL_CONFIG + KERNEL_CONFIG_EVCB, KERNEL_EVCB);
      mem_write32(con.mem, WORK_KERNEL_CONFIG + KERNEL_CONFIG_TCB, KERNEL_TCB);
      mem_write32(con.mem, WORK_KERNEL_CONFIG + KERNEL_CONFIG_SP, KERNEL_SP);
      con.fw.phase = FwPhase::Idle;
      break;
    case CMD_PORT_OUTPUT:
      port_output(con);
      con.fw.phase = FwPhase::Idle;
      break;
    case CMD_FLUSH_ICACHE:
    case CMD_STOP_CD:
      con.fw.phase = FwPhase::Idle;
      break;
    default:
      begin_args(con, command_form(b)->args);
      break;
  }
  return b;
}

// A byte while waiting for a command.
uint8_t idle_byte(Console& con, uint8_t b) {
  if (b == SYNC_FIRST) {
    con.fw.phase = FwPhase::SyncM;
    return SYNC_FIRST_REPLY;
  }
  if (con.fw.phase == FwPhase::SyncM && b == SYNC_SECOND) {
    con.fw.phase = FwPhase::Ready;
    return SYNC_SECOND_REPLY;
  }
  if (con.fw.phase == FwPhase::Ready && command_form(b)) return command(con, b);
  con.fw.phase = FwPhase::Idle;
  return BYTE_REFUSED;
}

// A byte of the terminal stream. False when the program has not produced the next byte yet.
bool stream_byte(Console& con, uint8_t in, uint8_t& out) {
  LinkStream& s = con.stream;
  if (!s.out.empty()) {
    out = s.out.front();
    s.out.pop_front();
    if (s.hostPending) {
      if (s.aheadOfHost)
        s.aheadOfHost--;
      else
        s.hostStarted = true;
    }
  } else if (s.blockLeft) {
    out = mem_read8(con.mem, s.blockAddr++);
    s.blockLeft--;
    s.hostStarted = true;
  } else if (s.hostPending && s.replyGot < s.replyNeed) {
    out = 0x00;
    if (const FwTap* t = tap_of(con)) t->reply(t->ctx, in);
    kernel_host_reply(con, in);
  } else {
    return false;
  }
  if (con.fw.streamEnding && s.out.empty() && !s.blockLeft) {
    con.fw.streamEnding = false;
    con.fw.phase = FwPhase::Idle;
  }
  return true;
}

// How many of the n bytes at p come before the first stream escape (n when none does). The
// escapes all have their top bit set, so text is passed over eight bytes at a time.
size_t plain_run(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint64_t w = 0;
    if (i + 8 <= n) memcpy(&w, p + i, 8);
    if (i + 8 <= n && !(w & 0x8080808080808080u)) {
      i += 8;
      continue;
    }
    for (const size_t end = std::min(n, i + 8); i < end; i++)
      if (is_stream_escape(p[i])) return i;
  }
  return n;
}

bool in_reply_phase(const Console& con) {
  const LinkStream& s = con.stream;
  return s.hostPending && s.out.empty() && !s.blockLeft && s.replyGot < s.replyNeed;
}

}  // namespace

void fw_install_rom(Console& con) {
  uint8_t* rom = mem_rom(con.mem);
  rom_text(con, ROM_TYPE_ID, ROM_TYPE_TEXT);
  rom_text(con, KERNEL_ID_V1, ROM_KERNEL_TEXT);
  rom_text(con, BOOT_ID_V1, ROM_BOOT_TEXT);
  rom_text(con, SYSTEM_ID, ROM_SYSTEM_TEXT);
  uint32_t off = ROM_EXIT_STUB & (ROM_SIZE - 1);
  for (uint32_t w : EXIT_STUB) {
    for (int i = 0; i < 4; i++) rom[off++] = uint8_t(w >> (8 * i));
  }
  kernel_install_rom(con.mem);
  board_text(con, WORK_INTERFACE_ID, INTERFACE_ID, INTERFACE_ID_SIZE);
}

namespace {

// A power-on of a console whose memories are zero already.
void power_on_cleared(Console& con) {
  mem_code_forget(con.mem);
  con.mem.cacheControl = CACHE_CONTROL_RESET;
  dev_reset(con.mem.dev, con.mem.dev.gpu.palConsole, disc_id(con.mem.disc));
  bus::reset_memory_control(con.mem);
  con.cpu = Cpu{};
  con.stream = LinkStream{};
  con.fw = Firmware{};
  kernel_reset(con);
  fw_install_rom(con);
  kernel_install(con);
  mem_write8(con.mem, WORK_TEXT_REDIRECT, 1);
}

}  // namespace

void fw_power_on(Console& con) {
  // Cleared in place: a Memory is too big for a temporary on the stack.
  con.mem.ram.fill(0);
  con.mem.board.fill(0);
  con.mem.scratch.fill(0);
  con.mem.hw.fill(0);
  con.mem.rom.fill(0);
  power_on_cleared(con);
}

std::unique_ptr<Console> console_make() {
  // Default-initialised on fresh zero pages (Console::operator new): the megabytes of memory
  // are zero without being written, and a page is touched only when the console uses it.
  std::unique_ptr<Console> con(new Console);
  power_on_cleared(*con);
  return con;
}

void fw_load_registers(Console& con, uint32_t pc) {
  Cpu& c = con.cpu;
  for (unsigned i = 1; i <= 30; i++) c.r[i] = image_word(con, reg_offset(i));
  uint32_t s8 = image_word(con, REG_S8);
  c.r[30] = s8 != con.fw.savedS8 ? s8 : image_word(con, REG_FP);
  c.r[31] = image_word(con, REG_RA);
  c.r[0] = 0;
  if (c.r[29] == 0) c.r[29] = DEFAULT_SP;
  if (c.r[31] == 0) c.r[31] = ROM_EXIT_STUB;
  c.lo = image_word(con, REG_LO);
  c.hi = image_word(con, REG_HI);
  for (const Cop0Image& r : COP0_IMAGE) c.cop0[r.reg] = image_word(con, r.offset);
  cpu_start(c, pc);
}

void fw_save_registers(Console& con, uint32_t epc) {
  const Cpu& c = con.cpu;
  for (unsigned i = 1; i <= 30; i++) set_image_word(con, reg_offset(i), c.r[i]);
  set_image_word(con, REG_S8, c.r[30]);
  con.fw.savedS8 = c.r[30];
  set_image_word(con, REG_RA, c.r[31]);
  set_image_word(con, REG_LO, c.lo);
  set_image_word(con, REG_HI, c.hi);
  for (const Cop0Image& r : COP0_IMAGE) set_image_word(con, r.offset, c.cop0[r.reg]);
  set_image_word(con, REG_CAUSE, c.cop0[COP0_CAUSE]);
  set_image_word(con, REG_EPC, epc);
}

uint64_t fw_program_cycles(const Console& con) {
  if (con.fw.program != ProgramState::Running) return con.fw.programCycles;
  return con.mem.dev.cycles - con.fw.programStart;
}

void fw_stop_program(Console& con, uint32_t pc) {
  if (con.fw.program != ProgramState::Running) return;
  if (con.stream.hostPending) {
    con.stream.hostPending = false;
    pc = con.stream.hostPc;
  }
  con.stream.blockLeft = 0;
  cpu_land_pending_load(con.cpu);  // an attention stop or the server's exit may leave one
  fw_save_registers(con, pc);
  con.fw.programCycles = fw_program_cycles(con);
  con.fw.program = ProgramState::Stopped;
  con.fw.stopPc = pc;
  con.fw.stops++;
  if (con.stream.toPc) {
    con.stream.out.push_back(STREAM_END);
    con.fw.streamEnding = true;
  }
}

namespace {
bool exchange(Console& con, uint8_t in, uint8_t& out);
}

bool fw_exchange(Console& con, uint8_t in, uint8_t& out) {
  const FwTap* t = tap_of(con);
  if (!t) return exchange(con, in, out);
  // Outside the stream every byte changes the firmware; in it only the attention does (the
  // rest are the program's output taken and its host replies, which the tap hears apart).
  const bool attention =
      con.fw.phase == FwPhase::Stream && con.fw.freshClient && in == SYNC_FIRST && !in_reply_phase(con);
  const bool outside = con.fw.phase != FwPhase::Stream;
  if (!exchange(con, in, out)) return false;
  if (outside || attention) t->taken(t->ctx, &in, 1);
  return true;
}

namespace {

bool exchange(Console& con, uint8_t in, uint8_t& out) {
  bool fresh = con.fw.freshClient;
  con.fw.freshClient = false;
  Firmware& f = con.fw;
  switch (f.phase) {
    case FwPhase::Idle:
    case FwPhase::SyncM:
    case FwPhase::Ready:
      out = idle_byte(con, in);
      return true;
    case FwPhase::Args:
      f.args[f.argBytes / 4] = f.args[f.argBytes / 4] << 8 | in;
      out = in;
      if (++f.argBytes == f.argsWanted * 4) args_complete(con);
      return true;
    case FwPhase::Download:
      mem_write8(con.mem, f.args[0] + f.pos, in);
      out = in;
      if (++f.pos == f.args[1]) f.phase = FwPhase::Idle;
      return true;
    case FwPhase::Upload:
      out = mem_read8(con.mem, f.args[0] + f.pos);
      f.sum += out;
      if (++f.pos == f.args[1]) f.phase = FwPhase::UploadSum;
      return true;
    case FwPhase::UploadSum:
      out = uint8_t(f.sum);
      f.phase = FwPhase::Idle;
      return true;
    case FwPhase::ExecTail:
      out = 0x00;
      if (++f.tail == EXECUTE_TAIL) start_program(con, f.cmd);
      return true;
    case FwPhase::CpeData:
      mem_write8(con.mem, f.args[0] + f.pos, in);
      f.sum = (f.sum + in) & CPE_SUM_MASK;
      out = in;
      if (++f.pos == f.args[1]) begin_args(con, 2);
      return true;
    case FwPhase::CpeSum:
      f.cpeSumSent = f.cpeSumSent << 8 | in;
      out = in;
      if (++f.tail == 2) f.phase = FwPhase::CpeVerdict;
      return true;
    case FwPhase::CpeVerdict:
      out = f.cpeSumSent == f.sum ? CPE_GOOD : CPE_BAD;
      f.phase = FwPhase::Idle;
      return true;
    case FwPhase::Stream:
      if (fresh && in == SYNC_FIRST && !in_reply_phase(con)) {
        // A new client asks for attention: the program stops where it is.
        if (f.program == ProgramState::Running) fw_stop_program(con, cpu_restart_pc(con.cpu));
        con.stream.out.clear();
        con.stream.blockLeft = 0;
        f.streamEnding = false;
        f.phase = FwPhase::SyncM;
        out = SYNC_FIRST_REPLY;
        return true;
      }
      if (stream_byte(con, in, out)) return true;
      con.fw.freshClient = fresh;  // not taken: still the client's first byte
      return false;
  }
  return false;
}

}  // namespace

size_t fw_exchange_run(Console& con, const uint8_t* in, uint8_t* out, size_t n) {
  Firmware& f = con.fw;
  size_t i = 0;
  while (i < n) {
    const bool data =
        f.phase == FwPhase::Download || f.phase == FwPhase::CpeData || f.phase == FwPhase::Upload;
    if (!data) {
      if (!fw_exchange(con, in[i], out[i])) break;
      i++;
      continue;
    }
    f.freshClient = false;
    size_t k = n - i;
    if (k > f.args[1] - f.pos) k = f.args[1] - f.pos;
    const uint32_t addr = f.args[0] + f.pos;
    if (f.phase == FwPhase::Upload) {
      span_read(con.mem, addr, out + i, k);
      for (size_t j = 0; j < k; j++) f.sum += out[i + j];
    } else {
      span_write(con.mem, addr, in + i, k);
      memcpy(out + i, in + i, k);
      if (f.phase == FwPhase::CpeData) {
        uint32_t sum = f.sum;
        for (size_t j = 0; j < k; j++) sum += in[i + j];
        f.sum = sum & CPE_SUM_MASK;
      }
    }
    if (const FwTap* t = tap_of(con)) t->taken(t->ctx, in + i, k);
    f.pos += uint32_t(k);
    i += k;
    if (f.pos == f.args[1]) {
      if (f.phase == FwPhase::Download)
        f.phase = FwPhase::Idle;
      else if (f.phase == FwPhase::Upload)
        f.phase = FwPhase::UploadSum;
      else
        begin_args(con, 2);
    }
  }
  return i;
}

size_t fw_stream_run(Console& con, uint8_t* out, size_t n) {
  Firmware& f = con.fw;
  LinkStream& s = con.stream;
  size_t i = 0;
  while (i < n) {
    if (f.phase == FwPhase::Stream && !s.hostPending && !s.out.empty()) {
      // Plain output queued: taken as one block, up to and with the first escape.
      f.freshClient = false;
      const size_t most = std::min(n - i, s.out.size());
      const size_t plain = plain_run(s.out.data(), most);
      const size_t k = plain < most ? plain + 1 : most;
      memcpy(out, s.out.data(), k);
      out += k;
      i += k;
      s.out.drop_front(k);
      if (f.streamEnding && s.out.empty() && !s.blockLeft) {
        f.streamEnding = false;
        f.phase = FwPhase::Idle;
      }
      if (is_stream_escape(out[-1])) break;
      continue;
    }
    if (!fw_exchange(con, 0x00, *out)) break;
    i++;
    if (is_stream_escape(*out++)) break;
  }
  return i;
}

void fw_client_attached(Console& con) {
  con.fw.freshClient = true;
  if (const FwTap* t = tap_of(con)) t->event(t->ctx, FwTapEvent::Attached);
}

void fw_client_detached(Console& con) {
  if (const FwTap* t = tap_of(con); t && con.fw.phase != FwPhase::Stream)
    t->event(t->ctx, FwTapEvent::Detached);
  con.fw.freshClient = false;
  if (con.fw.phase == FwPhase::Stream) {
    if (con.stream.hostPending && con.stream.hostStarted) kernel_host_abort(con);
    return;
  }
  // A frame cut off is dropped: the next client starts with a handshake.
  con.fw.phase = FwPhase::Idle;
}

bool fw_cpu_runnable(const Console& con) {
  const LinkStream& s = con.stream;
  return con.fw.program == ProgramState::Running && !s.hostPending && !s.blockLeft &&
         (!s.toPc || s.out.size() < STREAM_ROOM);
}

namespace {

// While a DMA channel holds the bus the CPU does not run: its clock goes on to the hold's end
// (and through any hold booked behind it).
void wait_for_the_bus(Devices& dev) {
  while (dev.dma.busUntil > dev.cycles) dev_advance_to(dev, dev.dma.busUntil);
}

}  // namespace

StopInfo fw_cpu_slice(Console& con, uint64_t budget, uint64_t* ran) {
  Devices& dev = con.mem.dev;
  wait_for_the_bus(dev);
  uint64_t slice = std::min(budget, std::max<uint64_t>(1, dev_next_event(dev)));
  uint64_t before = con.cpu.instructions;
  uint64_t frames = dev.gpu.frames;
  dev.yield = false;
  con.cpu.cycles = dev.cycles;  // between slices the devices' clock is the console's
  StopInfo s = cpu_run(con.cpu, con.mem, slice);
  *ran = con.cpu.instructions - before;
  dev.cpuAt = con.cpu.cycles;  // where the CPU got to: a DMA hold it ran into still stops it
  dev_advance_to(dev, con.cpu.cycles);
  wait_for_the_bus(dev);
  con.cpu.cycles = dev.cycles;
  if (dev.gpu.frames != frames) pad_vblank(con.kernel.pad, con.mem, dev.sio.buttons);
  con.cpu.cop0[COP0_CAUSE] = irq_cause(con.cpu.cop0[COP0_CAUSE], dev.irq);
  return s;
}

void fw_run(Console& con, uint64_t budget) {
  uint64_t used = 0;
  while (used < budget && fw_cpu_runnable(con)) {
    uint64_t ran = 0;
    StopInfo s = fw_cpu_slice(con, budget - used, &ran);
    used += ran + 1;  // a call counts too, so the loop always ends
    con.fw.stopCounted = s.kind == StopKind::Break || (s.kind == StopKind::Exception && s.code != EXC_INT);
    switch (s.kind) {
      case StopKind::None:
        break;
      case StopKind::Break:
        // Host calls are the simulator's whatever handler the program installed.
        if (kernel_is_host_call(s.code)) {
          kernel_host_call(con, s.code, s.pc);
          if (con.stream.hostPending) con.fw.hostCalls++;
        } else if (kernel_on_break(con) == CallResult::Stop)
          fw_stop_program(con, s.pc);
        break;
      case StopKind::BiosCall:
        if (kernel_bios_call(con, s.code, con.cpu.r[9]) == CallResult::Stop) fw_stop_program(con, s.pc);
        used += 16 + kernel_take_work(con);
        break;
      case StopKind::HwBreak:
        if (kernel_on_debug(con) == CallResult::Stop) fw_stop_program(con, s.pc);
        break;
      case StopKind::Exception:
        if (kernel_on_exception(con, s) == CallResult::Stop) fw_stop_program(con, s.pc);
        used += 16 + kernel_take_work(con);
        break;
      case StopKind::KernelTrap: {
        uint32_t pc = s.pc;
        if (kernel_on_trap(con, s.code, &pc) == CallResult::Stop) fw_stop_program(con, pc);
        used += 16 + kernel_take_work(con);
        break;
      }
    }
    // The run's last frame: stopped at the vertical blank, before the CPU takes its interrupt.
    if (con.fw.frameStopAt && con.mem.dev.gpu.frames >= con.fw.frameStopAt &&
        con.fw.program == ProgramState::Running) {
      con.fw.frameStopAt = 0;
      con.fw.frameStopped = true;
      con.fw.stopCounted = false;
      fw_stop_program(con, cpu_restart_pc(con.cpu));
    }
  }
}

std::string fw_status_text(const Console& con) {
  char buf[96];
  switch (con.fw.program) {
    case ProgramState::None:
      return "idle";
    case ProgramState::Running:
      snprintf(buf, sizeof buf, "running a program at pc %08x%s", con.cpu.pc,
               con.stream.hostPending                     ? " (waiting for the PC's reply)"
               : con.stream.toPc && !fw_cpu_runnable(con) ? " (waiting for the PC to take its output)"
                                                          : "");
      return buf;
    case ProgramState::Stopped:
      snprintf(buf, sizeof buf, "stopped at pc %08x", con.fw.stopPc);
      return buf;
  }
  return "idle";
}

void fw_set_tap(const Console& con, const FwTap* tap) {
  g_tap = tap;
  g_tapConsole = tap ? &con : nullptr;
}
