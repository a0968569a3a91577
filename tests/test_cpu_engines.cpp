// The block engine against the step-by-step loop on generated programs: many short sequences
// from a seeded generator (ALU work on values near the overflow edges, hi and lo, loads and
// stores into RAM, its KSEG1 mirror and the scratchpad, forward branches and jumps with their
// delay slots, moves to and from the GTE, and in a second set counted loops whose block goes on
// into itself) run once through the step-by-step loop alone, once through cpu_run in one go, once
// in slices of random size and once with the blocks' native code off, and must end in the same
// state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/cpu/internal.h"
#include "tests/test_cpu_rig.h"

using namespace as;

namespace {

constexpr uint32_t RAM_WINDOW = 0x80020000;      // s0; s2 reaches it through KSEG1
constexpr uint32_t SCRATCH_WINDOW = 0x1F800100;  // s1
constexpr uint32_t WINDOW = 0x400;               // bytes around each base that accesses reach
constexpr uint32_t BODY = 40;                    // generated instructions; a break follows
constexpr uint64_t LIMIT = 5000;                 // instructions: forward branches end sooner

struct Gen {
  uint64_t s;
  uint32_t next() {  // splitmix64
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 16);
  }
  uint32_t below(uint32_t n) { return next() % n; }
  bool chance(uint32_t percent) { return below(100) < percent; }
};

// s0-s2 hold the windows' bases; s3 counts a loop's rounds where the program has loops.
bool reserved(uint32_t r, bool loops) { return r == s0 || r == s1 || r == s2 || (loops && r == s3); }

// A program and the state it starts from.
struct Case {
  std::vector<uint32_t> words;
  uint32_t regs[32];
  std::vector<uint8_t> ram, scratch;  // the windows' first contents
};

// Draws from the generator are never two arguments of one call, whose order is the compiler's:
// a seed gives the same program with every compiler, so a failure reproduces with any of them.
struct Builder {
  Gen& g;
  bool loops;
  std::vector<uint32_t> w;
  uint32_t recent[3] = {t0, t1, t2};  // the last destinations, the latest first: sources favour them

