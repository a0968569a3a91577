// The key decoder: every byte stream decodes to the same keys whether it arrives whole or one
// byte per read, never consumes more than it was given, and gives only whole PC keys.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/keys.h"

namespace {

struct Key {
  int len;
  uint8_t a, b;
  bool operator==(const Key&) const = default;
};

void check(size_t used, size_t n, int outLen, const std::array<uint8_t, 2>& out) {
  if (used > n || outLen < 0 || outLen > 2 || (outLen == 2 && out[0] != 0x00)) {
    std::fprintf(stderr, "decode_key: used %zu of %zu, outLen %d, out %02x %02x\n", used, n, outLen, out[0],
                 out[1]);
    std::abort();
  }
}

// Decodes bytes as the terminal would see them arrive in reads of `chunk` bytes, the ESC
// timeout passing at the very end.
std::vector<Key> decode_all(const uint8_t* data, size_t size, size_t chunk) {
  std::vector<Key> keys;
  std::vector<uint8_t> pending;
  size_t fed = 0;
  for (;;) {
    bool more = fed < size;
    if (pending.empty()) {
      if (!more) break;
    }
    std::array<uint8_t, 2> out{};
    int outLen = -1;
    size_t used = pending.empty() ? 0 : decode_key(pending.data(), pending.size(), more, out, outLen);
    if (!pending.empty()) check(used, pending.size(), outLen, out);
    if (used == 0) {
      if (!more) {
        std::fprintf(stderr, "decode_key consumed nothing with no more bytes to come\n");
        std::abort();
      }
      size_t k = size - fed < chunk ? size - fed : chunk;
      pending.insert(pending.end(), data + fed, data + fed + k);
      fed += k;
      continue;
    }
    if (outLen > 0) keys.push_back({outLen, out[0], out[1]});
    pending.erase(pending.begin(), pending.begin() + long(used));
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  std::vector<Key> whole = decode_all(data, size, size ? size : 1);
  std::vector<Key> split = decode_all(data, size, 1);
  if (whole != split) {
    std::fprintf(stderr, "keys differ: %zu whole, %zu split\n", whole.size(), split.size());
    std::abort();
  }
  return 0;
}
