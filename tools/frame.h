// The frame every batch tool shares: banner, arguments, port, exit statuses; and each tool's
// job, so that tests can run a whole tool in-process.
#pragma once
#include "link/link.h"

struct ToolInfo {
  const char* name;          // the program's name, "quentor"
  const char* version;       // "1.14", as in the banner
  const char* bannerLine;    // "\nVEK: PlayStation ... v1.14"
  const char* const* usage;  // the usage block, NULL-terminated list of lines
  int requiredArgs;          // N: the port is argument N + 1
  EchoPolicy echo;
  bool zimbelWarning;
  bool rootOption;  // serves host files: takes --root DIR before its arguments
};

// Exit statuses of the tools.
constexpr int TOOL_OK = 0;
constexpr int TOOL_FAILED = 1;    // usage, not an executable, cannot create, bad verdict
constexpr int TOOL_NO_FILE = 2;   // the input file cannot be opened
constexpr int TOOL_BAD_PORT = 3;  // the port argument is not an accepted value

// Runs the tool start-up: --help, -h and --version as the first argument (status 0); then
// Ctrl-Break handler, echo policy, banner, the --root option (taken out of argv, so that the
// job finds its arguments where they always are), argument count, port, port line. Returns -1
// when the job may run, otherwise the exit status the tool ends with (usage, root or port
// error, message already printed).
int tool_start(const ToolInfo& info, int argc, char** argv);

// The six tools, each from start-up to its exit status.
int quentor_run(int argc, char** argv);
int zimbel_run(int argc, char** argv);
int vantosh_run(int argc, char** argv);
int festram_run(int argc, char** argv);
int holdrik_run(int argc, char** argv);
int muraven_run(int argc, char** argv);
