// The block engine's native code: a block's entries translated into x86-64 machine code that
// runs the common case of each instruction and hands everything else back to the entries.
//
// Native code keeps the engine's state where the entries keep it (the register slots, hi and
// lo, the pc a branch sets) and writes every result at once, so that at any instruction it can
// stop and return that instruction's entry: the entry then runs it as it always does, slow
// path, exception or breakpoint included, and the block goes on from there through its
// entries. A block run to its end returns its END entry, which chains to the next block.
// What native code hands back: an access outside RAM and the scratchpad, a misaligned one, a
// store into a decoded word, an overflow, a divide by zero or overflowing, lwl/lwr/swl/swr and every entry
// the engine keeps to itself (a bail, an END).
#pragma once
#include <cstddef>
#include <cstdint>

#include "sim/cpu/block_handlers.h"
#include "sim/cpu/instructions.h"

namespace cpu {

// What native code reads and writes besides its block's constants.
struct NativeState {
  uint32_t* regs;        // the engine's register slots: r0-r31, the sink, the pending load
  uint8_t* ram;          // the console's RAM
  const uint8_t* marks;  // per RAM word: whether a block was decoded from it
  uint32_t pc;           // where a branch or jump goes
  uint32_t hi, lo;
  uint32_t acc;  // when it hands an instruction back: the last result, for the entry's copy
  // The engine's budget and guard, and the block running: a block run to its end goes on into
  // the next block's native code itself when the END entry knows it and the guard allows,
  // taking the block's cost word off left. left holds the cycles left (signed) in its upper 32
  // bits and 0xFFFFFFFF less the instructions run in its lower ones; guard is shifted alike.
  int64_t left, guard;
  const void* blk;
  uint32_t icEpoch;  // the instruction cache's: a block with another goes back to its entries
  // A multiply's result time in its block's cycles (NativeOp::at), for an mfhi or mflo after it.
  int32_t multAt;
  // The cycle of the run's end (the console's cycle when left is 0), and Cpu::hiloReady less it:
  // the cycle the multiply unit's result is there (mult and div set it, mfhi and mflo wait for it).
  uint64_t base;
  int64_t hiloReady;
  // The scratchpad, and where the bus learns the cycle of an access that leaves RAM
  // (Devices::cpuAt); what a scratchpad load gives back of the RAM load its block counted,
  // shifted as left is.
  uint8_t* scratch;
  uint64_t* busAt;
  int64_t scratchBack;
  // The guard is not raised: below it, a block whose own cycles fit in what is left still
  // starts, as the engine's dispatch has it (the guard only spares every chain that look).
  uint32_t open;
  // A multiply's cycles by the highest bit set in its operand (NATIVE_MULT_CYCLES).
  uint8_t multCycles[32];
};

// The multiply unit's cycles by the highest bit of rs (its complement when negative and signed).
struct NativeMultTable {
  uint8_t of[32];
};
constexpr NativeMultTable native_mult_table() {
  NativeMultTable t{};
  for (uint32_t b = 0; b < 32; b++) t.of[b] = uint8_t(mult_cycles(1u << b, false));
  return t;
}
inline constexpr NativeMultTable NATIVE_MULT_CYCLES = native_mult_table();

// What native code knows of the engine's blocks and entries (sim/cpu/decode.cpp checks it): a
// block header's key (its pc), its length, its cycles and its native code; an entry's size, and that an
// END entry keeps the blocks that followed it in the handler word of the two entries after it.
constexpr uint32_t NATIVE_BLOCK_KEY = 0, NATIVE_BLOCK_ICACHE = 4, NATIVE_BLOCK_COST = 16,
                   NATIVE_BLOCK_CODE = 24;
constexpr uint32_t NATIVE_ENTRY_BYTES = 16;

// One entry of a block as the translator sees it.
struct NativeOp {
  Handler h;
  uint8_t rs, rt, rd;
  uint8_t accReg;  // the register that the last result holds before this entry (0: none)
  uint32_t imm;
  int32_t at;  // its cycle in the block, less the block's cycles (the block's cost is off left)
};

// The block a translation is for: its pc and its cost word (cycles << 32 | instructions), which
// a block that goes on to itself takes off left again.
struct NativeBlock {
  uint32_t key;
  uint64_t cost;
};

// The executable memory that native code lives in.
struct NativeArena;

// A new arena; null where native code cannot run (another host, no executable memory).
NativeArena* native_arena_new();
void native_arena_free(NativeArena* a);
// Forgets every translation.
void native_arena_clear(NativeArena* a);
// Whether one more block of at most n entries fits.
bool native_arena_room(const NativeArena* a, uint32_t n);
// Translates a block's entries ops[0..count), the last of them an END or a bail, which lie at
// entries; the arena must have room for count entries. Returns the code, for native_run.
const void* native_translate(NativeArena* a, const NativeOp* ops, uint32_t count, const void* entries,
                             NativeBlock block);
// Runs a block's code: returns 1 + the index of the entry to go on with.
uint32_t native_run(const NativeArena* a, const void* code, NativeState* s);

}  // namespace cpu
