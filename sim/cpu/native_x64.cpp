// The block engine's translator to x86-64 machine code (sim/cpu/native.h): each instruction's
// common case as a few host instructions, with the guest registers it uses kept in host
// registers through the block, a branch as a conditional move of the next pc, and a conditional
// jump to a hand-back stub for every case the entries keep.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "sim/cpu/instructions.h"
#include "sim/cpu/native.h"
#include "sim/machine.h"

#if defined(__x86_64__) && defined(__linux__)
#include <sys/mman.h>
#define VEK_NATIVE 1
#endif

namespace cpu {

#ifdef VEK_NATIVE

namespace {

constexpr size_t ARENA_BYTES = size_t(32) << 20;
constexpr uint32_t MAX_OP_BYTES = 320;  // what one entry, its far path and its hand-backs take at most (~240)
constexpr size_t STUB_BYTES = 64;       // the arena's own code before the blocks': enter, leave

// Host registers. While native code runs: rdi the NativeState, rsi the register slots (biased
// by 64, so that every slot is an 8-bit displacement), rdx the RAM, r11 the marks, r15 left and
// r14 the guard (NativeState's, kept here until native code returns); eax, ecx and r8 scratch;
// the rest hold guest registers (POOL).
enum Reg : uint8_t {
  EAX = 0,
  ECX = 1,
  EDX = 2,
  EBX = 3,
  EBP = 5,
  ESI = 6,
  EDI = 7,
  R8 = 8,
  R9 = 9,
  R10 = 10,
  R11 = 11,
  R12 = 12,
  R13 = 13,
  R14 = 14,
  R15 = 15
};
constexpr uint8_t LEFT = R15, GUARD = R14;
constexpr uint8_t POOL[] = {EBX, EBP, R12, R13, R9, R10};
constexpr uint32_t POOL_SIZE = sizeof POOL;
constexpr int SLOT_BIAS = 64;

// Condition codes.
enum Cc : uint8_t { O = 0, B = 2, AE = 3, E = 4, NE = 5, L = 0xC, GE = 0xD, LE = 0xE, G = 0xF };
// Group-1 operations, as the /digit of 81 and the base of the register forms.
enum Alu : uint8_t { ADD = 0, OR = 1, AND = 4, SUB = 5, XOR = 6, CMP = 7 };
enum Shift : uint8_t { SHL = 4, SHR = 5, SAR = 7 };

static_assert(offsetof(NativeState, multCycles) < 128, "the table is reached with an 8-bit displacement");

int slot(uint32_t r) { return int(r) * 4 - SLOT_BIAS; }
int field(size_t off) { return int(off); }

struct Asm {
  uint8_t* p;

