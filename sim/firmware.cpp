#include "sim/firmware.h"

#include <cstdio>
#include <cstring>

#include "sim/kernel.h"
#include "sim/kernel_ram.h"
#include "sim/memspan.h"

Memory g_mem;
Cpu g_cpu;
LinkStream g_stream;
Firmware g_fw;

namespace {

// Texts of the simulator's own ROM and board (read by the system information command).
constexpr const char* INTERFACE_ID = "VEKSIM board interface v1.0";
constexpr uint32_t ROM_TYPE_ADDR = 0xBFC00129;
constexpr const char* ROM_TYPE_TEXT = "VEK-1 simulated ROM";  // '1' at offset 4
constexpr uint32_t ROM_KERNEL_ADDR = 0xBFC0DB51;
constexpr const char* ROM_KERNEL_TEXT = "VEKSIM kernel 1.0";
constexpr uint32_t ROM_BOOT_ADDR = 0xBFC0DC65;
constexpr const char* ROM_BOOT_TEXT = "VEKSIM boot strap 1.0";
constexpr uint32_t ROM_SYSTEM_ADDR = 0xBFC7FF32;
constexpr const char* ROM_SYSTEM_TEXT = "veksim 1.0, the VEK simulated console (R3000A)";

// The exit stub: lui t0,0xA000; ori t0,t0,0xA0; move a0,v0; jr t0; ori t1,zero,6 (A0:06
// exit with the status the program returned).
constexpr uint32_t EXIT_STUB[] = {0x3C08A000, 0x350800A0, 0x00402025, 0x01000008, 0x34090006};

void rom_text(uint32_t addr, const char* text) {
  uint8_t* rom = mem_rom(g_mem);
  uint32_t off = addr & (ROM_SIZE - 1);
  size_t n = strlen(text) + 1;
  if (off + n <= ROM_SIZE) memcpy(rom + off, text, n);
}

void board_text(uint32_t addr, const char* text, size_t field) {
  for (size_t i = 0; i < field; i++) mem_write8(g_mem, addr + uint32_t(i), 0);
  for (size_t i = 0; text[i] && i + 1 < field; i++) mem_write8(g_mem, addr + uint32_t(i), uint8_t(text[i]));
}

uint32_t image_word(uint32_t off) { return mem_read32(g_mem, WORK_REGISTER_IMAGE + off); }
void set_image_word(uint32_t off, uint32_t v) { mem_write32(g_mem, WORK_REGISTER_IMAGE + off, v); }

bool is_command(uint8_t b) {
  switch (b) {
    case 'D':
    case 'S':
    case 'E':
    case 'W':
    case 'X':
    case 'C':
    case 'F':
    case 'Y':
    case '=':
    case '&':
    case '#':
    case '@':
    case 'K':
    case 'f':
      return true;
    default:
      return false;
  }
}

unsigned args_of(uint8_t cmd) {
  switch (cmd) {
    case 'D':
    case 'S':
    case 'E':
    case 'W':
    case 'X':
    case 'C':
      return 2;
    case 'F':
    case 'Y':
    case '=':
    case '&':
      return 3;
    default:
      return 0;
  }
}

void begin_args(unsigned n) {
  g_fw.phase = FwPhase::Args;
  g_fw.argBytes = 0;
  g_fw.argsWanted = n;
  g_fw.args[0] = g_fw.args[1] = g_fw.args[2] = 0;
}

void port_output() {
  uint32_t value = mem_read32(g_mem, WORK_PORT_BLOCK_ADDR);
  uint8_t width = mem_read8(g_mem, WORK_PORT_BLOCK_ADDR + 4);
  uint32_t addr = mem_read32(g_mem, WORK_PORT_BLOCK_ADDR + 8);
  if (width != 1 && width != 2 && width != 4) return;
  for (unsigned i = 0; i < width; i++) mem_write8(g_mem, addr + i, uint8_t(value >> (8 * i)));
}

void start_program(uint8_t cmd) {
  g_stream = LinkStream{};
  g_stream.toPc = cmd != 'W';
  g_fw.streamEnding = false;
  fw_load_registers(g_fw.args[0]);
  g_fw.program = ProgramState::Running;
  g_fw.phase = g_stream.toPc ? FwPhase::Stream : FwPhase::Idle;
}

// The command's work once its arguments are in.
void args_complete() {
  uint32_t a = g_fw.args[0], b = g_fw.args[1], c = g_fw.args[2];
  g_fw.pos = 0;
  g_fw.sum = g_fw.cmd == 'C' ? g_fw.sum : 0;
  switch (g_fw.cmd) {
    case 'D':
      g_fw.phase = b ? FwPhase::Download : FwPhase::Idle;
      break;
    case 'S':
      g_fw.phase = b ? FwPhase::Upload : FwPhase::UploadSum;
      break;
    case 'E':
    case 'W':
    case 'X':
      g_fw.phase = FwPhase::ExecTail;
      g_fw.tail = 0;
      break;
    case 'C':
      if (a == 0xFFFFFFFF && b == 0) {
        g_fw.phase = FwPhase::CpeSum;
        g_fw.cpeSumSent = 0;
        g_fw.tail = 0;
      } else if (b == 0) {
        begin_args(2);
      } else {
        g_fw.phase = FwPhase::CpeData;
      }
      break;
    case 'F':
      span_fill_word(g_mem, a, b, c);
      g_fw.phase = FwPhase::Idle;
      break;
    case 'Y':
      span_move(g_mem, b, a, c);
      g_fw.phase = FwPhase::Idle;
      break;
    case '=': {
      uint64_t at = span_compare(g_mem, a, b, c);
      mem_write32(g_mem, WORK_RESULT_ADDR, at < c ? uint32_t(a + at) : 0);
      g_fw.phase = FwPhase::Idle;
      break;
    }
    case '&': {
      bool found;
      uint32_t at = span_search_word(g_mem, a, b, c, found);
      mem_write32(g_mem, WORK_RESULT_ADDR, found ? at : 0);
      g_fw.phase = FwPhase::Idle;
      break;
    }
    default:
      g_fw.phase = FwPhase::Idle;
      break;
  }
}

// A command byte right after the handshake.
uint8_t command(uint8_t b) {
  g_fw.cmd = b;
  g_fw.sum = 0;
  switch (b) {
    case 'K':
      mem_write32(g_mem, WORK_KERNEL_CONFIG_ADDR, KERNEL_EVCB);
      mem_write32(g_mem, WORK_KERNEL_CONFIG_ADDR + 4, KERNEL_TCB);
      mem_write32(g_mem, WORK_KERNEL_CONFIG_ADDR + 8, KERNEL_SP);
      g_fw.phase = FwPhase::Idle;
      break;
    case 'f':
      port_output();
      g_fw.phase = FwPhase::Idle;
      break;
    case '#':
    case '@':
      g_fw.phase = FwPhase::Idle;
      break;
    default:
      begin_args(args_of(b));
      break;
  }
  return b;
}

// A byte while waiting for a command.
uint8_t idle_byte(uint8_t b) {
  if (b == 'M') {
    g_fw.phase = FwPhase::SyncM;
    return 'g';
  }
  if (g_fw.phase == FwPhase::SyncM && b == 'T') {
    g_fw.phase = FwPhase::Ready;
    return 't';
  }
  if (g_fw.phase == FwPhase::Ready && is_command(b)) return command(b);
  g_fw.phase = FwPhase::Idle;
  return 0xFF;
}

// A byte of the terminal stream. False when the program has not produced the next byte yet.
bool stream_byte(uint8_t in, uint8_t& out) {
  LinkStream& s = g_stream;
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
    out = mem_read8(g_mem, s.blockAddr++);
    s.blockLeft--;
    s.hostStarted = true;
  } else if (s.hostPending && s.replyGot < s.replyNeed) {
    out = 0x00;
    kernel_host_reply(in);
  } else {
    return false;
  }
  if (g_fw.streamEnding && s.out.empty() && !s.blockLeft) {
    g_fw.streamEnding = false;
    g_fw.phase = FwPhase::Idle;
  }
  return true;
}

