// The board socket protocol's messages as veksim serves them.
#include "sim/board_messages.h"

#include "link/protocol.h"
#include "sim/firmware.h"

namespace {
// Bytes consumed at the front of the buffer before they are removed from it.
constexpr size_t COMPACT_AFTER = 65536;
}  // namespace

bool board_messages(Console& con, std::vector<uint8_t>& in, size_t& inPos, std::vector<uint8_t>& out) {
  size_t n = in.size();
  while (inPos + 2 <= n) {
    uint8_t type = in[inPos];
    if (type == SOCKET_EXCHANGE) {
      uint8_t ans;
      if (!fw_exchange(con, in[inPos + 1], ans)) break;
      out.push_back(ans);
    } else if (type != SOCKET_WRITE) {
      return false;
    }
    inPos += 2;
  }
  if (inPos == in.size()) {
    in.clear();
    inPos = 0;
  } else if (inPos > COMPACT_AFTER) {
    in.erase(in.begin(), in.begin() + long(inPos));
    inPos = 0;
  }
  return true;
}