  void b(uint8_t v) { *p++ = v; }
  void d(uint32_t v) {
    std::memcpy(p, &v, 4);
    p += 4;
  }
  void q(uint64_t v) {
    std::memcpy(p, &v, 8);
    p += 8;
  }
  void rex(bool w, uint8_t reg, uint8_t index, uint8_t base, bool force = false) {
    uint8_t r = uint8_t(0x40 | (w << 3) | ((reg >> 3) << 2) | ((index >> 3) << 1) | (base >> 3));
    if (r != 0x40 || force) b(r);
  }
  // The ModRM (and SIB) of [base + disp].
  void at(uint8_t reg, uint8_t base, int disp) {
    const bool small = disp >= -128 && disp <= 127;
    b(uint8_t((small ? 0x40 : 0x80) | ((reg & 7) << 3) | (base & 7)));
    if ((base & 7) == 4) b(0x24);  // rsp and r12 as a base need a SIB byte
    if (small)
      b(uint8_t(disp));
    else
      d(uint32_t(disp));
  }
  // op reg, [base + disp]
  void mem(bool w, uint8_t op, uint8_t reg, uint8_t base, int disp) {
    rex(w, reg, 0, base);
    b(op);
    at(reg, base, disp);
  }
  // op reg, rm (register direct)
  void rr(bool w, uint8_t op, uint8_t reg, uint8_t rm) {
    rex(w, reg, 0, rm);
    b(op);
    b(uint8_t(0xC0 | ((reg & 7) << 3) | (rm & 7)));
  }
  // 0F op reg, rm
  void rr0f(bool w, uint8_t op, uint8_t reg, uint8_t rm) {
    rex(w, reg, 0, rm);
    b(0x0F);
    b(op);
    b(uint8_t(0xC0 | ((reg & 7) << 3) | (rm & 7)));
  }
  // The state's fields.
  void get(uint8_t x, size_t off) { mem(false, 0x8B, x, EDI, field(off)); }
  void put(size_t off, uint8_t x) { mem(false, 0x89, x, EDI, field(off)); }
  void put_imm(size_t off, uint32_t v) {
    mem(false, 0xC7, 0, EDI, field(off));
    d(v);
  }
  void mov_imm(uint8_t x, uint32_t v) {
    rex(false, 0, 0, x);
    b(uint8_t(0xB8 + (x & 7)));
    d(v);
  }
  void mov_imm64(uint8_t x, uint64_t v) {
    rex(true, 0, 0, x);
    b(uint8_t(0xB8 + (x & 7)));
    q(v);
  }
  void mov(uint8_t dst, uint8_t src) {
    if (dst != src) rr(false, 0x89, src, dst);
  }
  void mov64(uint8_t dst, uint8_t src) { rr(true, 0x89, src, dst); }
  // dst op= src
  void alu(Alu op, uint8_t dst, uint8_t src, bool w = false) { rr(w, uint8_t(op * 8 + 1), src, dst); }
  void alu_imm(Alu op, uint8_t x, uint32_t v, bool w = false) {
    rex(w, 0, 0, x);
    b(0x81);
    b(uint8_t(0xC0 | (op << 3) | (x & 7)));
    d(v);
  }
  void shift_imm(Shift op, uint8_t x, uint32_t n, bool w = false) {
    rex(w, 0, 0, x);
    b(0xC1);
    b(uint8_t(0xC0 | (op << 3) | (x & 7)));
    b(uint8_t(n));
  }
  void shift_cl(Shift op, uint8_t x) { rr(false, 0xD3, op, x); }
  void not_(uint8_t x) { rr(false, 0xF7, 2, x); }
  // eax = cc ? 1 : 0, after a compare
  void set_eax(Cc cc) {
    b(0x0F);
    b(uint8_t(0x90 + cc));
    b(0xC0);
    rr0f(false, 0xB6, EAX, EAX);
  }
  void cmov(Cc cc, uint8_t dst, uint8_t src) { rr0f(false, uint8_t(0x40 + cc), dst, src); }
  // A jump whose 32-bit target is filled in later; returns where.
  uint8_t* jcc(Cc cc) {
    b(0x0F);
    b(uint8_t(0x80 + cc));
    uint8_t* at = p;
    d(0);
    return at;
  }
  uint8_t* jmp() {
    b(0xE9);
    uint8_t* at = p;
    d(0);
    return at;
  }
  void jmp_to(const uint8_t* target) { link(jmp(), target); }
  static void link(uint8_t* at, const uint8_t* target) {
    uint32_t rel = uint32_t(target - (at + 4));
    std::memcpy(at, &rel, 4);
  }
  void push(uint8_t x) {
    rex(false, 0, 0, x);
    b(uint8_t(0x50 + (x & 7)));
  }
  void pop(uint8_t x) {
    rex(false, 0, 0, x);
    b(uint8_t(0x58 + (x & 7)));
  }
};

// The callee-saved registers that native code uses, pushed by the entry stub.
constexpr uint8_t SAVED[] = {EBX, EBP, R12, R13, R14, R15};

// A conditional hand-back: the jump to patch and the entry it returns.
struct Exit {
  uint8_t* at;
  uint32_t index;
};

// A load or store that the RAM test sent on, translated after the block's code: the jump to it,
// where it goes on, and the access (a load's move into ecx, or a store's size and value).
struct Far {
  uint8_t* from;
  const uint8_t* join;
  uint32_t index, mask;
  int32_t at;
  uint8_t op1, op2, value;
  uint8_t load;   // the register the main path loads into value after the jump (NO_LOC: none)
  uint32_t size;  // 0: a load
};

// Where a value lives besides a host register: a register slot, or hi and lo in the state.
constexpr uint32_t SINK = 32, PENDING = 33, LOC_HI = 34, LOC_LO = 35, NO_LOC = 0xFF;

// The guest registers that the pool's host registers hold. Every result is written to its
// home at once as well, so that native code may hand back anywhere with nothing to write.
struct Cache {
  uint8_t loc[POOL_SIZE];
  uint32_t last[POOL_SIZE];  // when each was last used, for the choice of one to reuse
  bool pinned[POOL_SIZE];    // read by the instruction being translated: not to be reused for it
  uint32_t clock = 0;
  Cache() {
    std::memset(loc, NO_LOC, sizeof loc);
    std::memset(last, 0, sizeof last);
    std::memset(pinned, 0, sizeof pinned);
  }
  int find(uint32_t l) const {
    for (uint32_t i = 0; i < POOL_SIZE; i++)
      if (loc[i] == l) return int(i);
    return -1;
  }
  // A host register for l: a free one, else the one least recently used.
  uint32_t take(uint32_t l) {
    uint32_t best = POOL_SIZE;
    for (uint32_t i = 0; i < POOL_SIZE; i++) {
      if (pinned[i]) continue;
      if (loc[i] == NO_LOC) {
        best = i;
        break;
      }
      if (best == POOL_SIZE || last[i] < last[best]) best = i;
    }
    if (best == POOL_SIZE) std::abort();  // an instruction pins at most three
    loc[best] = uint8_t(l);
    return best;
  }
  void next_op() {
    clock++;
    std::memset(pinned, 0, sizeof pinned);
  }
};

// What the multiply unit is known to do at a point of the block, so that an mfhi or mflo knows
// what it waits for: nothing known (a result from before the block may be running), nothing (an
// mfhi or mflo has waited since the last multiply or divide, and the clock only goes on), a
// multiply of this block (result time at NativeState::multAt), or a divide (result time known);
// the last two while nothing since has changed the block's cycles (a scratchpad load has).
enum class Unit { UNKNOWN, SETTLED, MULTIPLY, DIVIDE };

struct Translator {
  Asm a;
  const NativeOp* ops;
  uint32_t count;
  NativeBlock block;
  const uint8_t* leave;  // the arena's exit stub
  uint8_t* body;         // where the block's code starts
  std::vector<Exit> exits;
  std::vector<Far> fars;
  Cache cache;
  Unit unit = Unit::UNKNOWN;
  int32_t readyAt = 0;  // a divide's result time, in the block's cycles
  // The pcs the block's branch or jump may go to (0: not known at translation).
  uint32_t targets[2] = {0, 0};