bool in_reply_phase() {
  const LinkStream& s = g_stream;
  return s.hostPending && s.out.empty() && !s.blockLeft && s.replyGot < s.replyNeed;
}

}  // namespace

bool text_redirect_on() {
  return (mem_read8(g_mem, WORK_TEXT_SWITCH) | mem_read8(g_mem, WORK_TEXT_SWITCH + 1)) != 0;
}
bool kio_redirect_on() {
  return (mem_read8(g_mem, WORK_KIO_SWITCH) | mem_read8(g_mem, WORK_KIO_SWITCH + 1)) != 0;
}

void stream_put(const void* data, size_t n) {
  if (!g_stream.toPc) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  g_stream.out.insert(g_stream.out.end(), p, p + n);
}
void stream_put_byte(uint8_t b) {
  if (g_stream.toPc) g_stream.out.push_back(b);
}
void stream_put_long(uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) stream_put_byte(uint8_t(v >> sh));
}

void fw_install_rom() {
  uint8_t* rom = mem_rom(g_mem);
  memset(rom, 0, ROM_SIZE);
  rom_text(ROM_TYPE_ADDR, ROM_TYPE_TEXT);
  rom_text(ROM_KERNEL_ADDR, ROM_KERNEL_TEXT);
  rom_text(ROM_BOOT_ADDR, ROM_BOOT_TEXT);
  rom_text(ROM_SYSTEM_ADDR, ROM_SYSTEM_TEXT);
  uint32_t off = ROM_EXIT_STUB & (ROM_SIZE - 1);
  for (uint32_t w : EXIT_STUB) {
    for (int i = 0; i < 4; i++) rom[off++] = uint8_t(w >> (8 * i));
  }
  kernel_install_rom(g_mem);
  board_text(WORK_INTERFACE_ID_ADDR, INTERFACE_ID, 34);
}

