// Shared by the loader, terminal and file-server tests: a scratch folder for the files, byte
// builders and a console that echoes and answers from a script at chosen exchanges.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "image/image.h"
#include "link/link.h"
#include "tests/support/capture.h"
#include "tests/support/fake/fake_board.h"
#include "tests/support/fake/fake_terminal.h"

using Bytes = std::vector<uint8_t>;

inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void append_n(Bytes& b, size_t n, uint8_t v) { b.insert(b.end(), n, v); }
inline Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
inline void put_le(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
inline Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline std::string hex(const Bytes& b) { return hex_bytes(b.data(), b.size()); }

// A host file request as the console sends it after the 0xFE, with the bytes it answers to the
// PC's reply exchanges.
struct Req {
  Bytes b;
  explicit Req(char code) : b{uint8_t(code)} {}
  Req& name(const std::string& s) {
    append(b, bytes(s));
    b.push_back(0x00);
    return *this;
  }
  Req& u32(uint32_t v) {
    append(b, be32(v));
    return *this;
  }
  Req& data(const Bytes& d) {
    append(b, d);
    return *this;
  }
  Req& filler(size_t n) {  // answers to exchanges whose answer the PC ignores
    append_n(b, n, 0x00);
    return *this;
  }
};

const Bytes HANDSHAKE = {'M', 'T'};
// What the handshake prints: one spinner frame and its erasure per attention byte.
const std::string SPIN = "/\b \b/\b \b";

inline size_t count_byte(const std::string& s, uint8_t c) {
  size_t n = 0;
  for (char x : s) n += uint8_t(x) == c;
  return n;
}

// A console that answers the handshake of the first two exchanges and echoes every later byte
// (data bytes 'M' and 'T' too), except at the exchanges named in `at` (index into the whole
// exchange sequence), where it gives the byte mapped.
inline void echo_console_with(const std::map<size_t, uint8_t>& at) {
  g_fakeBoard.answer = [at, n = size_t(0)](uint8_t b) mutable -> uint8_t {
    size_t i = n++;
    auto it = at.find(i);
    if (it != at.end()) return it->second;
    if (i < 2) return fake_echo_console(b);
    return b;
  };
}

// A scratch folder, removed with everything in it; the working folder is restored.
class ScratchTest : public ::testing::Test {
 protected:
  std::string dir;
  std::string savedCwd;

  // The board, keyboard and link settings as a program finds them; for each case of a table.
  static void reset_link() {
    fake_board_reset();
    g_fakeTerm = {};
    g_echoPolicy = EchoPolicy::Monitor;
    g_linkPipelineDisabled = false;
  }

  void SetUp() override {
    reset_link();
    // No '.' in the folder's name: the default-extension rule looks at the whole path.
    char tmpl[] = "/tmp/vekloaderXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    savedCwd = std::filesystem::current_path().string();
  }
  void TearDown() override {
    std::filesystem::current_path(savedCwd);
    std::filesystem::remove_all(dir);
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string file(const std::string& name, const Bytes& content) const {
    std::string p = path(name);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    return p;
  }
  static Bytes read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // A writable name buffer with room for the default extension.
  static std::vector<char> name_buffer(const std::string& name) {
    std::vector<char> b(name.begin(), name.end());
    b.resize(name.size() + 8, '\0');
    return b;
  }
};
