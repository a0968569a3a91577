// The block engine: RAM code decoded once into blocks of entries (a handler and the fields it
// needs), run with the budget, the pc and the fetch settled once per block.
//
// A block is straight-line code from its first pc up to a branch and its delay slot, or at most
// MAX_BLOCK instructions. Decoding settles what the step-by-step loop settles on every
// execution: writes to r0 go to a sink slot, and a load whose next instruction does not read
// its register lands at once (the next instruction could not have told the difference). What
// a block cannot settle ends it with a bail entry, and the step-by-step loop runs that one
// instruction: exceptions, COP0, a load read by the next instruction, a branch in a delay slot.
// A load in a delay slot lands when the next block's first instruction does not read it.
// Blocks are decoded for one set of breakpoints: with data breakpoints armed, loads and stores
// check them; an instruction at an armed execution breakpoint starts a block of its own with
// a bail. Arming or moving them forgets every block.
//
// A nop outside a delay slot (an ALU result written to r0) is counted with its block but has no
// entry. hi and lo live in locals while blocks run.
//
// Written code: every RAM writer tests the word's mark (a byte per RAM word) and forgets the
// blocks built from that word; a store from a block that hits one leaves the block after it.
//
// What an entry costs is mostly the round trip of its operands through the register file in
// memory, so every ALU handler and load also leaves its result in a host register (the last
// result), and an instruction that reads what the one before it wrote takes it from there: the
// decoder picks the handler's S copy (rs from the last result) or T copy (rt). Blocks chain
// to the next through the END entry, which notes the two blocks that followed it (a branch
// goes two ways); a branch whose delay slot does nothing chains from its own handler.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "sim/cpu/block_handlers.h"
#include "sim/cpu/icache.h"
#include "sim/cpu/instructions.h"
#include "sim/cpu/internal.h"
#include "sim/cpu/memory_access.h"
#include "sim/cpu/native.h"
#include "sim/hw/bus_timing.h"

namespace cpu {
namespace {

constexpr uint32_t RAM_WORDS = RAM_SIZE / 4;
constexpr uint32_t MAX_BLOCK = 64;  // instructions in a block
// What a block's instructions may cost at most: loads from uncached code.
constexpr uint32_t MAX_BLOCK_CYCLES = MAX_BLOCK * (kind_cycles(Kind::LOAD) + bus::RAM_FETCH_CYCLES - 1);
constexpr uint32_t MAX_COVER = MAX_BLOCK + 2;  // words a block depends on: loads look ahead
constexpr uint32_t ENTRY_CAP = 1u << 20;
constexpr uint32_t SINK = 32;          // register slot that writes to r0 go to
constexpr uint32_t PENDING = 33;       // register slot for a load in a delay slot
constexpr uint32_t DEAD = 0xFFFFFFFF;  // the key of a forgotten block
constexpr int64_t RAISED = INT64_MAX;  // the guard that sends every block through slow_dispatch

struct Entry {
  const void* h;
  uint32_t imm;
  uint8_t rs, rt, rd;
  uint8_t n;  // this instruction's place in its block, from 1
};

// A block's header, in the two entry slots before its entries. An END entry keeps the blocks
// that followed it in the h of the two slots after it (the first seen, and the last other
// one: a conditional branch has two), so that the next block is found with a compare of its key.
struct Block {
  uint32_t key;  // its pc; DEAD when forgotten (its first entry is then a bail)
  // The instruction cache's epoch when its lines were last looked at: while the cache has not
  // changed since, they are all there.
  uint32_t icEpoch;
  uint32_t firstReads;  // the registers the first instruction reads (or loads)
  uint16_t cover;       // RAM words it was decoded from, from its first
  bool branchEnd;       // its last instruction is a delay slot
  // Instructions, and what they cost (kind_cycles, the fetch) when all of them run: one 64-bit
  // word to native code, len + cycles * 2^32.
  uint32_t len;
  uint32_t cycles;
  const void* native;  // its native code, run by the op_native entry before its first
};

Kind kind_of(Insn i) { return i == I_COUNT ? Kind::STEP : kRows[i].kind; }
bool is_branch(uint32_t w) {
  Kind k = kind_of(insn_of(w));
  return k == Kind::BRANCH || k == Kind::JUMP;
}
bool is_load(uint32_t w) { return kind_of(insn_of(w)) == Kind::LOAD; }
bool is_merge(uint32_t w) { return insn_of(w) == I_lwl || insn_of(w) == I_lwr; }

// mfc0, cfc0, mfc2 and cfc2: moves from a coprocessor, whose result comes after the delay as
// a load's does (the step-by-step loop runs them).
bool is_delayed_move(uint32_t w) {
  const uint32_t op = w >> 26, rs = (w >> 21) & 31;
  return (op == 0x10 || op == 0x12) && (rs == 0x00 || rs == 0x02);
}

// Whether a load into rt may land at once, given the instruction after it.
bool lands_at_once(uint32_t rt, uint32_t next) {
  if (is_merge(next) && ((next >> 16) & 31) == rt && ((next >> 21) & 31) != rt)
    return true;  // lwl/lwr of the same register merge with the loaded value either way
  // A delayed move into the same register cancels the load, as a second load does: the
  // register keeps its old value until the move lands.
  if (is_delayed_move(next) && ((next >> 16) & 31) == rt) return false;
  return (reads_of(next) & (1u << rt)) == 0;
}

// What code fetched around the cache (KSEG1) waits for RAM at every instruction.
constexpr uint32_t uncached_fetch(uint32_t pc) { return (pc >> 29) == 5 ? bus::RAM_FETCH_CYCLES - 1 : 0; }

uint8_t dest(uint32_t r) { return uint8_t(r == 0 ? SINK : r); }

// One instruction as the block engine holds it: the entry's fields (its handler still to be
// chosen), its row (I_COUNT for what a block leaves to the step-by-step loop), and whether it
// does nothing (an ALU result written to r0).
struct Decoded {
  Entry e;
  Insn insn;
  bool nop;
};

Decoded decode_one(uint32_t w, uint32_t pc) {
  Decoded d{};
  d.e.rs = uint8_t((w >> 21) & 31);
  d.e.rt = uint8_t((w >> 16) & 31);
  d.e.rd = dest((w >> 11) & 31);
  d.insn = insn_of(w);
  if (kind_of(d.insn) == Kind::STEP) {
    d.insn = I_COUNT;  // COP0, cop1, the GTE's cop2, lwc2 and swc2, cop3, syscall, break, reserved
    return d;
  }
  const Row& row = kRows[d.insn];
  d.e.imm = imm_value(row.imm, w, pc, pc + 4);
  uint32_t to = dest_of(row.dest, w);
  if (row.dest != Dest::NONE) d.e.rd = dest(to);
  // A trap still happens when the result goes to r0, and mfhi or mflo still waits for the
  // multiply unit.
  d.nop = row.kind == Kind::ALU && to == 0 && d.insn != I_mfhi && d.insn != I_mflo;
  return d;
}

}  // namespace
}  // namespace cpu