void fw_power_on() {
  // Cleared in place: a Memory is too big for a temporary on the stack.
  g_mem.ram.fill(0);
  g_mem.board.fill(0);
  g_mem.scratch.fill(0);
  g_mem.hw.fill(0);
  g_cpu = Cpu{};
  g_stream = LinkStream{};
  g_fw = Firmware{};
  kernel_reset();
  fw_install_rom();
  kernel_install(g_mem);
  mem_write8(g_mem, WORK_TEXT_SWITCH, 1);
}

void fw_load_registers(uint32_t pc) {
  Cpu& c = g_cpu;
  for (unsigned i = 1; i < 32; i++) c.r[i] = image_word(0x1C + 4 * i);
  uint32_t s8 = image_word(0x98);
  c.r[30] = s8 != g_fw.savedS8 ? s8 : image_word(0x94);
  c.r[31] = image_word(0x9C);
  c.r[0] = 0;
  if (c.r[29] == 0) c.r[29] = DEFAULT_SP;
  if (c.r[31] == 0) c.r[31] = ROM_EXIT_STUB;
  c.lo = image_word(0xA0);
  c.hi = image_word(0xA4);
  c.cop0[COP0_BPC] = image_word(0xB0);
  c.cop0[COP0_BDA] = image_word(0xB4);
  c.cop0[COP0_TAR] = image_word(0xB8);
  c.cop0[COP0_DCIC] = image_word(0xBC);
  c.cop0[COP0_BDAM] = image_word(0xC0);
  c.cop0[COP0_BPCM] = image_word(0xC4);
  c.cop0[COP0_SR] = image_word(0xC8);
  cpu_start(c, pc);
}

void fw_save_registers(uint32_t epc) {
  const Cpu& c = g_cpu;
  for (unsigned i = 1; i <= 30; i++) set_image_word(0x1C + 4 * i, c.r[i]);
  set_image_word(0x98, c.r[30]);
  g_fw.savedS8 = c.r[30];
  set_image_word(0x9C, c.r[31]);
  set_image_word(0xA0, c.lo);
  set_image_word(0xA4, c.hi);
  set_image_word(0xB0, c.cop0[COP0_BPC]);
  set_image_word(0xB4, c.cop0[COP0_BDA]);
  set_image_word(0xB8, c.cop0[COP0_TAR]);
  set_image_word(0xBC, c.cop0[COP0_DCIC]);
  set_image_word(0xC0, c.cop0[COP0_BDAM]);
  set_image_word(0xC4, c.cop0[COP0_BPCM]);
  set_image_word(0xC8, c.cop0[COP0_SR]);
  set_image_word(0xCC, c.cop0[COP0_CAUSE]);
  set_image_word(0xD0, epc);
}

void fw_stop_program(uint32_t pc) {
  if (g_fw.program != ProgramState::Running) return;
  if (g_stream.hostPending) {
    g_stream.hostPending = false;
    pc = g_stream.hostPc;
  }
  g_stream.blockLeft = 0;
  cpu_land_pending_load(g_cpu);  // an attention stop or the server's exit may leave one
  fw_save_registers(pc);
  g_fw.program = ProgramState::Stopped;
  g_fw.stopPc = pc;
  g_fw.stops++;
  if (g_stream.toPc) {
    g_stream.out.push_back(0xFF);
    g_fw.streamEnding = true;
  }
}