  uint32_t src() {
    uint32_t k = g.below(100);
    return k < 30 ? recent[0] : k < 50 ? recent[1 + g.below(2)] : g.below(32);
  }
  uint32_t dst() {
    uint32_t r;
    do r = g.chance(5) ? 0 : 1 + g.below(31);
    while (reserved(r, loops));
    recent[2] = recent[1];
    recent[1] = recent[0];
    recent[0] = r;
    return r;
  }
  uint32_t base() {
    const uint32_t bases[] = {s0, s0, s1, s2};
    return bases[g.below(4)];
  }
  // An offset from a base, mostly aligned to size.
  int offset(uint32_t size) {
    int off = int(g.below(WINDOW)) - int(WINDOW / 2);
    if (size > 1 && g.chance(95)) off &= ~int(size - 1);
    return off;
  }
  void alu() {
    const uint32_t d = dst(), s = src(), t = src();
    switch (g.below(18)) {
      case 0:
        w.push_back(sll(d, t, g.below(32)));
        break;
      case 1:
        w.push_back(srl(d, t, g.below(32)));
        break;
      case 2:
        w.push_back(sra(d, t, g.below(32)));
        break;
      case 3:
        w.push_back(sllv(d, t, s));
        break;
      case 4:
        w.push_back(srlv(d, t, s));
        break;
      case 5:
        w.push_back(srav(d, t, s));
        break;
      case 6:
        w.push_back(g.chance(30) ? add(d, s, t) : addu(d, s, t));
        break;
      case 7:
        w.push_back(g.chance(30) ? sub(d, s, t) : subu(d, s, t));
        break;
      case 8:
        w.push_back(and_(d, s, t));
        break;
      case 9:
        w.push_back(or_(d, s, t));
        break;
      case 10:
        w.push_back(xor_(d, s, t));
        break;
      case 11:
        w.push_back(nor(d, s, t));
        break;
      case 12:
        w.push_back(slt(d, s, t));
        break;
      case 13:
        w.push_back(sltu(d, s, t));
        break;
      case 14:
        w.push_back(g.chance(30) ? addi(d, s, int(g.next())) : addiu(d, s, int(g.next())));
        break;
      case 15:
        w.push_back(g.chance(50) ? slti(d, s, int(g.next())) : sltiu(d, s, int(g.next())));
        break;
      case 16: {
        const uint32_t imm = g.next() & 0xFFFF;
        const uint32_t k = g.below(3);
        w.push_back(k == 0 ? andi(d, s, imm) : k == 1 ? ori(d, s, imm) : xori(d, s, imm));
        break;
      }
      default:
        w.push_back(lui(d, g.next() & 0xFFFF));
        break;
    }
  }
  void hilo() {
    const uint32_t s = src(), t = src();
    switch (g.below(8)) {
      case 0:
        w.push_back(mult(s, t));
        break;
      case 1:
        w.push_back(multu(s, t));
        break;
      case 2:
        w.push_back(div(s, t));
        break;
      case 3:
        w.push_back(divu(s, t));
        break;
      case 4:
        w.push_back(mfhi(dst()));
        break;
      case 5:
        w.push_back(mflo(dst()));
        break;
      case 6:
        w.push_back(mthi(s));
        break;
      default:
        w.push_back(mtlo(s));
        break;
    }
  }
  void load() {
    const uint32_t b = base();
    switch (g.below(7)) {
      case 0: {
        const uint32_t d = dst();
        w.push_back(lb(d, offset(1), b));
      } break;
      case 1: {
        const uint32_t d = dst();
        w.push_back(lbu(d, offset(1), b));
      } break;
      case 2: {
        const uint32_t d = dst();
        w.push_back(lh(d, offset(2), b));
      } break;
      case 3: {
        const uint32_t d = dst();
        w.push_back(lhu(d, offset(2), b));
      } break;
      case 4: {
        const uint32_t d = g.chance(50) ? recent[0] : dst();
        w.push_back(lwl(d, offset(1), b));
      } break;
      case 5: {
        const uint32_t d = g.chance(50) ? recent[0] : dst();
        w.push_back(lwr(d, offset(1), b));
      } break;
      default: {
        const uint32_t d = dst();
        w.push_back(lw(d, offset(4), b));
      } break;
    }
  }
  void store() {
    const uint32_t b = base(), t = src();
    switch (g.below(5)) {
      case 0:
        w.push_back(sb(t, offset(1), b));
        break;
      case 1:
        w.push_back(sh(t, offset(2), b));
        break;
      case 2:
        w.push_back(swl(t, offset(1), b));
        break;
      case 3:
        w.push_back(swr(t, offset(1), b));
        break;
      default:
        w.push_back(sw(t, offset(4), b));
        break;
    }
  }
  void branch() {
    const size_t i = w.size();
    const int off = int(g.below(uint32_t(BODY - i - 1))) + 1;  // to i + 1 + off, at most BODY
    const uint32_t s = src(), t = src();
    switch (g.below(8)) {
      case 0:
        w.push_back(beq(s, t, off));
        break;
      case 1:
        w.push_back(bne(s, t, off));
        break;
      case 2:
        w.push_back(blez(s, off));
        break;
      case 3:
        w.push_back(bgtz(s, off));
        break;
      case 4:
        w.push_back(bltz(s, off));
        break;
      case 5:
        w.push_back(bgez(s, off));
        break;
      case 6:
        w.push_back(bltzal(s, off));
        break;
      default:
        w.push_back(bgezal(s, off));
        break;
    }
  }
  void jump() {
    const size_t i = w.size();
    if (i + 4 < BODY && g.chance(50)) {  // through a register: its two halves, then jr or jalr
      const uint32_t target = PROG + 4 * (uint32_t(i) + 3 + g.below(uint32_t(BODY - i - 2)));
      uint32_t to = dst();
      if (to == 0) to = t9;
      w.push_back(lui(to, target >> 16));
      w.push_back(ori(to, to, target & 0xFFFF));
      w.push_back(g.chance(50) ? jr(to) : jalr(g.chance(50) ? ra : dst(), to));
      return;
    }
    const uint32_t target = PROG + 4 * (uint32_t(i) + 2 + g.below(uint32_t(BODY - i - 1)));
    w.push_back(g.chance(50) ? j(target) : jal(target));
  }
  // A counted loop of straight-line work, run a few rounds: bgtz, so that a branch from
  // before it into its body (with s3 at 0 or less) leaves it at once.
  void loop() {
    w.push_back(addiu(s3, zero, 2 + g.below(3)));
    const size_t head = w.size();
    for (uint32_t n = 3 + g.below(10); n > 0; n--) {
      const uint32_t k = g.below(100);
      if (k < 35)
        alu();
      else if (k < 65)
        hilo();
      else if (k < 85)
        load();
      else
        store();
    }
    w.push_back(addiu(s3, s3, uint32_t(-1)));
    const int back = int(head) - int(w.size()) - 1;
    w.push_back(bgtz(s3, back));
    alu();  // the delay slot
  }
  void gte() {  // moves between the GPRs and the GTE's data registers
    const uint32_t reg = g.below(8);
    const uint32_t from = g.chance(50) ? recent[0] : src();
    w.push_back(g.chance(50) ? (0x48800000u | (from << 16) | (reg << 11))     // mtc2
                             : (0x48000000u | (dst() << 16) | (reg << 11)));  // mfc2
  }
};