using namespace cpu;

namespace cpu {
namespace {
constexpr uint32_t HEADER_SLOTS = 2;
constexpr uint32_t FIRST_SLOT = HEADER_SLOTS + 2;  // after block 0: its header and a bail
static_assert(sizeof(Block) <= HEADER_SLOTS * sizeof(Entry));
static_assert(offsetof(Block, key) == NATIVE_BLOCK_KEY && offsetof(Block, len) == NATIVE_BLOCK_COST &&
              offsetof(Block, cycles) == NATIVE_BLOCK_COST + 4 &&
              offsetof(Block, icEpoch) == NATIVE_BLOCK_ICACHE &&
              offsetof(Block, native) == NATIVE_BLOCK_CODE && sizeof(Entry) == NATIVE_ENTRY_BYTES &&
              offsetof(Entry, h) == 0);
}  // namespace
}  // namespace cpu

struct CodeCache {
  uint32_t* blockAt = nullptr;  // per RAM word: the entry slot of the block starting there
  Entry* entries = nullptr;     // slot 0 holds a block that never matches
  // Per entry slot: the cycles its block's instructions before it cost (kind_cycles), so that
  // an access knows its instruction's cycle within the block.
  uint16_t* before = nullptr;
  uint32_t nEntries = FIRST_SLOT;
  bool checked = false;          // the blocks were decoded for armed breakpoints
  bool execArmed = false;        // and for this execution breakpoint: no block holds a hit
  bool native = false;           // the blocks were decoded with native code
  NativeArena* arena = nullptr;  // their native code; null where there is none
  uint32_t bpc = 0, bpcm = 0;
  const void* bail = nullptr;  // the bail handler, for forgotten blocks
  Block* block(uint32_t slot) const { return reinterpret_cast<Block*>(entries + slot); }
  Entry* first_entry(const Block* b) const {
    return reinterpret_cast<Entry*>(const_cast<Block*>(b)) + HEADER_SLOTS;
  }
};