  void exit_if(Cc cc, uint32_t i) { exits.push_back({a.jcc(cc), i}); }

  // Homes.
  void load_home(uint8_t x, uint32_t l) {
    if (l == LOC_HI || l == LOC_LO)
      a.get(x, l == LOC_HI ? offsetof(NativeState, hi) : offsetof(NativeState, lo));
    else
      a.mem(false, 0x8B, x, ESI, slot(l));
  }
  void store_home(uint32_t l, uint8_t x) {
    if (l == LOC_HI || l == LOC_LO)
      a.put(l == LOC_HI ? offsetof(NativeState, hi) : offsetof(NativeState, lo), x);
    else
      a.mem(false, 0x89, x, ESI, slot(l));
  }
  // The host register that holds l for this instruction.
  uint8_t use(uint32_t l) {
    int i = cache.find(l);
    if (i < 0) {
      i = int(cache.take(l));
      load_home(POOL[i], l);
    }
    cache.pinned[i] = true;
    cache.last[i] = cache.clock;
    return POOL[i];
  }
  // l = src, in its home and in its host register.
  void commit(uint32_t l, uint8_t src) {
    store_home(l, src);
    if (l == SINK || l == PENDING) return;  // never read by native code
    int i = cache.find(l);
    if (i < 0) i = int(cache.take(l));
    a.mov(POOL[i], src);
    cache.last[i] = cache.clock;
  }

