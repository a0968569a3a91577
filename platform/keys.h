// The key decoder: terminal input bytes to the PC keyboard's codes.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// PC scan codes of the extended keys the programs know.
constexpr uint8_t SCAN_F1 = 0x3B;  // F1-F10 are 0x3B-0x44
constexpr uint8_t SCAN_HOME = 0x47;
constexpr uint8_t SCAN_UP = 0x48;
constexpr uint8_t SCAN_LEFT = 0x4B;
constexpr uint8_t SCAN_RIGHT = 0x4D;
constexpr uint8_t SCAN_DOWN = 0x50;
constexpr uint8_t SCAN_INSERT = 0x52;
constexpr uint8_t SCAN_DELETE = 0x53;
constexpr uint8_t SCAN_F11 = 0x85;
constexpr uint8_t SCAN_F12 = 0x86;

// Decodes the key at the start of bytes[0..n).
// Returns the number of bytes consumed; 0 means the bytes so far are the beginning of a
// sequence and more are needed to decide (only when moreMayFollow; call again with more
// bytes, or with moreMayFollow false once nothing more came within the ESC timeout).
// out/outLen: outLen 1 is a plain key byte in out[0]; outLen 2 an extended key, out[0] 0x00
// and out[1] its scan code; outLen 0 means the bytes were swallowed (an unknown sequence).
size_t decode_key(const uint8_t* bytes, size_t n, bool moreMayFollow, std::array<uint8_t, 2>& out,
                  int& outLen);
