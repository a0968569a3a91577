// Key decoding: the terminal's bytes and escape sequences as the PC keyboard's codes.
#include "platform/keys.h"

namespace {

size_t plain(uint8_t b, std::array<uint8_t, 2>& out, int& outLen, size_t used) {
  out = {b, 0};
  outLen = 1;
  return used;
}

size_t extended(uint8_t scan, std::array<uint8_t, 2>& out, int& outLen, size_t used) {
  out = {0x00, scan};
  outLen = 2;
  return used;
}

size_t swallow(std::array<uint8_t, 2>& out, int& outLen, size_t used) {
  out = {0, 0};
  outLen = 0;
  return used;
}

// Final letters shared by CSI and SS3: arrows, Home, F1-F4; rxvt's lower-case arrows are
// its modified arrows.
int letter_scan(uint8_t c) {
  switch (c) {
    case 'A':
    case 'a':
      return SCAN_UP;
    case 'B':
    case 'b':
      return SCAN_DOWN;
    case 'C':
    case 'c':
      return SCAN_RIGHT;
    case 'D':
    case 'd':
      return SCAN_LEFT;
    case 'H':
      return SCAN_HOME;
    case 'P':
      return SCAN_F1;
    case 'Q':
      return SCAN_F1 + 1;
    case 'R':
      return SCAN_F1 + 2;
    case 'S':
      return SCAN_F1 + 3;
    default:
      return -1;
  }
}

// ESC [ n ~ (and rxvt's modified finals ^ and @; its '$' is an intermediate byte by the CSI
// rules, so those Shift forms are swallowed with the byte that follows).
int tilde_scan(int n) {
  switch (n) {
    case 1:
    case 7:
      return SCAN_HOME;
    case 2:
      return SCAN_INSERT;
    case 3:
      return SCAN_DELETE;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return SCAN_F1 + (n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return SCAN_F1 + 5 + (n - 17);
    case 23:
      return SCAN_F11;
    case 24:
      return SCAN_F12;
    default:
      return -1;
  }
}

// The key of a complete CSI sequence: parameter bytes p[0..len) and the final byte.
int csi_scan(const uint8_t* p, size_t len, uint8_t final) {
  // The first parameter; the others (modifiers) are ignored. Private markers (< = > ?) and
  // intermediate bytes make it a sequence we do not know.
  int first = -1;  // -1: empty
  size_t i = 0;
  for (; i < len && p[i] >= '0' && p[i] <= '9'; i++) {
    first = (first < 0 ? 0 : first) * 10 + (p[i] - '0');
    if (first > 9999) return -1;
  }
  for (size_t j = i; j < len; j++) {
    if (p[j] != ';' && !(p[j] >= '0' && p[j] <= '9')) return -1;
  }
  if (final == '~' || final == '^' || final == '@') {
    return first < 0 ? -1 : tilde_scan(first);
  }
  if (first > 1) return -1;
  return letter_scan(final);
}

}  // namespace

size_t decode_key(const uint8_t* bytes, size_t n, bool moreMayFollow, std::array<uint8_t, 2>& out,
                  int& outLen) {
  out = {0, 0};
  outLen = 0;
  if (n == 0) return 0;
  uint8_t b = bytes[0];
  if (b == 0x7F || b == 0x08) return plain(0x08, out, outLen, 1);
  if (b == 0x0D || b == 0x0A) return plain(0x0D, out, outLen, 1);
  // A NUL byte (Ctrl-Space) would read as the first half of an extended key.
  if (b == 0x00) return swallow(out, outLen, 1);
  if (b >= 0xC2 && b <= 0xF4) {
    // UTF-8 from the terminal: the three non-ASCII characters the editor takes as text
    // become their code page bytes; other characters are swallowed whole.
    size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    size_t have = 1;
    while (have < need && have < n && (bytes[have] & 0xC0) == 0x80) have++;
    if (have < need && have == n && moreMayFollow) return 0;
    if (have < need) return plain(b, out, outLen, 1);  // not UTF-8: the byte itself
    if (need == 2 && b == 0xC2) {
      if (bytes[1] == 0xA3) return plain(0x9C, out, outLen, 2);  // pound sign
      if (bytes[1] == 0xA6) return plain(0xDD, out, outLen, 2);  // broken bar
      if (bytes[1] == 0xAC) return plain(0xAA, out, outLen, 2);  // not sign
    }
    return swallow(out, outLen, need);
  }
  if (b != 0x1B) return plain(b, out, outLen, 1);

  if (n == 1) return moreMayFollow ? 0 : plain(0x1B, out, outLen, 1);
  uint8_t kind = bytes[1];
  if (kind == 'O') {  // SS3: exactly three bytes
    if (n < 3) return moreMayFollow ? 0 : swallow(out, outLen, n);
    int scan = letter_scan(bytes[2]);
    return scan < 0 ? swallow(out, outLen, 3) : extended(uint8_t(scan), out, outLen, 3);
  }
  if (kind != '[') return plain(0x1B, out, outLen, 1);  // ESC, then an ordinary key

  if (n < 3) return moreMayFollow ? 0 : swallow(out, outLen, n);
  if (bytes[2] == '[') {  // Linux console: ESC [ [ and one letter
    if (n < 4) return moreMayFollow ? 0 : swallow(out, outLen, n);
    uint8_t c = bytes[3];
    if (c >= 'A' && c <= 'E') return extended(uint8_t(SCAN_F1 + (c - 'A')), out, outLen, 4);
    return swallow(out, outLen, 4);
  }
  // CSI: parameter and intermediate bytes up to the final byte 0x40-0x7E.
  size_t i = 2;
  bool intermediate = false;
  for (; i < n; i++) {
    uint8_t c = bytes[i];
    if (c >= 0x40 && c <= 0x7E) break;
    if (c < 0x20 || c > 0x3F) return swallow(out, outLen, i);  // broken off: drop what came
    if (c < 0x30) intermediate = true;
  }
  if (i == n) return moreMayFollow ? 0 : swallow(out, outLen, n);
  int scan = intermediate ? -1 : csi_scan(bytes + 2, i - 2, bytes[i]);
  return scan < 0 ? swallow(out, outLen, i + 1) : extended(uint8_t(scan), out, outLen, i + 1);
}
