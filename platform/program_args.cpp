// The command-line conventions every program shares: standard options and hex arguments.
#include "platform/program_args.h"

#include <cstdio>
#include <cstring>
#include <string>

const char* const BOARD_HELP_LINE =
    "The board is chosen by VEK_BOARD: sim (default), unix:PATH, tcp:HOST:PORT or io.\n";

int program_standard_options(const ProgramInfo& info, int argc, char** argv) {
  if (argc < 2 || !argv[1]) return -1;
  const char* a = argv[1];
  if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
    if (info.usageLines)
      for (const char* const* line = info.usageLines; *line; ++line) std::fputs(*line, stdout);
    if (info.usage) info.usage();
    if (info.boardLine) std::fputs(BOARD_HELP_LINE, stdout);
    std::fflush(stdout);
    return 0;
  }
  if (std::strcmp(a, "--version") == 0) {
    std::printf("%s %s\n", info.name, info.version);
    std::fflush(stdout);
    return 0;
  }
  return -1;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool all_hex(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (hex_digit(c) < 0) return false;
  return true;
}

// What the user most likely meant, for the common ways of marking a hex number: "0x..",
// "$..", "..h". Empty when the text is no such form.
std::string suggestion(const std::string& t) {
  std::string core;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
    core = t.substr(2);
  else if (t.size() > 1 && t[0] == '$')
    core = t.substr(1);
  else if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H'))
    core = t.substr(0, t.size() - 1);
  return all_hex(core) && core.size() <= 8 ? core : std::string();
}

}  // namespace

HexArg hex_argument(const char* text, uint32_t& value) {
  size_t n = std::strlen(text);
  if (n == 0) return HexArg::Empty;
  uint32_t v = 0;
  for (size_t i = 0; i < n; i++) {
    int d = hex_digit(text[i]);
    if (d < 0) return HexArg::NotHex;
    v = v << 4 | uint32_t(d);
  }
  if (n > 8) return HexArg::TooLong;
  value = v;
  return HexArg::Ok;
}

bool hex_argument_or_report(const char* text, const char* role, uint32_t& value) {
  switch (hex_argument(text, value)) {
    case HexArg::Ok:
      return true;
    case HexArg::Empty:
      std::printf("ERROR:  The %s is empty: write it in hexadecimal digits (80010000).\n", role);
      break;
    case HexArg::TooLong:
      std::printf("ERROR:  The %s '%s' has more than 8 hexadecimal digits.\n", role, text);
      break;
    case HexArg::NotHex: {
      std::string hint = suggestion(text);
      if (!hint.empty())
        std::printf("ERROR:  The %s '%s' is not a hexadecimal number (write %s).\n", role, text,
                    hint.c_str());
      else
        std::printf("ERROR:  The %s '%s' is not a hexadecimal number.\n", role, text);
      break;
    }
  }
  std::fflush(stdout);
  return false;
}
