// A board client's bytes as veksim serves them: the messages of the board socket protocol
// handed to the console's firmware in order, one answer for every exchange, and terminal
// mode's runs answered in one reply.
#pragma once
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sim/console.h"

// An allocator whose vectors grow without zeroing: a run's answers are written right after
// room is made for them, which would otherwise clear up to 64 KiB for every few bytes taken.
template <class T>
struct UninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

// What serving one client keeps between calls: a run message in progress (its answers wait
// until it ends) and the values of exchange messages handed to the firmware in one step.
struct BoardServing {
  bool runActive = false;
  uint32_t runLeft = 0;
  std::vector<uint8_t, UninitAllocator<uint8_t>> runAnswers;
  timespec lastAnswer{};  // when the latest answer of the run was ready (or the run began)
  std::vector<uint8_t> values;
};

// Answers every complete message of in (from inPos on) that the firmware can answer now,
// appending the answers to out; the messages taken are consumed (inPos moves past them, and in
// is compacted now and then). A message the firmware cannot answer yet waits at inPos, with
// everything after it; a run message waits in s once it is taken. False on a protocol error:
// inPos then stands on the message that is no exchange, write or run (or a run of none).
bool board_messages(Console& con, std::vector<uint8_t>& in, size_t& inPos, std::vector<uint8_t>& out,
                    BoardServing& s);

// How long the server may sleep before a waiting run must end: -1 when none waits with answers.
int board_run_wait_ms(const BoardServing& s);
