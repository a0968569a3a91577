// A small firmware model on the fake board for the monitor's tests: it answers the handshake,
// echoes frame bytes, serves uploads from its memory with the sum, stores downloads, and acts
// on fill, copy, compare, search, kernel configuration, port output and the start frame.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "link/link.h"
#include "tests/support/fake/fake_board.h"

struct TestConsole {
  std::map<uint32_t, uint8_t> memory;        // unset bytes read as 0
  bool corruptChecksum = false;              // answer every upload with a wrong sum
  std::vector<std::string> terminalStreams;  // the bytes each terminal mode is sent, in turn
  size_t streamPos = 0;
  std::vector<uint32_t> started;  // program counters of the start frames

  // The frame in progress.
  enum class State { Idle, Args, Upload, UploadSum, Download, StartTail, Terminal } state = State::Idle;
  uint8_t command = 0;
  std::vector<uint8_t> args;
  size_t argsWanted = 0;
  uint32_t address = 0, length = 0, index = 0, sum = 0;
  std::string stream;
  size_t streamIndex = 0;
  int tail = 0;

  uint8_t read(uint32_t a) const {
    auto it = memory.find(a);
    return it == memory.end() ? 0 : it->second;
  }
  void write(uint32_t a, uint8_t v) { memory[a] = v; }
  uint32_t read32(uint32_t a) const {
    return uint32_t(read(a)) | uint32_t(read(a + 1)) << 8 | uint32_t(read(a + 2)) << 16 |
           uint32_t(read(a + 3)) << 24;
  }
  void write32(uint32_t a, uint32_t v) {
    for (int i = 0; i < 4; i++) write(a + uint32_t(i), uint8_t(v >> (8 * i)));
  }
  void write_text(uint32_t a, const std::string& text) {
    for (size_t i = 0; i < text.size(); i++) write(a + uint32_t(i), uint8_t(text[i]));
  }
  uint32_t arg(int k) const {
    return uint32_t(args[size_t(4 * k)]) << 24 | uint32_t(args[size_t(4 * k + 1)]) << 16 |
           uint32_t(args[size_t(4 * k + 2)]) << 8 | uint32_t(args[size_t(4 * k + 3)]);
  }

  uint8_t answer(uint8_t b) {
    switch (state) {
      case State::Idle:
        return idle(b);
      case State::Args:
        args.push_back(b);
        if (args.size() == argsWanted) args_done();
        return b;
      case State::Upload: {
        uint8_t v = read(address + index);
        sum += v;
        if (++index == length) state = State::UploadSum;
        return v;
      }
      case State::UploadSum:
        state = State::Idle;
        return uint8_t(sum + (corruptChecksum ? 1 : 0));
      case State::Download:
        write(address + index, b);
        if (++index == length) state = State::Idle;
        return b;
      case State::StartTail:
        if (++tail == 6) begin_terminal();
        return b;
      case State::Terminal: {
        if (streamIndex >= stream.size()) return 0xFF;
        uint8_t v = uint8_t(stream[streamIndex++]);
        if (v == 0xFF) state = State::Idle;
        return v;
      }
    }
    return 0;
  }

  uint8_t idle(uint8_t b) {
    if (b == 'M') return 'g';
    if (b == 'T') return 't';
    command = b;
    args.clear();
    switch (b) {
      case 'S':
      case 'D':
      case 'E':
        argsWanted = 8;
        break;
      case 'F':
      case 'Y':
      case '&':
      case '=':
        argsWanted = 12;
        break;
      case 'f':
        port_output();
        return 0x00;  // sent plain: its answer is ignored
      case 'K':
        kernel_config();
        return b;
      case 0x00:  // terminal mode with nothing started
        return begin_terminal_byte();
      default:
        return b;  // '#', '@' and anything else: echo
    }
    state = State::Args;
    return b;
  }

  uint8_t begin_terminal_byte() {
    begin_terminal();
    return answer(0);
  }

