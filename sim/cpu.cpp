// The R3000A interpreter: the integer instruction set with its load and branch delay slots,
// the exceptions and their COP0 state, and the COP0 debug breakpoints.
//
// The hot loop keeps pc, the delay-slot state and the pending load in locals and fetches from
// RAM directly. Two copies of the loop exist: the plain one, and a checked one that also tests
// the debug breakpoints and honours the isolated cache; cpu_run picks one from COP0 and picks
// again after every mtc0.
//
// cop2 (the GTE) is not simulated: its instructions, lwc2 and swc2 included, execute as no-ops.
// cop1 and cop3 raise coprocessor-unusable. User mode is kept only as SR's mode stack and for
// the COP0 usability check; memory accesses are not checked against it.
#include <cstdint>

#include "sim/cpu_memory.h"
#include "sim/machine.h"

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace {

constexpr uint32_t SR_KUC = 1u << 1;
constexpr uint32_t SR_ISC = 1u << 16;  // isolated cache: stores do not reach memory
constexpr uint32_t SR_CU0 = 1u << 28;
constexpr uint32_t CAUSE_BD = 1u << 31;
constexpr uint32_t CAUSE_CE_SHIFT = 28;
constexpr uint32_t CAUSE_CLEARED = CAUSE_BD | (3u << CAUSE_CE_SHIFT) | (0x1Fu << 2);
constexpr uint32_t PRID_R3000A = 0x00000002;

// DCIC: status bits (set by a hit) and enables.
constexpr uint32_t DCIC_HIT_ANY = 1u << 0;
constexpr uint32_t DCIC_HIT_BPC = 1u << 1;
constexpr uint32_t DCIC_HIT_BDA = 1u << 2;
constexpr uint32_t DCIC_HIT_READ = 1u << 3;
constexpr uint32_t DCIC_HIT_WRITE = 1u << 4;
constexpr uint32_t DCIC_MASTER = 1u << 23;
constexpr uint32_t DCIC_EXEC = 1u << 24;
constexpr uint32_t DCIC_DATA = 1u << 25;
constexpr uint32_t DCIC_ON_READ = 1u << 26;
constexpr uint32_t DCIC_ON_WRITE = 1u << 27;
constexpr uint32_t DCIC_ENABLE_BREAK = 1u << 30;  // enables bits 24-27
constexpr uint32_t DCIC_ENABLE_ALL = 1u << 31;    // enables bits 24-29
constexpr uint32_t DCIC_WRITABLE = 0xFF80F03F;
constexpr uint32_t DCIC_GATES = DCIC_MASTER | DCIC_ENABLE_BREAK | DCIC_ENABLE_ALL;
constexpr uint32_t DCIC_EXEC_ARMED = DCIC_GATES | DCIC_EXEC;
constexpr uint32_t DCIC_READ_ARMED = DCIC_GATES | DCIC_DATA | DCIC_ON_READ;
constexpr uint32_t DCIC_WRITE_ARMED = DCIC_GATES | DCIC_DATA | DCIC_ON_WRITE;

bool armed(uint32_t dcic, uint32_t bits) { return (dcic & bits) == bits; }

bool exec_hit(const Cpu& c, uint32_t pc)
{
  return armed(c.cop0[COP0_DCIC], DCIC_EXEC_ARMED) &&
         ((pc ^ c.cop0[COP0_BPC]) & c.cop0[COP0_BPCM]) == 0;
}

bool data_hit(const Cpu& c, uint32_t addr, uint32_t bits)
{
  return armed(c.cop0[COP0_DCIC], bits) && ((addr ^ c.cop0[COP0_BDA]) & c.cop0[COP0_BDAM]) == 0;
}

// Whether the checked loop is needed: any breakpoint armed, or the cache isolated.
bool needs_checks(const Cpu& c)
{
  uint32_t dcic = c.cop0[COP0_DCIC];
  return armed(dcic, DCIC_EXEC_ARMED) || armed(dcic, DCIC_READ_ARMED) ||
         armed(dcic, DCIC_WRITE_ARMED) || (c.cop0[COP0_SR] & SR_ISC) != 0;
}

bool is_bios_vector(uint32_t pc)
{
  if (pc >= 0xC0000000)
    return false;
  uint32_t p = pc & 0x1FFFFFFF;
  return p == 0xA0 || p == 0xB0 || p == 0xC0;
}

void write_cop0(Cpu& c, uint32_t reg, uint32_t v)
{
  switch (reg) {
  case COP0_BPC:
  case COP0_BDA:
  case COP0_BDAM:
  case COP0_BPCM:
  case COP0_SR:
    c.cop0[reg] = v;
    break;
  case COP0_DCIC:
    c.cop0[reg] = v & DCIC_WRITABLE;
    break;
  case COP0_CAUSE:  // only the two software interrupt bits are writable
    c.cop0[reg] = (c.cop0[reg] & ~0x300u) | (v & 0x300u);
    break;
  default:  // TAR, BadVaddr, EPC, PRID are read-only; the rest do not exist
    break;
  }
}

uint32_t read_cop0(const Cpu& c, uint32_t reg)
{
  return reg == COP0_PRID ? PRID_R3000A : c.cop0[reg];
}

// What the hardware does on entering an exception, apart from the jump to the handler.
void enter_exception(Cpu& c, uint32_t code, uint32_t pc, bool delay, uint32_t ce)
{
  c.cop0[COP0_EPC] = delay ? pc - 4 : pc;
  c.cop0[COP0_CAUSE] = (c.cop0[COP0_CAUSE] & ~CAUSE_CLEARED) | (code << 2) |
                       (delay ? CAUSE_BD : 0) | (ce << CAUSE_CE_SHIFT);
  uint32_t sr = c.cop0[COP0_SR];
  c.cop0[COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
}

void pop_mode_stack(Cpu& c)
{
  uint32_t sr = c.cop0[COP0_SR];
  c.cop0[COP0_SR] = (sr & ~0x0Fu) | ((sr >> 2) & 0x0Fu);
}

enum class LoopEnd { Budget, Stop, Reselect };

// Runs up to budget instructions; counts them into *executed.
template <bool Checked>
LoopEnd run_loop(Cpu& c, Memory& m, uint64_t budget, uint64_t* executed, StopInfo* stop)
{
  uint32_t* const r = c.r;
  uint8_t* const ram = m.ram.data();
  uint32_t pc = c.pc, npc = c.nextPc;
  uint32_t ldReg = c.loadReg & 31, ldVal = c.loadValue;
  bool branch = c.branchPending;  // the instruction at pc sits in a delay slot
  uint64_t left = budget;

  // Context of the instruction being executed, for the exception and stop paths.
  uint32_t thisPc = 0, instr = 0;
  bool delay = false;
  uint32_t excCode = 0, excCe = 0, badVaddr = 0, hitBits = 0;
  bool hasBadVaddr = false;
  LoopEnd end = LoopEnd::Budget;

// Register writes: an ALU result cancels a load still pending for the same register.
#define WR(reg, value)                     \
  do {                                     \
    uint32_t reg_ = (reg);                 \
    r[reg_] = (value);                     \
    ldReg = ldReg == reg_ ? 0 : ldReg;     \
  } while (0)
// Delayed writes (loads, mfc0): a second load to the register cancels the first.
#define WR_DELAYED(reg, value)             \
  do {                                     \
    uint32_t reg_ = (reg);                 \
    ldReg = ldReg == reg_ ? 0 : ldReg;     \
    nReg = reg_;                           \
    nVal = (value);                        \
  } while (0)
#define RAISE(code)      \
  do {                   \
    excCode = (code);    \
    goto exception;      \
  } while (0)
#define RAISE_ADDR(code, addr) \
  do {                         \
    badVaddr = (addr);         \
    hasBadVaddr = true;        \
    RAISE(code);               \
  } while (0)
#define CHECK_READ(addr)                                                       \
  do {                                                                         \
    if constexpr (Checked) {                                                   \
      if (data_hit(c, (addr), DCIC_READ_ARMED)) {                              \
        hitBits = DCIC_HIT_ANY | DCIC_HIT_BDA | DCIC_HIT_READ;                 \
        goto hw_break;                                                         \
      }                                                                        \
    }                                                                          \
  } while (0)
// Not wrapped in do/while: with the cache isolated, its break leaves the opcode switch and
// the store is dropped.
#define CHECK_WRITE(addr)                                                      \
  if constexpr (Checked) {                                                     \
    if (data_hit(c, (addr), DCIC_WRITE_ARMED)) {                               \
      hitBits = DCIC_HIT_ANY | DCIC_HIT_BDA | DCIC_HIT_WRITE;                  \
      goto hw_break;                                                           \
    }                                                                          \
    if (c.cop0[COP0_SR] & SR_ISC)                                              \
      break;                                                                   \
  }

  while (left != 0) {
    thisPc = pc;
    delay = branch;
    pc = npc;
    npc += 4;
    branch = false;
    // Fetch: RAM above the BIOS vectors directly, everything else through the slow path.
    if (LIKELY((thisPc & 0x1F800003) == 0 && (thisPc & 0x007FFF00) != 0 &&
               thisPc < 0xC0000000)) {
      instr = ram_read32(ram, mem_ram_offset(thisPc));
    } else {
      if (is_bios_vector(thisPc)) {
        stop->kind = StopKind::BiosCall;
        stop->code = thisPc & 0xFF;
        stop->pc = thisPc;
        goto stopped;
      }
      if (thisPc & 3)
        RAISE_ADDR(EXC_ADEL, thisPc);
      instr = mem_read32(m, thisPc);
    }
    if constexpr (Checked) {
      if (exec_hit(c, thisPc)) {
        hitBits = DCIC_HIT_ANY | DCIC_HIT_BPC;
        goto hw_break;
      }
    }

    {
      uint32_t nReg = 0, nVal = 0;
      const uint32_t rs = (instr >> 21) & 31;
      const uint32_t rt = (instr >> 16) & 31;
      const uint32_t rd = (instr >> 11) & 31;
      const uint32_t simm = uint32_t(int32_t(int16_t(instr)));
      const uint32_t imm = instr & 0xFFFF;

      switch (instr >> 26) {
      case 0x00:  // SPECIAL
        switch (instr & 63) {
        case 0x00: WR(rd, r[rt] << ((instr >> 6) & 31)); break;                        // sll
        case 0x02: WR(rd, r[rt] >> ((instr >> 6) & 31)); break;                        // srl
        case 0x03: WR(rd, uint32_t(int32_t(r[rt]) >> ((instr >> 6) & 31))); break;     // sra
        case 0x04: WR(rd, r[rt] << (r[rs] & 31)); break;                               // sllv
        case 0x06: WR(rd, r[rt] >> (r[rs] & 31)); break;                               // srlv
        case 0x07: WR(rd, uint32_t(int32_t(r[rt]) >> (r[rs] & 31))); break;            // srav
        case 0x08:  // jr
          npc = r[rs];
          branch = true;
          break;
        case 0x09: {  // jalr
          uint32_t target = r[rs];
          WR(rd, thisPc + 8);
          npc = target;
          branch = true;
          break;
        }
        case 0x0C: RAISE(EXC_SYSCALL);
        case 0x0D: RAISE(EXC_BREAK);
        case 0x10: WR(rd, c.hi); break;  // mfhi
        case 0x11: c.hi = r[rs]; break;  // mthi
        case 0x12: WR(rd, c.lo); break;  // mflo
        case 0x13: c.lo = r[rs]; break;  // mtlo
        case 0x18: {  // mult
          int64_t p = int64_t(int32_t(r[rs])) * int64_t(int32_t(r[rt]));
          c.lo = uint32_t(p);
          c.hi = uint32_t(uint64_t(p) >> 32);
          break;
        }
        case 0x19: {  // multu
          uint64_t p = uint64_t(r[rs]) * uint64_t(r[rt]);
          c.lo = uint32_t(p);
          c.hi = uint32_t(p >> 32);
          break;
        }
        case 0x1A: {  // div
          int32_t n = int32_t(r[rs]), d = int32_t(r[rt]);
          if (d == 0) {
            c.lo = n >= 0 ? 0xFFFFFFFFu : 1u;
            c.hi = uint32_t(n);
          } else if (n == INT32_MIN && d == -1) {
            c.lo = 0x80000000u;
            c.hi = 0;
          } else {
            c.lo = uint32_t(n / d);
            c.hi = uint32_t(n % d);
          }
          break;
        }
        case 0x1B: {  // divu
          uint32_t n = r[rs], d = r[rt];
          if (d == 0) {
            c.lo = 0xFFFFFFFFu;
            c.hi = n;
          } else {
            c.lo = n / d;
            c.hi = n % d;
          }
          break;
        }
        case 0x20: {  // add
          int32_t s;
          if (__builtin_add_overflow(int32_t(r[rs]), int32_t(r[rt]), &s))
            RAISE(EXC_OVF);
          WR(rd, uint32_t(s));
          break;
        }
        case 0x21: WR(rd, r[rs] + r[rt]); break;  // addu
        case 0x22: {  // sub
          int32_t s;
          if (__builtin_sub_overflow(int32_t(r[rs]), int32_t(r[rt]), &s))
            RAISE(EXC_OVF);
          WR(rd, uint32_t(s));
          break;
        }
        case 0x23: WR(rd, r[rs] - r[rt]); break;                              // subu
        case 0x24: WR(rd, r[rs] & r[rt]); break;                              // and
        case 0x25: WR(rd, r[rs] | r[rt]); break;                              // or
        case 0x26: WR(rd, r[rs] ^ r[rt]); break;                              // xor
        case 0x27: WR(rd, ~(r[rs] | r[rt])); break;                           // nor
        case 0x2A: WR(rd, int32_t(r[rs]) < int32_t(r[rt]) ? 1u : 0u); break;  // slt
        case 0x2B: WR(rd, r[rs] < r[rt] ? 1u : 0u); break;                    // sltu
        default: RAISE(EXC_RI);
        }
        break;

      case 0x01: {  // REGIMM: bit 16 picks gez, rt 0x10/0x11 (and their aliases) link
        bool taken = ((int32_t(r[rs]) < 0) ? 1u : 0u) ^ (rt & 1);
        if ((rt & 0x1E) == 0x10)
          WR(31, thisPc + 8);
        if (taken)
          npc = thisPc + 4 + (simm << 2);
        branch = true;
        break;
      }
      case 0x02:  // j
        npc = (thisPc & 0xF0000000) | ((instr & 0x03FFFFFF) << 2);
        branch = true;
        break;
      case 0x03:  // jal
        WR(31, thisPc + 8);
        npc = (thisPc & 0xF0000000) | ((instr & 0x03FFFFFF) << 2);
        branch = true;
        break;
      case 0x04:  // beq
        if (r[rs] == r[rt])
          npc = thisPc + 4 + (simm << 2);
        branch = true;
        break;
      case 0x05:  // bne
        if (r[rs] != r[rt])
          npc = thisPc + 4 + (simm << 2);
        branch = true;
        break;
      case 0x06:  // blez
        if (int32_t(r[rs]) <= 0)
          npc = thisPc + 4 + (simm << 2);
        branch = true;
        break;
      case 0x07:  // bgtz
        if (int32_t(r[rs]) > 0)
          npc = thisPc + 4 + (simm << 2);
        branch = true;
        break;
      case 0x08: {  // addi
        int32_t s;
        if (__builtin_add_overflow(int32_t(r[rs]), int32_t(simm), &s))
          RAISE(EXC_OVF);
        WR(rt, uint32_t(s));
        break;
      }
      case 0x09: WR(rt, r[rs] + simm); break;                              // addiu
      case 0x0A: WR(rt, int32_t(r[rs]) < int32_t(simm) ? 1u : 0u); break;  // slti
      case 0x0B: WR(rt, r[rs] < simm ? 1u : 0u); break;                    // sltiu
      case 0x0C: WR(rt, r[rs] & imm); break;                               // andi
      case 0x0D: WR(rt, r[rs] | imm); break;                               // ori
      case 0x0E: WR(rt, r[rs] ^ imm); break;                               // xori
      case 0x0F: WR(rt, imm << 16); break;                                 // lui

      case 0x10:  // COP0
        if ((c.cop0[COP0_SR] & (SR_KUC | SR_CU0)) == SR_KUC) {
          excCe = 0;
          RAISE(EXC_CPU);
        }
        if (rs & 0x10) {
          if ((instr & 63) != 0x10)  // only rfe: there is no TLB
            RAISE(EXC_RI);
          pop_mode_stack(c);
          break;
        }
        switch (rs) {
        case 0x00:  // mfc0
        case 0x02:  // cfc0
          WR_DELAYED(rt, read_cop0(c, rd));
          break;
        case 0x04:  // mtc0: may arm or disarm the checks, so the loop is chosen again
          write_cop0(c, rd, r[rt]);
          if (needs_checks(c) != Checked)
            end = LoopEnd::Reselect;
          break;
        case 0x06:  // ctc0: no control registers
          break;
        default:
          RAISE(EXC_RI);
        }
        break;
      case 0x11:  // COP1
        excCe = 1;
        RAISE(EXC_CPU);
      case 0x12:  // COP2 (GTE): not simulated
        break;
      case 0x13:  // COP3
        excCe = 3;
        RAISE(EXC_CPU);

      case 0x20: {  // lb
        uint32_t a = r[rs] + simm;
        CHECK_READ(a);
        uint8_t v = mem_is_ram(a) ? ram[mem_ram_offset(a)] : mem_read8(m, a);
        WR_DELAYED(rt, uint32_t(int32_t(int8_t(v))));
        break;
      }
      case 0x21: {  // lh
        uint32_t a = r[rs] + simm;
        if (a & 1)
          RAISE_ADDR(EXC_ADEL, a);
        CHECK_READ(a);
        uint16_t v = mem_is_ram(a) ? ram_read16(ram, mem_ram_offset(a)) : mem_read16(m, a);
        WR_DELAYED(rt, uint32_t(int32_t(int16_t(v))));
        break;
      }
      case 0x22: {  // lwl: merges with a load still pending for rt
        uint32_t a = r[rs] + simm;
        CHECK_READ(a);
        uint32_t al = a & ~3u;
        uint32_t w = mem_is_ram(al) ? ram_read32(ram, mem_ram_offset(al)) : mem_read32(m, al);
        uint32_t cur = rt == ldReg ? ldVal : r[rt];
        uint32_t sh = (a & 3) * 8;
        WR_DELAYED(rt, (cur & (0x00FFFFFFu >> sh)) | (w << (24 - sh)));
        break;
      }
      case 0x23: {  // lw
        uint32_t a = r[rs] + simm;
        if (a & 3)
          RAISE_ADDR(EXC_ADEL, a);
        CHECK_READ(a);
        uint32_t v = mem_is_ram(a) ? ram_read32(ram, mem_ram_offset(a)) : mem_read32(m, a);
        WR_DELAYED(rt, v);
        break;
      }
      case 0x24: {  // lbu
        uint32_t a = r[rs] + simm;
        CHECK_READ(a);
        uint8_t v = mem_is_ram(a) ? ram[mem_ram_offset(a)] : mem_read8(m, a);
        WR_DELAYED(rt, v);
        break;
      }
      case 0x25: {  // lhu
        uint32_t a = r[rs] + simm;
        if (a & 1)
          RAISE_ADDR(EXC_ADEL, a);
        CHECK_READ(a);
        uint16_t v = mem_is_ram(a) ? ram_read16(ram, mem_ram_offset(a)) : mem_read16(m, a);
        WR_DELAYED(rt, v);
        break;
      }
      case 0x26: {  // lwr
        uint32_t a = r[rs] + simm;
        CHECK_READ(a);
        uint32_t al = a & ~3u;
        uint32_t w = mem_is_ram(al) ? ram_read32(ram, mem_ram_offset(al)) : mem_read32(m, al);
        uint32_t cur = rt == ldReg ? ldVal : r[rt];
        uint32_t sh = (a & 3) * 8;
        WR_DELAYED(rt, (cur & ~(0xFFFFFFFFu >> sh)) | (w >> sh));
        break;
      }
      case 0x28: {  // sb
        uint32_t a = r[rs] + simm;
        CHECK_WRITE(a);
        if (mem_is_ram(a))
          ram[mem_ram_offset(a)] = uint8_t(r[rt]);
        else
          mem_write8(m, a, uint8_t(r[rt]));
        break;
      }
      case 0x29: {  // sh
        uint32_t a = r[rs] + simm;
        if (a & 1)
          RAISE_ADDR(EXC_ADES, a);
        CHECK_WRITE(a);
        if (mem_is_ram(a))
          ram_write16(ram, mem_ram_offset(a), uint16_t(r[rt]));
        else
          mem_write16(m, a, uint16_t(r[rt]));
        break;
      }
      case 0x2A: {  // swl
        uint32_t a = r[rs] + simm;
        CHECK_WRITE(a);
        uint32_t al = a & ~3u;
        uint32_t sh = (a & 3) * 8;
        uint32_t w = mem_read32(m, al);
        mem_write32(m, al, (w & ~(0xFFFFFFFFu >> (24 - sh))) | (r[rt] >> (24 - sh)));
        break;
      }
      case 0x2B: {  // sw
        uint32_t a = r[rs] + simm;
        if (a & 3)
          RAISE_ADDR(EXC_ADES, a);
        CHECK_WRITE(a);
        if (mem_is_ram(a))
          ram_write32(ram, mem_ram_offset(a), r[rt]);
        else
          mem_write32(m, a, r[rt]);
        break;
      }
      case 0x2E: {  // swr
        uint32_t a = r[rs] + simm;
        CHECK_WRITE(a);
        uint32_t al = a & ~3u;
        uint32_t sh = (a & 3) * 8;
        uint32_t w = mem_read32(m, al);
        mem_write32(m, al, (w & ~(0xFFFFFFFFu << sh)) | (r[rt] << sh));
        break;
      }
      case 0x31:  // lwc1
      case 0x33:  // lwc3
      case 0x39:  // swc1
      case 0x3B:  // swc3
        excCe = (instr >> 26) & 3;
        RAISE(EXC_CPU);
      case 0x32:  // lwc2, swc2: the GTE is not simulated
      case 0x3A:
        break;
      default:
        RAISE(EXC_RI);
      }

      // The load issued one instruction ago lands now; this one's becomes pending.
      r[ldReg] = ldVal;
      ldReg = nReg;
      ldVal = nVal;
      r[0] = 0;
    }
    --left;
    if (UNLIKELY(end == LoopEnd::Reselect))
      break;
  }
  *executed = budget - left;
  c.pc = pc;
  c.nextPc = npc;
  c.loadReg = ldReg;
  c.loadValue = ldVal;
  c.branchPending = c.inDelaySlot = branch;
  return end;

exception:
  // The faulting instruction has done nothing and counts as executed.
  --left;
  enter_exception(c, excCode, thisPc, delay, excCe);
  if (hasBadVaddr)
    c.cop0[COP0_BADVADDR] = badVaddr;
  if (excCode == EXC_BREAK) {
    stop->kind = StopKind::Break;
    stop->code = (instr >> 6) & 0xFFFFF;
    stop->pc = thisPc;
  } else {
    stop->kind = StopKind::Exception;
    stop->code = excCode;
    stop->pc = c.cop0[COP0_EPC];
  }
  goto stopped;

hw_break:
  __attribute__((unused));  // only the checked loop gets here
  // Nothing of the instruction has happened; the hardware enters the debug exception with
  // the code of break.
  enter_exception(c, EXC_BREAK, thisPc, delay, 0);
  c.cop0[COP0_DCIC] |= hitBits;
  stop->kind = StopKind::HwBreak;
  stop->code = hitBits;
  stop->pc = c.cop0[COP0_EPC];
  goto stopped;

stopped:
  // Stopped at thisPc, with the state as before it: pc is that instruction, nextPc what
  // follows it. The pending load lands so that the registers are complete for the firmware.
  r[ldReg] = ldVal;
  r[0] = 0;
  *executed = budget - left;
  c.pc = thisPc;
  c.nextPc = pc;
  c.loadReg = 0;
  c.loadValue = 0;
  c.branchPending = c.inDelaySlot = delay;
  return LoopEnd::Stop;

#undef WR
#undef WR_DELAYED
#undef RAISE
#undef RAISE_ADDR
#undef CHECK_READ
#undef CHECK_WRITE
}

}  // namespace

void cpu_start(Cpu& c, uint32_t pc)
{
  c.pc = pc;
  c.nextPc = pc + 4;
  c.loadReg = 0;
  c.loadValue = 0;
  c.inDelaySlot = c.branchPending = false;
  c.cop0[COP0_PRID] = PRID_R3000A;
}

StopInfo cpu_run(Cpu& c, Memory& m, uint64_t budget)
{
  StopInfo stop;
  while (budget != 0) {
    uint64_t executed = 0;
    LoopEnd end = needs_checks(c) ? run_loop<true>(c, m, budget, &executed, &stop)
                                  : run_loop<false>(c, m, budget, &executed, &stop);
    c.instructions += executed;
    budget -= executed;
    if (end == LoopEnd::Stop)
      return stop;
  }
  return stop;
}

void cpu_return_from_call(Cpu& c, uint32_t v0)
{
  c.r[2] = v0;
  cpu_start(c, c.r[31]);
}

void cpu_resume_after_break(Cpu& c)
{
  pop_mode_stack(c);
  c.pc = c.nextPc;
  c.nextPc = c.pc + 4;
  c.loadReg = 0;
  c.loadValue = 0;
  c.inDelaySlot = c.branchPending = false;
}