Case make_case(uint64_t seed, bool loops) {
  Gen g{seed * 0x100000001B3ull + 7};
  Builder b{g, loops, {}};
  while (b.w.size() < BODY) {
    uint32_t k = g.below(100);
    if (loops && k < 15 && b.w.size() + 16 < BODY)
      b.loop();
    else if (k < 30)
      b.alu();
    else if (k < 40)
      b.hilo();
    else if (k < 58)
      b.load();
    else if (k < 72)
      b.store();
    else if (k < 84 && b.w.size() + 1 < BODY)
      b.branch();
    else if (k < 90 && b.w.size() + 2 < BODY)
      b.jump();
    else if (k < 97)
      b.gte();
    else
      b.alu();
  }
  b.w.resize(BODY);  // a jump's last word may have gone past
  b.w.push_back(brk(1));
  b.w.push_back(nop);
  Case c;
  c.words = b.w;
  const uint32_t edges[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF8000, 0x7FFF};
  for (uint32_t r = 0; r < 32; r++) {
    uint32_t k = g.below(3);
    if (k == 1) {
      const uint32_t high = g.next();
      c.regs[r] = high << 16 | g.next();
    } else {
      c.regs[r] = k == 0 ? g.below(16) : edges[g.below(7)];
    }
  }
  c.regs[0] = 0;
  c.regs[s0] = RAM_WINDOW + WINDOW / 2;
  c.regs[s1] = SCRATCH_WINDOW + WINDOW / 2;
  c.regs[s2] = (RAM_WINDOW | 0xA0000000) + WINDOW / 2;
  if (loops) c.regs[s3] = g.below(3);
  for (uint32_t i = 0; i < WINDOW; i++) c.ram.push_back(uint8_t(g.next()));
  for (uint32_t i = 0; i < WINDOW; i++) c.scratch.push_back(uint8_t(g.next()));
  return c;
}

void start(Rig& r, const Case& k) {
  r.cpu = {};
  for (size_t i = 0; i < k.words.size(); i++) mem_write32(r.m, PROG + 4 * uint32_t(i), k.words[i]);
  for (uint32_t i = 0; i < WINDOW; i++) {
    mem_write8(r.m, RAM_WINDOW + i, k.ram[i]);
    mem_write8(r.m, SCRATCH_WINDOW + i, k.scratch[i]);
  }
  for (uint32_t i = 0; i < 32; i++) r.cpu.r[i] = k.regs[i];
  r.cop0(COP0_SR) = 1u << 30;  // the GTE usable
  cpu_start(r.cpu, PROG);
}

// The reference: the step-by-step loop alone.
StopInfo run_steps(Rig& r) {
  StopInfo stop;
  uint64_t total = 0;
  while (total < LIMIT) {
    uint64_t ran = 0;
    cpu::LoopEnd end = cpu::step_loop(r.cpu, r.m, LIMIT - total, &ran, &stop);
    total += ran;
    if (end == cpu::LoopEnd::Stop) break;
  }
  r.cpu.instructions = total;
  return stop;
}

StopInfo run_sliced(Rig& r, Gen& g) {
  StopInfo stop;
  while (r.cpu.instructions < LIMIT) {
    uint64_t slice = 1 + g.below(24);
    if (slice > LIMIT - r.cpu.instructions) slice = LIMIT - r.cpu.instructions;
    stop = cpu_run(r.cpu, r.m, slice);
    if (stop.kind != StopKind::None) break;
  }
  return stop;
}