bool fw_exchange(uint8_t in, uint8_t& out) {
  bool fresh = g_fw.freshClient;
  g_fw.freshClient = false;
  Firmware& f = g_fw;
  switch (f.phase) {
    case FwPhase::Idle:
    case FwPhase::SyncM:
    case FwPhase::Ready:
      out = idle_byte(in);
      return true;
    case FwPhase::Args:
      f.args[f.argBytes / 4] = f.args[f.argBytes / 4] << 8 | in;
      out = in;
      if (++f.argBytes == f.argsWanted * 4) args_complete();
      return true;
    case FwPhase::Download:
      mem_write8(g_mem, f.args[0] + f.pos, in);
      out = in;
      if (++f.pos == f.args[1]) f.phase = FwPhase::Idle;
      return true;
    case FwPhase::Upload:
      out = mem_read8(g_mem, f.args[0] + f.pos);
      f.sum += out;
      if (++f.pos == f.args[1]) f.phase = FwPhase::UploadSum;
      return true;
    case FwPhase::UploadSum:
      out = uint8_t(f.sum);
      f.phase = FwPhase::Idle;
      return true;
    case FwPhase::ExecTail:
      out = 0x00;
      if (++f.tail == 6) start_program(f.cmd);
      return true;
    case FwPhase::CpeData:
      mem_write8(g_mem, f.args[0] + f.pos, in);
      f.sum = (f.sum + in) & 0xFFF;
      out = in;
      if (++f.pos == f.args[1]) begin_args(2);
      return true;
    case FwPhase::CpeSum:
      f.cpeSumSent = f.cpeSumSent << 8 | in;
      out = in;
      if (++f.tail == 2) f.phase = FwPhase::CpeVerdict;
      return true;
    case FwPhase::CpeVerdict:
      out = f.cpeSumSent == f.sum ? 'G' : 'B';
      f.phase = FwPhase::Idle;
      return true;
    case FwPhase::Stream:
      if (fresh && in == 'M' && !in_reply_phase()) {
        // A new client asks for attention: the program stops where it is.
        if (f.program == ProgramState::Running) fw_stop_program(cpu_restart_pc(g_cpu));
        g_stream.out.clear();
        g_stream.blockLeft = 0;
        f.streamEnding = false;
        f.phase = FwPhase::SyncM;
        out = 'g';
        return true;
      }
      if (stream_byte(in, out)) return true;
      g_fw.freshClient = fresh;  // not taken: still the client's first byte
      return false;
  }
  return false;
}

void fw_client_attached() { g_fw.freshClient = true; }

void fw_client_detached() {
  g_fw.freshClient = false;
  if (g_fw.phase == FwPhase::Stream) {
    if (g_stream.hostPending && g_stream.hostStarted) kernel_host_abort();
    return;
  }
  // A frame cut off is dropped: the next client starts with a handshake.
  g_fw.phase = FwPhase::Idle;
}

bool fw_cpu_runnable() {
  const LinkStream& s = g_stream;
  return g_fw.program == ProgramState::Running && !s.hostPending && !s.blockLeft &&
         (!s.toPc || s.out.size() < STREAM_ROOM);
}

void fw_run(uint64_t budget) {
  uint64_t used = 0;
  while (used < budget && fw_cpu_runnable()) {
    uint64_t before = g_cpu.instructions;
    StopInfo s = cpu_run(g_cpu, g_mem, budget - used);
    used += g_cpu.instructions - before + 1;  // a call counts too, so the loop always ends
    switch (s.kind) {
      case StopKind::None:
        break;
      case StopKind::Break:
        // Host calls are the simulator's whatever handler the program installed.
        if (kernel_is_host_call(s.code))
          kernel_host_call(s.code, s.pc);
        else if (kernel_on_break() == CallResult::Stop)
          fw_stop_program(s.pc);
        break;
      case StopKind::BiosCall:
        if (kernel_bios_call(s.code, g_cpu.r[9]) == CallResult::Stop) fw_stop_program(s.pc);
        used += 16 + kernel_take_work();
        break;
      case StopKind::HwBreak:
        if (kernel_on_debug() == CallResult::Stop) fw_stop_program(s.pc);
        break;
      case StopKind::Exception:
        if (kernel_on_exception(s) == CallResult::Stop) fw_stop_program(s.pc);
        used += 16 + kernel_take_work();
        break;
      case StopKind::KernelTrap: {
        uint32_t pc = s.pc;
        if (kernel_on_trap(s.code, &pc) == CallResult::Stop) fw_stop_program(pc);
        used += 16 + kernel_take_work();
        break;
      }
    }
  }
}

std::string fw_status_text() {
  char buf[96];
  switch (g_fw.program) {
    case ProgramState::None:
      return "idle";
    case ProgramState::Running:
      snprintf(buf, sizeof buf, "running a program at pc %08x%s", g_cpu.pc,
               g_stream.hostPending                  ? " (waiting for the PC's reply)"
               : g_stream.toPc && !fw_cpu_runnable() ? " (waiting for the PC to take its output)"
                                                     : "");
      return buf;
    case ProgramState::Stopped:
      snprintf(buf, sizeof buf, "stopped at pc %08x", g_fw.stopPc);
      return buf;
  }
  return "idle";
}
