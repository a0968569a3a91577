// The frame every batch tool shares: banner, arguments, port, exit statuses.
#pragma once
#include "link/link.h"

struct ToolInfo {
  const char* bannerLine;      // "\nVEK: PlayStation ... v1.14"
  const char* const* usage;    // the usage block, NULL-terminated list of lines
  int requiredArgs;            // N: the port is argument N + 1
  EchoPolicy echo;
  bool zimbelWarning;
};
// Runs steps 1-6 of the tool start-up: handler, banner, argument count, port, port line.
// Ends the program itself on a usage or port error. Returns normally when the job may run.
void tool_start(const ToolInfo& info, int argc, char** argv);