namespace {

void forget_all(CodeCache& cc, uint8_t* marks) {
  std::memset(cc.blockAt, 0, RAM_WORDS * sizeof(uint32_t));
  std::memset(marks, 0, RAM_WORDS);
  cc.nEntries = FIRST_SLOT;
  if (cc.arena) native_arena_clear(cc.arena);
}

CodeCache& cache_of(Memory& m) {
  if (!m.code.cache) {
    auto* cc = new CodeCache;
    // calloc: the pages stay untouched until a block lands there.
    cc->blockAt = static_cast<uint32_t*>(std::calloc(RAM_WORDS, sizeof(uint32_t)));
    cc->entries = static_cast<Entry*>(std::malloc(ENTRY_CAP * sizeof(Entry)));
    cc->before = static_cast<uint16_t*>(std::calloc(ENTRY_CAP, sizeof(uint16_t)));
    m.code.marks = static_cast<uint8_t*>(std::calloc(RAM_WORDS, 1));
    if (!cc->blockAt || !cc->entries || !cc->before || !m.code.marks) std::abort();
    *cc->block(0) = Block{DEAD, 0, ~0u, 0, false, 1, 0, nullptr};
    cc->arena = native_arena_new();
    m.code.cache = cc;
  }
  return *m.code.cache;
}

// Decodes the block at pc (word-aligned RAM, not a BIOS vector); returns its index.
uint32_t decode_block(CodeCache& cc, Memory& m, uint32_t pc, bool checked, const void* const* labels) {
  if (cc.nEntries + HEADER_SLOTS + MAX_BLOCK + 4 > ENTRY_CAP ||
      (cc.native && !native_arena_room(cc.arena, MAX_BLOCK + 3)))
    forget_all(cc, m.code.marks);
  const uint8_t* ram = m.ram.data();
  const uint32_t first = mem_ram_offset(pc) >> 2;
  // Whether the word i instructions on can be decoded with this block.
  auto inBlock = [&](uint32_t i) { return first + i < RAM_WORDS && !is_bios_vector(pc + 4 * i); };
  auto word = [&](uint32_t i) { return ram_read32(ram, (first + i) * 4); };
  // An instruction at an execution breakpoint starts a block of its own, with a bail.
  auto hits = [&](uint32_t i) { return cc.execArmed && (((pc + 4 * i) ^ cc.bpc) & cc.bpcm) == 0; };

  // A load at i lands at once when the next instruction cannot tell; when that one is a load
  // of the same register (which cancels or merges with it), when that one lands at once too.
  uint32_t peeked = 0;  // words looked at past the instructions decoded
  auto load_lands_at_once = [&](uint32_t i, uint32_t rt) {
    for (uint32_t k = i + 1; k <= i + 2; k++) {
      if (!inBlock(k)) return false;
      if (k + 1 > peeked) peeked = k + 1;
      uint32_t next = word(k);
      if (!lands_at_once(rt, next)) return false;
      if (!is_load(next) || ((next >> 16) & 31) != rt) return true;
    }
    return false;
  };
  const uint32_t slot = cc.nEntries;
  // With native code, the op_native entry comes first.
  const uint32_t lead = cc.native ? 1 : 0;
  Entry* out = cc.entries + slot + HEADER_SLOTS + lead;
  NativeOp ops[MAX_BLOCK + 2];  // the entries again, for the translator (a last branch, its slot, the end)
  uint32_t n = 0, k = 0, cover = 0, cycles = 0;  // instructions, entries
  bool branchEnd = false, ended = false;         // ended: by an END entry (else by a bail)
  // The register whose value the last result holds (0: none known); a block starts with none.
  uint32_t accReg = 0;
  uint16_t* before = cc.before + slot + HEADER_SLOTS + lead;
  const uint32_t fetch = uncached_fetch(pc);
  auto emit = [&](Entry e, Handler h) {
    e.h = labels[h];
    e.n = uint8_t(n + 1);
    ops[k] = NativeOp{h, e.rs, e.rt, e.rd, uint8_t(accReg), e.imm, 0};
    before[k] = uint16_t(cycles);
    out[k++] = e;
    n++;
    if (h != H_op_bail) cycles += kind_cycles(kind_of(kHandlers[h].insn)) + fetch;
  };
  // Emits an instruction with the copy that takes an operand from the last result where it
  // can, and its delay-slot copy for ds.
  auto place = [&](const Decoded& d, bool ds, bool nopSlot = false) {
    bool fromS = accReg && d.e.rs == accReg, fromT = accReg && d.e.rt == accReg;
    if (d.nop && !ds && n > 0) {  // counted, but no entry: nothing to run
      n++;
      cycles += kind_cycles(Kind::ALU) + fetch;
      return;
    }
    emit(d.e, choose(d.insn, d.nop, checked, ds, nopSlot, fromS, fromT));
    Kind kind = kind_of(d.insn);
    if (d.nop) return;
    if (kind == Kind::ALU || kind == Kind::TRAP || kind == Kind::LOAD)
      accReg = d.e.rd < 32 ? d.e.rd : 0;
    else if ((kind == Kind::BRANCH || kind == Kind::JUMP) && kRows[d.insn].dest != Dest::NONE)
      accReg = 0;  // the link
  };
  auto bail = [&]() { emit(Entry{}, H_op_bail); };
  auto end = [&](Handler h, uint32_t imm, uint32_t reg = 0) {
    Entry x{};
    x.h = labels[h];
    x.rd = uint8_t(reg);
    x.imm = imm;
    ops[k] = NativeOp{h, 0, 0, x.rd, 0, imm, 0};
    before[k] = uint16_t(cycles);
    out[k] = x;  // not an instruction: n stays
    cover = n;
    ended = true;
  };
  for (;;) {
    if (n == MAX_BLOCK || !inBlock(n) || (n > 0 && hits(n))) {
      end(H_op_end_fall, pc + 4 * n);
      break;
    }
    uint32_t w = word(n);
    Decoded d = decode_one(w, pc + 4 * n);
    if (d.insn == I_COUNT || hits(n)) {
      bail();
      cover = n;
      break;
    }
    if (is_branch(w)) {
      const bool slotIn = inBlock(n + 1);
      const uint32_t ds = slotIn ? word(n + 1) : 0;
      Decoded s{};
      s.insn = I_COUNT;
      if (slotIn) s = decode_one(ds, pc + 4 * (n + 1));
      // A delay slot that does nothing is not run: the branch goes on to the next block.
      place(d, false, s.nop && !hits(n + 1));
      Handler e = H_op_end_branch;
      uint32_t endReg = 0;
      if (!slotIn) {
        bail();  // the delay slot lies outside RAM or on a vector
      } else {
        uint32_t rt = (ds >> 16) & 31;
        if (is_branch(ds) || is_merge(ds) || hits(n)) {
          bail();  // a branch in a delay slot, a merge with a load from before the target
        } else if (is_load(ds) && rt != 0) {
          s.e.rd = uint8_t(PENDING);
          emit(s.e, choose(s.insn, false, checked, false, false, false, false));
          e = H_op_end_load;
          endReg = rt;
        } else {
          place(s, true);  // goes on to the next block itself
        }
      }
      end(e, pc + 4 * n, endReg);
      branchEnd = true;
      break;
    }
    if (is_load(w) && ((w >> 16) & 31) != 0 && !load_lands_at_once(n, (w >> 16) & 31)) {
      bail();  // the next instruction reads the old value, or lies out of sight
      cover = n;
      break;
    }
    place(d, false);
  }
  if (peeked > cover) cover = peeked;

  Block& b = *cc.block(slot);
  b.key = pc;
  b.len = n;
  // A load first cancels or merges with one still pending for its register: it counts too.
  uint32_t w0 = word(0);
  b.firstReads = out[0].h == labels[H_op_bail]
                     ? ~0u
                     : (reads_of(w0) | (is_load(w0) ? 1u << ((w0 >> 16) & 31) : 0)) & ~1u;
  b.cover = uint16_t(cover);
  // Its lines are looked at when it is first entered.
  b.icEpoch = ICACHE_UNCHECKED;
  b.cycles = cycles;
  b.branchEnd = branchEnd;
  b.native = nullptr;
  if (lead) {
    for (uint32_t i = 0; i <= k; i++) ops[i].at = int32_t(before[i]) - int32_t(cycles);
    b.native = native_translate(cc.arena, ops, k + (ended ? 1 : 0), out,
                                NativeBlock{pc, uint64_t(cycles) << 32 | n});
    out[-1] = Entry{labels[H_op_native], 0, 0, 0, 0, 1};
  }
  out[k + 1].h = out[k + 2].h = cc.block(0);  // after an END: the blocks that followed it
  cc.nEntries += HEADER_SLOTS + lead + k + 3;
  cc.blockAt[first] = slot;
  for (uint32_t i = 0; i < cover; i++) {
    uint32_t wi = first + i;
    m.code.marks[wi] = 1;
  }
  return slot;
}

}  // namespace