  // At an END entry that ends the block: on into the next block's native code when the END
  // entry noted it (the first or the other block that followed) and the guard allows; the same
  // checks and counts as the entry's own chaining. A block that goes on to itself needs no
  // look at the entry. Else the END entry.
  void chain(uint32_t i, const uint8_t* entry) {
    const NativeOp& o = ops[i];
    std::vector<uint8_t*> back;
    if (o.h == H_op_end_fall) {
      a.mov_imm(ECX, o.imm);
      a.put(offsetof(NativeState, pc), ECX);
      targets[0] = o.imm;
      targets[1] = 0;
    } else {
      a.get(ECX, offsetof(NativeState, pc));
    }
    uint8_t* selfTail = nullptr;
    if (targets[0] == block.key || targets[1] == block.key) {
      a.alu_imm(CMP, ECX, block.key);
      uint8_t* other = a.jcc(NE);
      a.alu(CMP, LEFT, GUARD, true);
      selfTail = a.jcc(L);
      a.mov_imm64(EAX, block.cost);
      a.alu(SUB, LEFT, EAX, true);
      a.jmp_to(body);
      Asm::link(other, a.p);
    }
    if (!targets[0]) {  // a jump through a register: a pc no block has (DEAD) goes to the entry
      a.b(0xF6);        // test cl, 3
      a.b(0xC1);
      a.b(3);
      back.push_back(a.jcc(NE));
    }
    a.mov_imm64(EAX, uint64_t(uintptr_t(entry)));
    a.mem(true, 0x8B, R8, EAX, int(NATIVE_ENTRY_BYTES));
    a.mem(false, 0x3B, ECX, R8, int(NATIVE_BLOCK_KEY));
    uint8_t* first = a.jcc(E);
    a.mem(true, 0x8B, R8, EAX, int(2 * NATIVE_ENTRY_BYTES));
    a.mem(false, 0x3B, ECX, R8, int(NATIVE_BLOCK_KEY));
    back.push_back(a.jcc(NE));
    Asm::link(first, a.p);
    // Every block that a word-aligned pc finds has native code while blocks are translated (an
    // arena change forgets them all).
    a.alu(CMP, LEFT, GUARD, true);
    uint8_t* tail = a.jcc(L);  // left (cycles, signed) below the guard
    const uint8_t* go = a.p;
    a.mem(false, 0x8B, EAX, R8, int(NATIVE_BLOCK_ICACHE));
    a.mem(false, 0x3B, EAX, EDI, field(offsetof(NativeState, icEpoch)));
    back.push_back(a.jcc(NE));  // the cache changed since the block looked at its lines
    a.mem(true, 0x2B, LEFT, R8, int(NATIVE_BLOCK_COST));  // sub r15, the block's cost word
    a.mem(true, 0x89, R8, EDI, field(offsetof(NativeState, blk)));
    a.mem(false, 0xFF, 4, R8, int(NATIVE_BLOCK_CODE));  // jmp [r8 + code]
    for (uint8_t* x : back) Asm::link(x, a.p);
    const uint8_t* handBack = a.p;
    hand_back(i);
    // Below the guard: on where the guard is not raised and the block's cycles fit.
    Asm::link(tail, a.p);
    a.mem(false, 0x83, 7, EDI, field(offsetof(NativeState, open)));  // cmp dword [open], 0
    a.b(0);
    a.link(a.jcc(E), handBack);
    a.mov64(EAX, LEFT);
    a.mem(true, 0x2B, EAX, R8, int(NATIVE_BLOCK_COST));  // sub rax, the block's cost word
    a.link(a.jcc(GE), go);
    a.jmp_to(handBack);
    if (selfTail) {
      Asm::link(selfTail, a.p);
      a.mem(false, 0x83, 7, EDI, field(offsetof(NativeState, open)));
      a.b(0);
      a.link(a.jcc(E), handBack);
      a.mov_imm64(EAX, block.cost);
      a.mov64(ECX, LEFT);
      a.alu(SUB, ECX, EAX, true);
      a.link(a.jcc(L), handBack);
      a.mov64(LEFT, ECX);
      a.jmp_to(body);
    }
  }
  // Returns entry i, with the last result that its copy may take.
  void hand_back(uint32_t i) {
    if (ops[i].accReg) {
      a.mem(false, 0x8B, EAX, ESI, slot(ops[i].accReg));
      a.put(offsetof(NativeState, acc), EAX);
    }
    a.mov_imm(EAX, 1 + i);
    a.jmp_to(leave);
  }