// What differs between the two runs, or "" when nothing does.
std::string difference(Rig& a, const StopInfo& sa, Rig& b, const StopInfo& sb) {
  char buf[160];
  // A load still pending (after a stop by the budget) counts as landed: the engines may differ
  // in when it lands, not in what it leaves.
  cpu_land_pending_load(a.cpu);
  cpu_land_pending_load(b.cpu);
  if (sa.kind != sb.kind || sa.code != sb.code || sa.pc != sb.pc) {
    std::snprintf(buf, sizeof buf, "stop %s %x at %08x, against %s %x at %08x", stop_name(sa.kind), sa.code,
                  sa.pc, stop_name(sb.kind), sb.code, sb.pc);
    return buf;
  }
  for (uint32_t i = 0; i < 32; i++)
    if (a.r(i) != b.r(i)) {
      std::snprintf(buf, sizeof buf, "r%u %08x, against %08x", i, a.r(i), b.r(i));
      return buf;
    }
  const struct {
    const char* name;
    uint64_t x, y;
  } fields[] = {
      {"hi", a.cpu.hi, b.cpu.hi},
      {"lo", a.cpu.lo, b.cpu.lo},
      {"pc", a.cpu.pc, b.cpu.pc},
      {"nextPc", a.cpu.nextPc, b.cpu.nextPc},
      {"branch pending", a.cpu.branchPending, b.cpu.branchPending},
      {"instructions", a.cpu.instructions, b.cpu.instructions},
      // Where the step-by-step loop filled no line of the cache (the runs start with the lines
      // the program uses there) and no exception cut a block short.
      {"cycles", a.cpu.cycles,
       sa.kind == StopKind::Exception || b.cpu.icEpoch != 0 ? a.cpu.cycles : b.cpu.cycles},
      {"EPC", a.cop0(COP0_EPC), b.cop0(COP0_EPC)},
      {"CAUSE", a.cop0(COP0_CAUSE), b.cop0(COP0_CAUSE)},
      {"BadVaddr", a.cop0(COP0_BADVADDR), b.cop0(COP0_BADVADDR)},
      {"SR", a.cop0(COP0_SR), b.cop0(COP0_SR)},
  };
  for (const auto& f : fields)
    if (f.x != f.y) {
      std::snprintf(buf, sizeof buf, "%s %llx, against %llx", f.name, (unsigned long long)f.x,
                    (unsigned long long)f.y);
      return buf;
    }
  for (uint32_t base : {RAM_WINDOW, SCRATCH_WINDOW})
    for (uint32_t i = 0; i < WINDOW; i += 4)
      if (mem_read32(a.m, base + i) != mem_read32(b.m, base + i)) {
        std::snprintf(buf, sizeof buf, "memory at %08x: %08x, against %08x", base + i,
                      mem_read32(a.m, base + i), mem_read32(b.m, base + i));
        return buf;
      }
  return "";
}

std::string listing(const Case& k) {
  std::string s;
  char buf[16];
  for (uint32_t w : k.words) {
    std::snprintf(buf, sizeof buf, " %08x", w);
    s += buf;
  }
  return s;
}

// Runs the programs of seeds 1 to seeds all four ways and reports where the ends differ.
void compare_engines(bool loops, uint64_t seeds) {
  Rig steps, whole, sliced, entries, warm;
  entries.m.code.native = false;  // the blocks' entries alone, without their native code
  int failures = 0;
  for (uint64_t seed = 1; seed <= seeds && failures < 5; seed++) {
    const Case k = make_case(seed, loops);

    // The runs start with the program's lines in the instruction cache: the block engine counts
    // a line's fill as the block that needs it is entered, the step-by-step loop as it gets to
    // the line, which tells in the cycles where a multiply is still running across the fill.
    // (A program that runs through more than the cache's 4 KiB still fills; its cycles are not
    // compared.) The cache's own tests time the fills.
    start(warm, k);
    run_steps(warm);
    for (Rig* r : {&steps, &whole, &sliced, &entries}) {
      start(*r, k);
      std::memcpy(r->cpu.icacheTag, warm.cpu.icacheTag, sizeof warm.cpu.icacheTag);
      std::memcpy(r->cpu.icacheData, warm.cpu.icacheData, sizeof warm.cpu.icacheData);
    }
    StopInfo a = run_steps(steps);
    // The budget is in cycles: a run of LIMIT cycles runs fewer instructions, so the rest follows.
    auto run_whole = [](Rig& r) {
      StopInfo s;
      while (r.cpu.instructions < LIMIT && s.kind == StopKind::None)
        s = cpu_run(r.cpu, r.m, LIMIT - r.cpu.instructions);
      return s;
    };
    StopInfo b = run_whole(whole);
    Gen g{seed};
    StopInfo c = run_sliced(sliced, g);
    StopInfo d = run_whole(entries);
    for (auto [name, rig, stop] : {std::tuple{"in one run", &whole, b}, std::tuple{"in slices", &sliced, c},
                                   std::tuple{"without native code", &entries, d}}) {
      std::string d = difference(*rig, stop, steps, a);
      if (!d.empty()) {
        ADD_FAILURE() << "seed " << seed << ", blocks " << name << ": " << d << "\nprogram:" << listing(k);
        failures++;
      }
    }
  }
}

TEST(CpuEngines, GeneratedSequencesEndAlike) { compare_engines(false, 5000); }

// Loops: a block that goes on into itself, with multiplies waited for within the block, loads
// and stores in every round.
TEST(CpuEngines, GeneratedLoopsEndAlike) { compare_engines(true, 3000); }

}  // namespace