  void begin_terminal() {
    stream = streamPos < terminalStreams.size() ? terminalStreams[streamPos++] : std::string();
    if (stream.empty() || uint8_t(stream.back()) != 0xFF) stream += char(0xFF);
    streamIndex = 0;
    state = State::Terminal;
  }

  void args_done() {
    state = State::Idle;
    switch (command) {
      case 'S':
        address = arg(0), length = arg(1), index = 0, sum = 0;
        state = length ? State::Upload : State::UploadSum;
        break;
      case 'D':
        address = arg(0), length = arg(1), index = 0;
        if (length) state = State::Download;
        break;
      case 'E':
        started.push_back(arg(0));
        tail = 0;
        state = State::StartTail;
        break;
      case 'F':
        for (uint32_t i = 0; i < arg(1); i++) write(arg(0) + i, uint8_t(arg(2) >> (8 * (i % 4))));
        break;
      case 'Y': {  // from, to, length
        std::vector<uint8_t> tmp;
        for (uint32_t i = 0; i < arg(2); i++) tmp.push_back(read(arg(0) + i));
        for (uint32_t i = 0; i < arg(2); i++) write(arg(1) + i, tmp[i]);
        break;
      }
      case '=': {  // from, to, length
        uint32_t at = 0;
        for (uint32_t i = 0; i < arg(2) && !at; i++)
          if (read(arg(0) + i) != read(arg(1) + i)) at = arg(0) + i;
        write32(WORK_RESULT, at);
        break;
      }
      case '&': {  // address, length, value
        uint32_t at = 0;
        for (uint32_t i = 0; i + 4 <= arg(1) && !at; i += 4)
          if (read32(arg(0) + i) == arg(2)) at = arg(0) + i;
        write32(WORK_RESULT, at);
        break;
      }
    }
  }

  void kernel_config() {
    state = State::Idle;
    write32(WORK_KERNEL_CONFIG, 0x00000E00);
    write32(WORK_KERNEL_CONFIG + 4, 0x00000E10);
    write32(WORK_KERNEL_CONFIG + 8, 0x801FFF00);
  }

  void port_output() {
    uint32_t value = read32(WORK_PORT_BLOCK), width = read32(WORK_PORT_BLOCK + 4);
    uint32_t at = read32(WORK_PORT_BLOCK + 8);
    for (uint32_t i = 0; i < width && i < 4; i++) write(at + i, uint8_t(value >> (8 * i)));
  }
};

// Installs the console as the fake board's answer.
inline void attach_console(TestConsole& c) {
  fake_board_reset();
  g_fakeBoard.answer = [&c](uint8_t b) { return c.answer(b); };
}

// Frame bytes for expectations.
inline std::vector<uint8_t>& operator<<(std::vector<uint8_t>& v, uint8_t b) {
  v.push_back(b);
  return v;
}
inline void put_be32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}
inline void put_sync(std::vector<uint8_t>& v) { v << 'M' << 'T'; }
// The upload frame 'S' address length, the length exchanges of 0x00 and the sum exchange.
inline void put_upload(std::vector<uint8_t>& v, uint32_t address, uint32_t length) {
  put_sync(v);
  v << 'S';
  put_be32(v, address);
  put_be32(v, length);
  for (uint32_t i = 0; i <= length; i++) v << 0x00;
}
inline void put_download(std::vector<uint8_t>& v, uint32_t address, const std::vector<uint8_t>& data) {
  put_sync(v);
  v << 'D';
  put_be32(v, address);
  put_be32(v, uint32_t(data.size()));
  v.insert(v.end(), data.begin(), data.end());
}

// Output without the handshake spinner's frames ("/\b" and the like, and " \b").
inline std::string without_spinner(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (i + 1 < s.size() && s[i + 1] == '\b' && std::strchr("|/-\\ ", s[i])) {
      i++;
      continue;
    }
    out += s[i];
  }
  return out;
}
