// What every program's command line shares: --help/-h and --version as the first argument,
// and number arguments that must be hexadecimal digits from end to end.
#pragma once
#include <cstdint>

// The one line every --help ends with: how the programs find the board.
extern const char* const BOARD_HELP_LINE;

struct ProgramInfo {
  const char* name;                         // "quentor"
  const char* version;                      // "1.14"
  const char* const* usageLines = nullptr;  // the usage text, a null-terminated list of lines
  void (*usage)() = nullptr;                // or a function that prints it on standard output
  bool boardLine = true;                    // --help ends with BOARD_HELP_LINE (not for the simulator itself)
};

// Answers --help, -h and --version when argv[1] is exactly one of them: prints the usage (and
// the board line) or "<name> <version>" on standard output and returns 0, the exit status.
// Returns -1 for any other command line, which the program then handles as usual.
int program_standard_options(const ProgramInfo& info, int argc, char** argv);

// Result of reading a number argument.
enum class HexArg { Ok, Empty, TooLong, NotHex };

// Reads text as a 32-bit number: only 1 to 8 hexadecimal digits of either case, nothing else
// (no "0x", no "h", no blanks). value is set only when the result is Ok.
HexArg hex_argument(const char* text, uint32_t& value);

// hex_argument, and where it fails one "ERROR:  ..." line on standard output naming the
// argument (role: "address", "length") and what is wrong. True when value was set.
bool hex_argument_or_report(const char* text, const char* role, uint32_t& value);