  // eax = rs + imm, the address of a load or store; on to the far path (returned) unless it
  // lies in RAM (below KSEG2, physical below 8 MiB) and is aligned to mask + 1; then eax = its
  // RAM offset.
  uint8_t* address(const NativeOp& o, uint32_t i, uint32_t mask) {
    uint8_t s = use(o.rs);
    if (o.imm) {
      a.mem(false, 0x8D, EAX, s, int(int32_t(o.imm)));  // lea eax, [s + imm]
    } else {
      a.mov(EAX, s);
    }
    a.b(0xA9);  // test eax, imm32
    a.d(0x1F800000 | mask);
    uint8_t* far = a.jcc(NE);
    a.b(0x3D);  // cmp eax, imm32
    a.d(0xC0000000);
    exit_if(AE, i);
    a.b(0x25);  // and eax, imm32
    a.d(RAM_SIZE - 1);
    return far;
  }
  // The move given (8B, 0F B6, 0F BE, 0F B7, 0F BF) of [base + rax] into ecx.
  void load_move(uint8_t op1, uint8_t op2, uint8_t base) {
    a.rex(false, 0, 0, base);
    a.b(op1);
    if (op2) a.b(op2);
    a.b(0x0C);
    a.b(uint8_t(base & 7));  // SIB: rax + base
  }
  // mov [base + rax], value (8, 16 or 32 bits)
  void store_move(uint32_t size, uint8_t value, uint8_t base) {
    if (size == 2) a.b(0x66);
    a.rex(false, value, 0, base, size == 1);
    a.b(size == 1 ? 0x88 : 0x89);
    a.b(uint8_t(0x04 | ((value & 7) << 3)));
    a.b(uint8_t(base & 7));
  }
  void load(const NativeOp& o, uint32_t i, uint32_t mask, uint8_t op1, uint8_t op2) {
    uint8_t* far = address(o, i, mask);
    load_move(op1, op2, EDX);
    fars.push_back({far, a.p, i, mask, o.at, op1, op2, 0, uint8_t(NO_LOC), 0});
    commit(o.rd, ECX);
    // A scratchpad load gives cycles back: a wait after it is no longer the block's own.
    if (unit == Unit::MULTIPLY || unit == Unit::DIVIDE) unit = Unit::UNKNOWN;
  }
  // A store: hands back a store into a word a block was decoded from, before it writes.
  void store(const NativeOp& o, uint32_t i, uint32_t mask, uint32_t size) {
    uint8_t* far = address(o, i, mask);
    const bool loads = cache.find(o.rt) < 0;  // use() loads it here: the far path must too
    uint8_t t = use(o.rt);
    a.mov(R8, EAX);
    a.shift_imm(SHR, R8, 2);
    const uint8_t cmpMarks[] = {0x43, 0x80, 0x3C, 0x03, 0x00};  // cmp byte [r11 + r8], 0
    for (uint8_t v : cmpMarks) a.b(v);
    exit_if(NE, i);
    store_move(size, t, EDX);
    fars.push_back({far, a.p, i, mask, o.at, 0, 0, t, uint8_t(loads ? o.rt : NO_LOC), size});
  }
  // The far path of a load or store: the scratchpad (physical 1F800000-1F8003FF below KSEG2),
  // where the bus learns the instruction's cycle as for every access that leaves RAM and a
  // load gives back what its block counted for RAM; anything else is handed back.
  void far(const Far& x) {
    Asm::link(x.from, a.p);
    if (x.mask) {
      a.b(0xA8);  // test al, mask
      a.b(uint8_t(x.mask));
      exit_if(NE, x.index);
    }
    a.b(0x3D);  // cmp eax, imm32
    a.d(0xC0000000);
    exit_if(AE, x.index);
    a.mov(ECX, EAX);
    a.alu_imm(AND, ECX, 0x1FFFFFFF & ~(SCRATCH_SIZE - 1));
    a.alu_imm(CMP, ECX, SCRATCH_BASE);
    exit_if(NE, x.index);
    a.b(0x25);  // and eax, imm32
    a.d(SCRATCH_SIZE - 1);
    // The cycle: the run's end less the cycles left, plus the entry's place in the block.
    a.mov64(ECX, LEFT);
    a.shift_imm(SAR, ECX, 32, true);
    a.rr(true, 0xF7, 3, ECX);  // neg rcx
    a.mem(true, 0x03, ECX, EDI, field(offsetof(NativeState, base)));
    a.alu_imm(ADD, ECX, uint32_t(x.at), true);
    a.mem(true, 0x8B, R8, EDI, field(offsetof(NativeState, busAt)));
    a.mem(true, 0x89, ECX, R8, 0);
    a.mem(true, 0x8B, R8, EDI, field(offsetof(NativeState, scratch)));
    if (x.size) {
      if (x.load != NO_LOC) load_home(x.value, x.load);
      store_move(x.size, x.value, R8);
    } else {
      load_move(x.op1, x.op2, R8);
      a.mem(true, 0x03, LEFT, EDI, field(offsetof(NativeState, scratchBack)));
    }
    a.jmp_to(x.join);
  }
  void alu3(Alu op, const NativeOp& o, bool notAfter = false) {
    const bool commutes = op != SUB;
    uint32_t first = o.rs, second = o.rt;
    if (commutes && first == 0) std::swap(first, second);
    a.mov(EAX, use(first));
    // r0 reads 0 (its slot is never written): x + 0, x - 0, x | 0 and x ^ 0 are x (and: 0).
    if (second != 0 || op == AND) a.alu(op, EAX, use(second));
    if (notAfter) a.not_(EAX);
    commit(o.rd, EAX);
  }
  void trap3(Alu op, const NativeOp& o, uint32_t i) {
    uint8_t s = use(o.rs), t = use(o.rt);
    a.mov(EAX, s);
    a.alu(op, EAX, t);
    exit_if(O, i);
    commit(o.rd, EAX);
  }
  void alu_i(Alu op, const NativeOp& o) {
    a.mov(EAX, use(o.rs));
    a.alu_imm(op, EAX, o.imm);
    commit(o.rd, EAX);
  }
  void set_if(Cc cc, const NativeOp& o, bool withImm) {
    uint8_t s = use(o.rs);
    if (withImm)
      a.alu_imm(CMP, s, o.imm);
    else
      a.alu(CMP, s, use(o.rt));
    a.set_eax(cc);
    commit(o.rd, EAX);
  }
  void shift(Shift op, const NativeOp& o, bool byRs) {
    uint8_t t = use(o.rt);
    if (byRs) a.mov(ECX, use(o.rs));
    a.mov(EAX, t);
    if (byRs)
      a.shift_cl(op, EAX);
    else if (o.imm)
      a.shift_imm(op, EAX, o.imm);
    commit(o.rd, EAX);
  }
  // 64-bit product of rs and rt into lo and hi; signed or not. Then the multiply unit's result
  // is there 1 + 6, 9 or 13 cycles on by the size of rs (its complement when negative and
  // signed; sim/cpu/instructions.h).
  void multiply(const NativeOp& o, bool isSigned) {
    uint8_t s = use(o.rs), t = use(o.rt);
    if (isSigned) {
      a.rr(true, 0x63, EAX, s);  // movsxd rax, s
      a.rr(true, 0x63, R8, t);
    } else {
      a.mov(EAX, s);
      a.mov(R8, t);
    }
    a.rr0f(true, 0xAF, EAX, R8);  // imul rax, r8
    commit(LOC_LO, EAX);
    a.shift_imm(SHR, EAX, 32, true);
    commit(LOC_HI, EAX);
    a.mov(ECX, s);
    if (isSigned) {
      a.mov(R8, ECX);
      a.shift_imm(SAR, R8, 31);
      a.alu(XOR, ECX, R8);
    }
    a.alu_imm(OR, ECX, 1);
    a.rr0f(false, 0xBD, ECX, ECX);  // bsr ecx, ecx: the highest bit set
    // movzx r8d, byte [rdi + rcx + multCycles]
    const uint8_t lookup[] = {0x44, 0x0F, 0xB6, 0x44, 0x0F, uint8_t(offsetof(NativeState, multCycles))};
    for (uint8_t v : lookup) a.b(v);
    a.mem(false, 0x8D, EAX, R8, o.at + 1);  // lea eax, [r8 + at + 1]: the result time
    a.put(offsetof(NativeState, multAt), EAX);
    ready_from_eax();
    unit = Unit::MULTIPLY;
  }
  // hiloReady = eax (a time in the block's cycles, signed) less the cycles left.
  void ready_from_eax() {
    a.rr(true, 0x63, EAX, EAX);  // movsxd rax, eax
    a.mov64(ECX, LEFT);
    a.shift_imm(SAR, ECX, 32, true);
    a.alu(SUB, EAX, ECX, true);
    a.mem(true, 0x89, EAX, EDI, field(offsetof(NativeState, hiloReady)));
  }
  // mfhi, mflo: the cycles until the result is there come off left's upper half.
  void hilo_wait(const NativeOp& o) {
    switch (unit) {
      case Unit::SETTLED:
        return;
      case Unit::DIVIDE:  // both times are the block's own
        if (readyAt > o.at) {
          a.mov_imm(EAX, uint32_t(readyAt - o.at));
          a.shift_imm(SHL, EAX, 32, true);
          a.alu(SUB, LEFT, EAX, true);
        }
        break;
      case Unit::MULTIPLY: {  // eax = the result time less this cycle
        a.get(EAX, offsetof(NativeState, multAt));
        a.alu_imm(SUB, EAX, uint32_t(o.at));
        uint8_t* ready = a.jcc(LE);
        a.shift_imm(SHL, EAX, 32, true);
        a.alu(SUB, LEFT, EAX, true);
        Asm::link(ready, a.p);
        break;
      }
      case Unit::UNKNOWN: {  // rax = hiloReady + the cycles left - this entry's place
        a.mov64(EAX, LEFT);
        a.shift_imm(SAR, EAX, 32, true);
        a.mem(true, 0x03, EAX, EDI, field(offsetof(NativeState, hiloReady)));
        a.alu_imm(SUB, EAX, uint32_t(o.at), true);
        uint8_t* ready = a.jcc(LE);
        a.shift_imm(SHL, EAX, 32, true);
        a.alu(SUB, LEFT, EAX, true);
        Asm::link(ready, a.p);
        break;
      }
    }
    unit = Unit::SETTLED;
  }
  // Quotient into lo, remainder into hi; a zero or overflowing divisor is handed back. The
  // result is there 1 + 36 cycles on.
  void divide(const NativeOp& o, uint32_t i, bool isSigned) {
    uint8_t t = use(o.rt), s = use(o.rs);
    a.rr(false, 0x85, t, t);  // test t, t
    exit_if(E, i);
    if (isSigned) {
      a.alu_imm(CMP, t, 0xFFFFFFFF);
      uint8_t* ok = a.jcc(NE);
      a.alu_imm(CMP, s, 0x80000000);
      exit_if(E, i);
      Asm::link(ok, a.p);
    }
    a.mov(EAX, s);
    a.mov64(R8, EDX);  // the RAM
    if (isSigned) {
      a.b(0x99);  // cdq
    } else {
      a.alu(XOR, EDX, EDX);
    }
    a.rr(false, 0xF7, isSigned ? 7 : 6, t);  // idiv / div t
    a.mov(ECX, EDX);
    a.mov64(EDX, R8);
    commit(LOC_LO, EAX);
    commit(LOC_HI, ECX);
    readyAt = o.at + 1 + int32_t(DIV_CYCLES);
    a.mov_imm(EAX, uint32_t(readyAt));
    ready_from_eax();
    unit = Unit::DIVIDE;
  }
  // pc = cond ? target : the pc after the delay slot (set by the compare just emitted).
  void branch_to(Cc cc, uint32_t target, uint32_t other) {
    a.mov_imm(R8, other);
    a.mov_imm(ECX, target);
    a.cmov(cc, R8, ECX);
    a.put(offsetof(NativeState, pc), R8);
    targets[0] = target;
    targets[1] = other;
  }
  // The link of a branch or jump, the pc after its delay slot, into rd.
  void link(const NativeOp& o, uint32_t other) {
    a.mov_imm(EAX, other);  // leaves the flags alone
    commit(o.rd, EAX);
  }
  void branch_zero(Cc cc, const NativeOp& o, uint32_t other, bool withLink) {
    uint8_t s = use(o.rs);
    a.rr(false, 0x85, s, s);  // test s, s
    if (withLink) link(o, other);
    branch_to(cc, o.imm, other);
  }
  void branch_cmp(Cc cc, const NativeOp& o, uint32_t other) {
    uint8_t s = use(o.rs);
    a.alu(CMP, s, use(o.rt));
    branch_to(cc, o.imm, other);
  }
  void jump(uint32_t target) {
    a.put_imm(offsetof(NativeState, pc), target);
    targets[0] = target;
    targets[1] = 0;
  }