DecodedCode& DecodedCode::operator=(const DecodedCode&) {
  if (cache) forget_all(*cache, marks);
  return *this;
}

DecodedCode::~DecodedCode() {
  if (!cache) return;
  std::free(cache->blockAt);
  std::free(cache->entries);
  std::free(cache->before);
  native_arena_free(cache->arena);
  delete cache;
  std::free(marks);
}

void mem_code_forget(Memory& m) {
  if (m.code.cache) forget_all(*m.code.cache, m.code.marks);
}

void mem_code_written(Memory& m, uint32_t off) {
  CodeCache& cc = *m.code.cache;
  uint32_t w = off >> 2;
  m.code.marks[w] = 0;
  uint32_t lowest = w >= MAX_COVER - 1 ? w - (MAX_COVER - 1) : 0;
  for (uint32_t s = lowest; s <= w; s++) {
    uint32_t b = cc.blockAt[s];
    if (b && s + cc.block(b)->cover > w) {
      Block* blk = cc.block(b);
      blk->key = DEAD;
      cc.first_entry(blk)->h = cc.bail;  // a chain that still names it finds a bail
      cc.blockAt[s] = 0;
    }
  }
}

namespace cpu {

// The engine's vocabulary. Its state lives in run_blocks' locals: R (the registers, with the
// SINK and PENDING slots), pc, left (the budget), blk and e (the block and entry running), acc
// (the last result) and guard.
#define NEXT()   \
  do {           \
    ++e;         \
    goto * e->h; \
  } while (0)
// At an END entry: on to the block that followed it last time, when it is the one at pc and
// the guard allows; else chain_miss finds it and notes it. Each handler that ends a block has
// its own copy, so that its jump into the next block is predicted apart from the others.
#define CHAIN()                                                                                     \
  do {                                                                                              \
    const Block* next_ = static_cast<const Block*>(e[1].h);                                         \
    if (LIKELY(next_->key == pc) && LIKELY(left >= guard) && LIKELY(next_->icEpoch == c.icEpoch)) { \
      blk = next_;                                                                                  \
      left -= next_->cycles;                                                                        \
      ran += next_->len;                                                                            \
      e = cc.first_entry(next_);                                                                    \
      goto * e->h;                                                                                  \
    }                                                                                               \
    goto chain_miss;                                                                                \
  } while (0)
#define DS_TAIL \
  do {          \
    ++e;        \
    CHAIN();    \
  } while (0)
// A branch whose delay slot does nothing goes on to the next block itself.
#define NOP_DS_TAIL \
  do {              \
    e += 2;         \
    CHAIN();        \
  } while (0)
#define RS_ R[e->rs]
#define RT_ R[e->rt]
#define RD_ R[e->rd]
#define OTHER_PC e[2].imm  // after a branch: the pc after its delay slot
// An access that leaves RAM: the bus learns this instruction's cycle first (the block's
// instructions were counted off `left` as it was entered, in cycles, and what its
// instructions waited for besides as they did).
#define NOW (c.cycles + uint64_t(int64_t(budget) - left) - blk->cycles + cc.before[e - cc.entries])
#define AT() bus_at(m, NOW)
// A load there waits for that region instead of the RAM that the block's cycles counted
// (size 0: the word a partial store merges into, which is not waited for).
#define SLOW_LOAD(a, size, expr)                                                                 \
  ({                                                                                             \
    AT();                                                                                        \
    if (size) left -= int64_t(bus::load_cycles(m, (a), (size))) - int64_t(bus::RAM_LOAD_CYCLES); \
    auto v_ = (expr);                                                                            \
    if (UNLIKELY(device_yield(c, m))) guard = RAISED;                                            \
    v_;                                                                                          \
  })
#define NOTE_RAM(off)                                \
  do {                                               \
    if (UNLIKELY(code_word_decoded(marks, (off)))) { \
      hitOff = (off);                                \
      goto code_hit;                                 \
    }                                                \
  } while (0)
#define STORE(a, v, RAMWRITE, MEMWRITE)                 \
  do {                                                  \
    if (mem_is_ram(a)) {                                \
      uint32_t off_ = mem_ram_offset(a);                \
      RAMWRITE(off_, v);                                \
      NOTE_RAM(off_);                                   \
    } else {                                            \
      AT();                                             \
      MEMWRITE(m, (a), (v));                            \
      if (UNLIKELY(device_yield(c, m))) guard = RAISED; \
    }                                                   \
  } while (0)
#define RAM_W8(off, v) ram[off] = uint8_t(v)
#define RAM_W16(off, v) ram_write16(ram, off, uint16_t(v))
#define RAM_W32(off, v) ram_write32(ram, off, v)

// The effects' vocabulary (sim/cpu/instructions.h), in this engine's terms: the decoder has
// put the destination in rd and the immediate in imm; what raises an exception or hits a
// breakpoint bails to the step-by-step loop, which runs it again from the start.
// A result goes into its register and into the last result, where the next instruction may
// take it.
#define PUT(v) (RD_ = acc = uint32_t(v))
#define PUT_LOADED(v) PUT(v)
#define MERGE_RT RT_
#define HI ns.hi
#define LO ns.lo
#define HILO_WAIT()                                                        \
  do {                                                                     \
    uint64_t now_ = NOW;                                                   \
    if (UNLIKELY(c.hiloReady > now_)) left -= int64_t(c.hiloReady - now_); \
  } while (0)
#define HILO_BUSY(n) c.hiloReady = NOW + 1 + (n)
#define OVERFLOW() goto bail
#define ALIGNED_LOAD(a, mask) \
  if (UNLIKELY((a) & (mask))) goto bail
#define ALIGNED_STORE ALIGNED_LOAD
#define CHECK_READ(a) \
  if (checked_ && UNLIKELY(data_hit(c, (a), DCIC_READ_ARMED))) goto bail
#define CHECK_WRITE(a, v, size) \
  if (checked_ && UNLIKELY(data_hit(c, (a), DCIC_WRITE_ARMED))) goto bail
#define LOAD32(a) (mem_is_ram(a) ? ram_read32(ram, mem_ram_offset(a)) : SLOW_LOAD(a, 4, mem_read32(m, (a))))
#define LOAD16(a) (mem_is_ram(a) ? ram_read16(ram, mem_ram_offset(a)) : SLOW_LOAD(a, 2, mem_read16(m, (a))))
#define LOAD8(a) (mem_is_ram(a) ? ram[mem_ram_offset(a)] : SLOW_LOAD(a, 1, mem_read8(m, (a))))
#define PEEK32(a) (mem_is_ram(a) ? ram_read32(ram, mem_ram_offset(a)) : SLOW_LOAD(a, 0, mem_read32(m, (a))))
#define STORE8(a, v) STORE(a, v, RAM_W8, mem_write8)
#define STORE16(a, v) STORE(a, v, RAM_W16, mem_write16)
#define STORE32(a, v) STORE(a, v, RAM_W32, mem_write32)
// Branches set pc to where the next block starts; the delay slot and an END entry follow.
#define BRANCH(cond, target) pc = (cond) ? (target) : OTHER_PC
#define BRANCH_LINK(cond, target)      \
  do {                                 \
    bool taken_ = (cond);              \
    RD_ = OTHER_PC;                    \
    pc = taken_ ? (target) : OTHER_PC; \
  } while (0)
#define JUMP(target) pc = (target)
#define JUMP_LINK(target)        \
  do {                           \
    uint32_t target_ = (target); \
    RD_ = OTHER_PC;              \
    pc = target_;                \
  } while (0)

// Each variant's operands, whether it checks the data breakpoints, and how it goes on.
#define OPERAND_S_PLAIN RS_
#define OPERAND_S_DS RS_
#define OPERAND_S_S acc
#define OPERAND_S_S_DS acc
#define OPERAND_S_T RS_
#define OPERAND_S_T_DS RS_
#define OPERAND_S_C RS_
#define OPERAND_S_C_DS RS_
#define OPERAND_S_N RS_
#define OPERAND_S_S_N acc
#define OPERAND_S_T_N RS_
#define OPERAND_T_PLAIN RT_
#define OPERAND_T_DS RT_
#define OPERAND_T_S RT_
#define OPERAND_T_S_DS RT_
#define OPERAND_T_T acc
#define OPERAND_T_T_DS acc
#define OPERAND_T_C RT_
#define OPERAND_T_C_DS RT_
#define OPERAND_T_N RT_
#define OPERAND_T_S_N RT_
#define OPERAND_T_T_N acc
#define CHECKED_C true
#define CHECKED_C_DS true
#define CHECKED_PLAIN false
#define CHECKED_DS false
#define CHECKED_S false
#define CHECKED_S_DS false
#define CHECKED_T false
#define CHECKED_T_DS false
#define CHECKED_N false
#define CHECKED_S_N false
#define CHECKED_T_N false
#define TAIL_PLAIN NEXT()
#define TAIL_S NEXT()
#define TAIL_T NEXT()
#define TAIL_C NEXT()
#define TAIL_DS DS_TAIL
#define TAIL_S_DS DS_TAIL
#define TAIL_T_DS DS_TAIL
#define TAIL_C_DS DS_TAIL
#define TAIL_N NOP_DS_TAIL
#define TAIL_S_N NOP_DS_TAIL
#define TAIL_T_N NOP_DS_TAIL
#define BLOCK_HANDLER(label, insn, variant)                       \
  label : {                                                       \
    [[maybe_unused]] constexpr bool checked_ = CHECKED_##variant; \
    SEM_##insn(OPERAND_S_##variant, OPERAND_T_##variant, e->imm); \
  }                                                               \
  TAIL_##variant;
#define OWN_LABEL(label) &&label,
#define BLOCK_LABEL(label, insn, variant) &&label,

// Blocks are decoded for one set of breakpoints and one engine: a change forgets them all.
static void code_cache_match(const Cpu& c, Memory& m, CodeCache& cc, bool checked, bool execArmed,
                             bool native) {
  const uint32_t bpc = execArmed ? c.cop0[COP0_BPC] : 0, bpcm = execArmed ? c.cop0[COP0_BPCM] : 0;
  if (cc.checked == checked && cc.execArmed == execArmed && cc.bpc == bpc && cc.bpcm == bpcm &&
      cc.native == native && cc.bail)
    return;
  forget_all(cc, m.code.marks);
  cc.native = native;
  cc.checked = checked;
  cc.execArmed = execArmed;
  cc.bpc = bpc;
  cc.bpcm = bpcm;
}

// The registers the blocks kept go back to the CPU, which goes on at pc.
static void store_back(Cpu& c, const uint32_t* R, const NativeState& ns, uint32_t pc, uint32_t nextPc,
                       bool ds, uint32_t ldReg, uint32_t ldVal) {
  c.hi = ns.hi;
  c.lo = ns.lo;
  std::memcpy(c.r, R, sizeof c.r);
  c.r[0] = 0;
  c.pc = pc;
  c.nextPc = nextPc;
  c.inDelaySlot = c.branchPending = ds;
  c.loadReg = ldReg;
  c.loadValue = ldVal;
}

VEK_KEEP_HANDLER_TAILS uint64_t run_blocks(Cpu& c, Memory& m, uint64_t budget, uint64_t* executed) {
  static const void* const labels[H_COUNT] = {VEK_OWN_HANDLERS(OWN_LABEL) VEK_BLOCK_HANDLERS(BLOCK_LABEL)};

  CodeCache& cc = cache_of(m);
  const uint8_t* const marks = m.code.marks;
  uint8_t* const ram = m.ram.data();
  const bool checked = breakpoints_armed(c);
  const bool execArmed = exec_armed(c);
  // Native code runs the blocks of plain runs; checked ones keep to the entries.
  const bool native = m.code.native && cc.arena && !checked;
  code_cache_match(c, m, cc, checked, execArmed, native);
  cc.bail = labels[H_op_bail];
  *cc.first_entry(cc.block(0)) = Entry{labels[H_op_bail], 0, 0, 0, 0, 1};
  // One compare per block covers the budget and everything that needs a look before the
  // next block: it is raised to the top while a load from a delay slot waits, or after a
  // device asked the CPU to yield.
  const int64_t baseGuard = MAX_BLOCK_CYCLES;
  int64_t guard = baseGuard;
  uint32_t R[34];
  std::memcpy(R, c.r, sizeof c.r);
  R[SINK] = R[PENDING] = 0;
  uint32_t pc = c.pc;
  // Cycles; what an instruction waits for may take it below 0 (the slice then ends a little late).
  int64_t left = int64_t(budget);
  uint64_t ran = 0;  // instructions
  const Block* blk = cc.block(0);
  Entry* e = nullptr;
  uint32_t ldReg = 0, ldVal = 0, hitOff = 0;
  uint32_t acc = 0;  // the last result an ALU handler or a load wrote
  // What native code shares with the entries; hi and lo are kept here while blocks run.
  NativeState ns{R,
                 ram,
                 marks,
                 pc,
                 c.hi,
                 c.lo,
                 0,
                 0,
                 0,
                 nullptr,
                 0,
                 0,
                 c.cycles + budget,
                 0,
                 m.scratch.data(),
                 &m.dev.cpuAt,
                 0,
                 0,
                 {}};
  ns.scratchBack =
      (int64_t(bus::RAM_LOAD_CYCLES) - int64_t(bus::load_cycles(m, SCRATCH_BASE, 4))) * (int64_t(1) << 32);
  std::memcpy(ns.multCycles, NATIVE_MULT_CYCLES.of, sizeof ns.multCycles);
  uint64_t steps = 0;

dispatch:
  if (UNLIKELY(left < guard)) goto slow_dispatch;
  blk = cc.block(cc.blockAt[(pc >> 2) & (RAM_WORDS - 1)]);
  if (UNLIKELY(blk->key != pc)) goto slow_dispatch;
enter:
  // The block's fetches: through the instruction cache, unless nothing in it changed since
  // this block last found all its lines there.
  if (UNLIKELY(blk->icEpoch != c.icEpoch)) {
    if (icache_serves(blk->key)) left -= icache_fetch_block(c, m, blk->key, blk->len);
    const_cast<Block*>(blk)->icEpoch = c.icEpoch;
  }
  left -= blk->cycles;
  ran += blk->len;
  e = cc.first_entry(blk);
  goto * e->h;

  // The block at pc was not the first one the END entry at e noted: the other one, or find it
  // and note it as the other one.
chain_miss:
  if (UNLIKELY(left < guard)) goto slow_dispatch;
  blk = static_cast<const Block*>(e[2].h);
  if (LIKELY(blk->key == pc)) goto enter;
  blk = cc.block(cc.blockAt[(pc >> 2) & (RAM_WORDS - 1)]);
  if (UNLIKELY(blk->key != pc)) goto slow_dispatch;
  if (static_cast<const Block*>(e[1].h)->key == DEAD)
    e[1].h = blk;
  else
    e[2].h = blk;
  goto enter;

slow_dispatch : {
  guard = baseGuard;
  if (c.yield) goto leave;
  const Block* b = nullptr;
  if (mem_is_ram(pc) && (pc & 3) == 0 && !is_bios_vector(pc)) {
    b = cc.block(cc.blockAt[(pc >> 2) & (RAM_WORDS - 1)]);
    if (b->key != pc) b = cc.block(decode_block(cc, m, pc, checked, labels));
  }
  if (ldReg) {  // a load from the last delay slot: lands now unless the next one reads it
    if (!b || left < int64_t(b->cycles) || (b->firstReads & (1u << ldReg))) {
      steps = left > 0 ? 1 : 0;
      goto leave;
    }
    R[ldReg] = ldVal;
    ldReg = 0;
  }
  if (!b) {
    steps = left > 0 ? 1 : 0;
    goto leave;
  }
  if (left < int64_t(b->cycles)) {
    steps = left > 0 ? uint64_t(left) : 0;
    goto leave;
  }
  blk = b;
  goto enter;
}

leave:
  store_back(c, R, ns, pc, pc + 4, false, ldReg, ldVal);
  c.cycles += uint64_t(int64_t(budget) - left);
  *executed = ran;
  return steps;

  // The instruction at e is left to the step-by-step loop, with the state as before it.
bail:
op_bail : {
  uint32_t ipc = blk->key + 4 * (e->n - 1u);
  bool ds = blk->branchEnd && e->n == blk->len;
  left += blk->cycles - cc.before[e - cc.entries];
  ran -= blk->len - (e->n - 1u);
  store_back(c, R, ns, ipc, ds ? pc : ipc + 4, ds, 0, 0);
  c.cycles += uint64_t(int64_t(budget) - left);
  *executed = ran;
  return 1;
}

  // A store wrote a word that a block was decoded from: maybe this one, so leave it.
code_hit : {
  uint32_t next = blk->key + 4 * e->n;  // before the block may be forgotten
  bool ds = blk->branchEnd && e->n == blk->len;
  mem_code_written(m, hitOff);
  if (ds) NEXT();  // a delay slot: its block ends anyway
  // What is left of the block: after the store's own cycle (and its fetch around the cache).
  left += blk->cycles - cc.before[e - cc.entries] - (kind_cycles(Kind::STORE) + uncached_fetch(blk->key));
  ran -= blk->len - e->n;
  pc = next;
  goto dispatch;
}

op_end_branch:
  CHAIN();
op_end_load:
  ldReg = e->rd;
  ldVal = R[PENDING];
  guard = RAISED;
  goto dispatch;
op_end_fall:
  pc = e->imm;
  CHAIN();
  // The block's native code, then the entry it hands on to (its END when it ran it all).
op_native : {
  ns.pc = pc;
  // Native code keeps the budget's cycles and the instructions it ran in one word (NativeState).
  ns.left = int64_t(uint64_t(left) << 32) | 0xFFFFFFFF;
  ns.icEpoch = c.icEpoch;
  ns.guard = guard >= (INT64_MAX >> 32) ? INT64_MAX : int64_t(uint64_t(guard) << 32);
  ns.open = guard != RAISED;
  ns.blk = blk;
  ns.hiloReady = int64_t(c.hiloReady - ns.base);
  uint32_t k = native_run(cc.arena, blk->native, &ns);
  c.hiloReady = ns.base + uint64_t(ns.hiloReady);
  pc = ns.pc;
  acc = ns.acc;
  left = ns.left >> 32;
  ran += 0xFFFFFFFFu - uint32_t(ns.left);
  blk = static_cast<const Block*>(ns.blk);
  e = cc.first_entry(blk) + k;
  goto * e->h;
}
op_nop:
  NEXT();
op_nop_ds:
  DS_TAIL;

  // Every copy of every instruction row, as the handler list names them.
  VEK_BLOCK_HANDLERS(BLOCK_HANDLER)
}

}  // namespace cpu
