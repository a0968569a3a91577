// A board client's bytes as veksim serves them: the two-byte messages of the board socket
// protocol handed to the console's firmware in order, one answer for every exchange.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/console.h"

// Answers every complete message of in (from inPos on) that the firmware can answer now,
// appending the answers to out; the messages taken are consumed (inPos moves past them, and in
// is compacted now and then). A message the firmware cannot answer yet waits at inPos, with
// everything after it. False on a protocol error: inPos then stands on the message that is
// neither an exchange nor a write.
bool board_messages(Console& con, std::vector<uint8_t>& in, size_t& inPos, std::vector<uint8_t>& out);
