// The line assembler: one line of MIPS assembly text into one instruction word, and the A
// command's loop that writes each word to the console as soon as its line is accepted.
#include <cstdio>
#include <string_view>

#include "link/link.h"
#include "monitor/editor.h"
#include "monitor/mips.h"

namespace {

constexpr std::string_view kSeparators = " (),$";

// A number as typed: an optional '+', for hexadecimal an optional 0x or 0X, then digits up to
// the first other character. No digits read as 0, a leading '-' reads as 0 (negative values
// are typed in two's complement), and a value past 32 bits stays at 0xFFFFFFFF.
uint32_t read_number(std::string_view text, bool hex) {
  size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  if (hex && i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    value = value * (hex ? 16 : 10) + uint64_t(digit);
    if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
  }
  return uint32_t(value);
}

}  // namespace

// Encodes the operands of a line (the text behind the mnemonic) with a given row. Kept apart
// from the mnemonic lookup so that the handling of a faulty format letter can be exercised.
int assemble_row(const MipsOp& op, std::string_view operands, uint32_t address, uint32_t& word) {
  // The operand words: cut at every run of separators; the first three count.
  std::string_view words[3];
  size_t count = 0;
  size_t pos = operands.find_first_not_of(kSeparators);
  while (pos != std::string_view::npos && count < 3) {
    size_t end = operands.find_first_of(kSeparators, pos);
    if (end == std::string_view::npos) end = operands.size();
    words[count++] = operands.substr(pos, end - pos);
    pos = operands.find_first_not_of(kSeparators, end);
  }

  uint32_t w = op.match;
  size_t next = 0;
  auto take = [&]() -> std::string_view { return next < 3 ? words[next++] : std::string_view(); };
  for (const char* f = op.operands; *f; ++f) {
    char letter = *f;
    if (letter == '(' || letter == ')' || letter == ',') continue;
    if (letter == 's' || letter == 't' || letter == 'd') {
      int reg = mips_find_register(take());
      if (reg < 0) {
        std::printf("ERROR:  Invalid register name.\n");
        return 1;
      }
      w |= uint32_t(reg) << (letter == 's' ? 21 : letter == 't' ? 16 : 11);
      continue;
    }
    switch (letter) {
      case 'i':
      case 'o':
        w |= read_number(take(), true) & 0xFFFF;
        break;
      case 'b':
        w |= ((read_number(take(), true) - address - 4) >> 2) & 0xFFFF;
        break;
      case 'a':
        w |= (read_number(take(), true) >> 2) & 0x03FFFFFF;
        break;
      case 'r':
        w |= (read_number(take(), true) & 31) << 6;
        break;
      case 'c':
        w |= (read_number(take(), true) & 0x3FF) << 16;
        break;
      case 'C':
        w |= read_number(take(), true) & 0x01FFFFFF;
        break;
      case 'G':
        w |= (read_number(take(), false) & 31) << (mips_cop_register_in_rt(op) ? 16 : 11);
        break;
      default:
        // A letter the walk does not know is a fault of the table: it takes no operand word.
        std::printf("ERROR:  Assembler system error.\n");
        break;
    }
  }
  word = w;
  return 0;
}

int assemble_line(const char* line, uint32_t address, uint32_t& word) {
  std::string_view text = line;
  size_t start = text.find_first_not_of(' ');
  const MipsOp* op = nullptr;
  size_t end = text.size();
  if (start != std::string_view::npos) {
    end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    op = mips_find_mnemonic(text.substr(start, end - start));
  }
  if (!op) {
    std::printf("ERROR:  Invalid mnumonic!\n");
    return 1;
  }
  return assemble_row(*op, text.substr(end), address, word);
}

uint32_t assemble_lines(uint32_t address) {
  char line[80] = {};
  for (;;) {
    // link_printf takes the last write's outstanding echoes first, so a wrong echo is
    // reported before the next prompt, exactly where the plain exchange reports it.
    link_printf("%8.8lx: ", (unsigned long)address);
    std::fflush(stdout);
    if (edit_line(line) != 0 || line[0] == '\0') break;  // end of input, or an empty line
    uint32_t word = 0;
    if (assemble_line(line, address, word) != 0) continue;  // the same address again
    link_sync();
    link_xfer_checked(CMD_DOWNLOAD);
    link_put_long(address);
    link_put_long(4);
    for (int i = 0; i < 4; ++i) link_xfer_checked(uint8_t(word >> (8 * i)));
    address += 4;
  }
  return address;
}