  bool op(uint32_t i);
};

// One entry; false where native code hands it back whatever happens (it ends the code).
bool Translator::op(uint32_t i) {
  const NativeOp& o = ops[i];
  if (o.h == H_op_nop || o.h == H_op_nop_ds) return true;
  cache.next_op();
  const Insn insn = kHandlers[o.h].insn;
  const uint32_t other = i + 2 < count ? ops[i + 2].imm : 0;  // after a branch: its END's pc
  switch (insn) {
    case I_sll:
      shift(SHL, o, false);
      break;
    case I_srl:
      shift(SHR, o, false);
      break;
    case I_sra:
      shift(SAR, o, false);
      break;
    case I_sllv:
      shift(SHL, o, true);
      break;
    case I_srlv:
      shift(SHR, o, true);
      break;
    case I_srav:
      shift(SAR, o, true);
      break;
    case I_jr:
    case I_jalr:
      a.put(offsetof(NativeState, pc), use(o.rs));
      if (insn == I_jalr) link(o, other);
      targets[0] = targets[1] = 0;
      break;
    case I_mfhi:
    case I_mflo:
      hilo_wait(o);
      commit(o.rd, use(insn == I_mfhi ? LOC_HI : LOC_LO));
      break;
    case I_mthi:
    case I_mtlo:
      a.mov(EAX, use(o.rs));
      commit(insn == I_mthi ? LOC_HI : LOC_LO, EAX);
      break;
    case I_mult:
      multiply(o, true);
      break;
    case I_multu:
      multiply(o, false);
      break;
    case I_div:
      divide(o, i, true);
      break;
    case I_divu:
      divide(o, i, false);
      break;
    case I_add:
      trap3(ADD, o, i);
      break;
    case I_addu:
      alu3(ADD, o);
      break;
    case I_sub:
      trap3(SUB, o, i);
      break;
    case I_subu:
      alu3(SUB, o);
      break;
    case I_and:
      alu3(AND, o);
      break;
    case I_or:
      alu3(OR, o);
      break;
    case I_xor:
      alu3(XOR, o);
      break;
    case I_nor:
      alu3(OR, o, true);
      break;
    case I_slt:
      set_if(L, o, false);
      break;
    case I_sltu:
      set_if(B, o, false);
      break;
    case I_bltz:
      branch_zero(L, o, other, false);
      break;
    case I_bgez:
      branch_zero(GE, o, other, false);
      break;
    case I_bltzal:
      branch_zero(L, o, other, true);
      break;
    case I_bgezal:
      branch_zero(GE, o, other, true);
      break;
    case I_j:
      jump(o.imm);
      break;
    case I_jal:
      link(o, other);
      jump(o.imm);
      break;
    case I_beq:
      branch_cmp(E, o, other);
      break;
    case I_bne:
      branch_cmp(NE, o, other);
      break;
    case I_blez:
      branch_zero(LE, o, other, false);
      break;
    case I_bgtz:
      branch_zero(G, o, other, false);
      break;
    case I_addi: {
      a.mov(EAX, use(o.rs));
      a.alu_imm(ADD, EAX, o.imm);
      exit_if(O, i);
      commit(o.rd, EAX);
      break;
    }
    case I_addiu:
      alu_i(ADD, o);
      break;
    case I_slti:
      set_if(L, o, true);
      break;
    case I_sltiu:
      set_if(B, o, true);
      break;
    case I_andi:
      alu_i(AND, o);
      break;
    case I_ori:
      alu_i(OR, o);
      break;
    case I_xori:
      alu_i(XOR, o);
      break;
    case I_lui:
      a.mov_imm(EAX, o.imm);
      commit(o.rd, EAX);
      break;
    case I_lb:
      load(o, i, 0, 0x0F, 0xBE);
      break;
    case I_lbu:
      load(o, i, 0, 0x0F, 0xB6);
      break;
    case I_lh:
      load(o, i, 1, 0x0F, 0xBF);
      break;
    case I_lhu:
      load(o, i, 1, 0x0F, 0xB7);
      break;
    case I_lw:
      load(o, i, 3, 0x8B, 0);
      break;
    case I_sb:
      store(o, i, 0, 1);
      break;
    case I_sh:
      store(o, i, 1, 2);
      break;
    case I_sw:
      store(o, i, 3, 4);
      break;
    default:
      return false;  // the engine's own entries, lwl, lwr, swl, swr
  }
  return true;
}

// The arena's own code: native_run's way in (saves what native code uses, sets up its
// registers and jumps to the block's code) and every block's way out (puts left back).
struct Stubs {
  const uint8_t* enter;
  const uint8_t* leave;
};

Stubs write_stubs(uint8_t* base) {
  Asm a{base};
  const uint8_t* leave = a.p;
  a.mem(true, 0x89, LEFT, EDI, field(offsetof(NativeState, left)));
  for (uint32_t k = sizeof SAVED; k-- > 0;) a.pop(SAVED[k]);
  a.b(0xC3);  // ret
  const uint8_t* enter = a.p;
  for (uint8_t x : SAVED) a.push(x);
  a.mov64(EAX, ESI);  // the block's code
  a.mem(true, 0x8B, ESI, EDI, field(offsetof(NativeState, regs)));
  a.mem(true, 0x8D, ESI, ESI, SLOT_BIAS);
  a.mem(true, 0x8B, EDX, EDI, field(offsetof(NativeState, ram)));
  a.mem(true, 0x8B, R11, EDI, field(offsetof(NativeState, marks)));
  a.mem(true, 0x8B, LEFT, EDI, field(offsetof(NativeState, left)));
  a.mem(true, 0x8B, GUARD, EDI, field(offsetof(NativeState, guard)));
  a.rr(false, 0xFF, 4, EAX);  // jmp rax
  if (size_t(a.p - base) > STUB_BYTES) std::abort();
  return {enter, leave};
}

}  // namespace

struct NativeArena {
  uint8_t* base;
  size_t used;
  Stubs stubs;
};

NativeArena* native_arena_new() {
  void* p = mmap(nullptr, ARENA_BYTES, PROT_READ | PROT_WRITE | PROT_EXEC,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* a = new NativeArena{static_cast<uint8_t*>(p), STUB_BYTES, {}};
  a->stubs = write_stubs(a->base);
  return a;
}

void native_arena_free(NativeArena* a) {
  if (!a) return;
  munmap(a->base, ARENA_BYTES);
  delete a;
}

void native_arena_clear(NativeArena* a) { a->used = STUB_BYTES; }

bool native_arena_room(const NativeArena* a, uint32_t n) {
  return a->used + size_t(n + 2) * MAX_OP_BYTES <= ARENA_BYTES;
}

const void* native_translate(NativeArena* arena, const NativeOp* ops, uint32_t count, const void* entries,
                             NativeBlock block) {
  uint8_t* start = arena->base + arena->used;
  Translator t{Asm{start}, ops, count, block, arena->stubs.leave, start, {}, {}, {}};
  uint32_t i = 0;
  while (i + 1 < count && t.op(i)) i++;
  const Handler last = ops[i].h;
  if (last == H_op_end_branch || last == H_op_end_fall)
    t.chain(i, static_cast<const uint8_t*>(entries) + i * NATIVE_ENTRY_BYTES);
  else
    t.hand_back(i);
  for (const Far& x : t.fars) t.far(x);
  for (const Exit& x : t.exits) {
    Asm::link(x.at, t.a.p);
    t.hand_back(x.index);
  }
  if (t.a.p > start + size_t(count + 2) * MAX_OP_BYTES) std::abort();  // past the room it had
  arena->used = size_t(t.a.p - arena->base + 15) & ~size_t(15);
  return start;
}

uint32_t native_run(const NativeArena* a, const void* code, NativeState* s) {
  using Enter = uint32_t (*)(NativeState*, const void*);
  return reinterpret_cast<Enter>(const_cast<uint8_t*>(a->stubs.enter))(s, code);
}

#else  // no native code on this host: the entries run every block

struct NativeArena {};
NativeArena* native_arena_new() { return nullptr; }
void native_arena_free(NativeArena*) {}
void native_arena_clear(NativeArena*) {}
bool native_arena_room(const NativeArena*, uint32_t) { return false; }
const void* native_translate(NativeArena*, const NativeOp*, uint32_t, const void*, NativeBlock) {
  return nullptr;
}
uint32_t native_run(const NativeArena*, const void*, NativeState*) { return 1; }

#endif

}  // namespace cpu
