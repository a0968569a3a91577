// The key decoder: terminal byte strings to the PC keyboard's codes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/keys.h"
#include "tests/support/capture.h"

namespace {

constexpr int EXT = 0x100;  // in the tables: an extended key, 0x00 then the scan code

struct KeyCase {
  std::string_view name;
  std::string_view bytes;
  std::vector<int> keys;  // plain bytes, or EXT | scan
};

// Decodes bytes that have all arrived, as key_read does once nothing more comes.
std::vector<int> decode_all(std::string_view bytes) {
  std::vector<int> keys;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  while (n > 0) {
    std::array<uint8_t, 2> out;
    int len = -1;
    size_t used = decode_key(p, n, false, out, len);
    if (used == 0 || used > n) {
      ADD_FAILURE() << "decoder consumed " << used << " of " << n;
      break;
    }
    if (len == 1) keys.push_back(out[0]);
    if (len == 2) {
      EXPECT_EQ(out[0], 0x00);
      keys.push_back(EXT | out[1]);
    }
    p += used;
    n -= used;
  }
  return keys;
}

// The same bytes arriving in two reads split at `split`, the second read coming in time.
std::vector<int> decode_split(std::string_view bytes, size_t split) {
  std::vector<int> keys;
  std::string have(bytes.substr(0, split));
  std::string later(bytes.substr(split));
  while (!have.empty() || !later.empty()) {
    if (have.empty()) {
      have += later;
      later.clear();
    }
    std::array<uint8_t, 2> out;
    int len = -1;
    size_t used =
        decode_key(reinterpret_cast<const uint8_t*>(have.data()), have.size(), !later.empty(), out, len);
    if (used == 0) {  // needs more: the next read arrives
      if (later.empty()) {
        ADD_FAILURE() << "decoder wants more with nothing to follow";
        break;
      }
      have += later;
      later.clear();
      continue;
    }
    if (len == 1) keys.push_back(out[0]);
    if (len == 2) keys.push_back(EXT | out[1]);
    have.erase(0, used);
  }
  return keys;
}

const std::vector<KeyCase>& cases() {
  static const std::vector<KeyCase> table = {
      {"letter", "a", {'a'}},
      {"DEL is Backspace", "\x7f", {0x08}},
      {"BS is Backspace", "\x08", {0x08}},
      {"CR is Enter", "\r", {0x0D}},
      {"LF is Enter", "\n", {0x0D}},
      {"Tab", "\t", {0x09}},
      {"lone ESC", "\x1b", {0x1B}},
      {"ESC then a letter", "\x1bx", {0x1B, 'x'}},
      {"xterm Up", "\x1b[A", {EXT | SCAN_UP}},
      {"xterm Down", "\x1b[B", {EXT | SCAN_DOWN}},
      {"xterm Right", "\x1b[C", {EXT | SCAN_RIGHT}},
      {"xterm Left", "\x1b[D", {EXT | SCAN_LEFT}},
      {"SS3 Up", "\x1bOA", {EXT | SCAN_UP}},
      {"SS3 Down", "\x1bOB", {EXT | SCAN_DOWN}},
      {"SS3 Right", "\x1bOC", {EXT | SCAN_RIGHT}},
      {"SS3 Left", "\x1bOD", {EXT | SCAN_LEFT}},
      {"xterm Home", "\x1b[H", {EXT | SCAN_HOME}},
      {"SS3 Home", "\x1bOH", {EXT | SCAN_HOME}},
      {"VT220 Home", "\x1b[1~", {EXT | SCAN_HOME}},
      {"rxvt Home", "\x1b[7~", {EXT | SCAN_HOME}},
      {"Insert", "\x1b[2~", {EXT | SCAN_INSERT}},
      {"Delete", "\x1b[3~", {EXT | SCAN_DELETE}},
      {"xterm F1", "\x1bOP", {EXT | 0x3B}},
      {"xterm F2", "\x1bOQ", {EXT | 0x3C}},
      {"xterm F3", "\x1bOR", {EXT | 0x3D}},
      {"xterm F4", "\x1bOS", {EXT | 0x3E}},
      {"VT220 F1", "\x1b[11~", {EXT | 0x3B}},
      {"VT220 F2", "\x1b[12~", {EXT | 0x3C}},
      {"VT220 F3", "\x1b[13~", {EXT | 0x3D}},
      {"VT220 F4", "\x1b[14~", {EXT | 0x3E}},
      {"Linux F1", "\x1b[[A", {EXT | 0x3B}},
      {"Linux F2", "\x1b[[B", {EXT | 0x3C}},
      {"Linux F3", "\x1b[[C", {EXT | 0x3D}},
      {"Linux F4", "\x1b[[D", {EXT | 0x3E}},
      {"Linux F5", "\x1b[[E", {EXT | 0x3F}},
      {"F5", "\x1b[15~", {EXT | 0x3F}},
      {"F6", "\x1b[17~", {EXT | 0x40}},
      {"F7", "\x1b[18~", {EXT | 0x41}},
      {"F8", "\x1b[19~", {EXT | 0x42}},
      {"F9", "\x1b[20~", {EXT | 0x43}},
      {"F10", "\x1b[21~", {EXT | 0x44}},
      {"F11", "\x1b[23~", {EXT | SCAN_F11}},
      {"F12", "\x1b[24~", {EXT | SCAN_F12}},
      {"Ctrl-Up", "\x1b[1;5A", {EXT | SCAN_UP}},
      {"Shift-F5", "\x1b[15;2~", {EXT | 0x3F}},
      {"Shift-F1 xterm", "\x1b[1;2P", {EXT | 0x3B}},
      {"Ctrl-Delete", "\x1b[3;5~", {EXT | SCAN_DELETE}},
      {"Alt-Shift-F12", "\x1b[24;4~", {EXT | SCAN_F12}},
      {"rxvt Ctrl-F1", "\x1b[11^", {EXT | 0x3B}},
      {"rxvt Ctrl-Shift-Delete", "\x1b[3@", {EXT | SCAN_DELETE}},
      {"rxvt Shift-Up", "\x1b[a", {EXT | SCAN_UP}},
      {"rxvt Ctrl-Left", "\x1bOd", {EXT | SCAN_LEFT}},
      {"PgUp swallowed", "\x1b[5~x", {'x'}},
      {"End swallowed", "\x1b[1;5Fx", {'x'}},
      {"bracketed paste start swallowed", "\x1b[200~x", {'x'}},
      {"private CSI swallowed", "\x1b[?25hx", {'x'}},
      {"secondary attributes swallowed", "\x1b[>1;2cx", {'x'}},
      {"CSI with intermediate swallowed", "\x1b[2 qx", {'x'}},
      {"unknown SS3 is three bytes", "\x1bOxy", {'y'}},
      {"unknown Linux console key", "\x1b[[Zq", {'q'}},
      {"broken CSI dropped", "\x1b[1\x1b[A", {EXT | SCAN_UP}},
      {"keys back to back", "ab\x1b[Dc\x1b[B\r", {'a', 'b', EXT | SCAN_LEFT, 'c', EXT | SCAN_DOWN, 0x0D}},
      {"pound sign", "\xc2\xa3", {0x9C}},
      {"broken bar", "\xc2\xa6", {0xDD}},
      {"not sign", "\xc2\xac", {0xAA}},
      {"other UTF-8 swallowed", "\xc3\xa9x\xe2\x82\xacy", {'x', 'y'}},
      {"stray high byte kept", "\xa3", {0xA3}},
      {"NUL byte swallowed", std::string_view("\0a", 2), {'a'}},
  };
  return table;
}

TEST(KeyDecoder, SequencesDecodeToPcKeys) {
  for (const KeyCase& c : cases()) {
    EXPECT_EQ(decode_all(c.bytes), c.keys) << c.name << ": " << hex_bytes(c.bytes.data(), c.bytes.size());
  }
}

// Terminals deliver a sequence in pieces now and then; every split point must give the
// same keys as the whole.
TEST(KeyDecoder, SequencesSplitAcrossReads) {
  for (const KeyCase& c : cases()) {
    for (size_t split = 1; split < c.bytes.size(); split++) {
      EXPECT_EQ(decode_split(c.bytes, split), c.keys)
          << c.name << " split after " << split << ": " << hex_bytes(c.bytes.data(), c.bytes.size());
    }
  }
}

TEST(KeyDecoder, IncompleteSequenceWaitsForMore) {
  constexpr std::string_view starts[] = {"\x1b",    "\x1b[",  "\x1bO", "\x1b[1",  "\x1b[1;",
                                         "\x1b[15", "\x1b[[", "\xc2",  "\xe2\x82"};
  for (std::string_view s : starts) {
    std::array<uint8_t, 2> out;
    int len = -1;
    EXPECT_EQ(decode_key(reinterpret_cast<const uint8_t*>(s.data()), s.size(), true, out, len), 0u)
        << hex_bytes(s.data(), s.size());
  }
}

TEST(KeyDecoder, IncompleteSequenceAtTimeout) {
  struct Case {
    std::string_view bytes;
    size_t used;
    int len;
  };
  // A lone ESC is the Escape key; a sequence broken off is dropped, not typed as text.
  constexpr Case table[] = {
      {"\x1b", 1, 1}, {"\x1b[", 2, 0}, {"\x1b[15", 4, 0}, {"\x1bO", 2, 0}, {"\x1b[[", 3, 0}};
  for (const Case& c : table) {
    std::array<uint8_t, 2> out;
    int len = -1;
    size_t used =
        decode_key(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), false, out, len);
    EXPECT_EQ(used, c.used) << hex_bytes(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(len, c.len) << hex_bytes(c.bytes.data(), c.bytes.size());
  }
}

}  // namespace
