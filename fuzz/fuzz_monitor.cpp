// The monitor's command lines: the input's text up to its first 0x00 is a command script, one
// command a line (later lines also answer the commands that read lines of their own: A, E, R);
// the bytes after the 0x00 are what the console sends when it is asked for bytes (uploads,
// results, the terminal stream), 0xFF once they run out. The console echoes everything else.
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "image/image.h"
#include "link/link.h"
#include "monitor/editor.h"
#include "monitor/monitor.h"
#include "tests/support/fake/fake_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup_process();
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t textSize = end ? size_t(end - data) : size;
  const uint8_t* reads = end ? end + 1 : data + size;
  size_t readSize = size - (reads - data);

  g_monitor = {};
  g_editor = {};
  g_editor.macrosLoaded = true;  // no macro file: the script is all the input there is
  g_entryPc = 0;
  g_echoPolicy = EchoPolicy::Monitor;
  g_fakeTerm = {};
  g_fakeTerm.isTerminal = false;
  std::string line;
  for (size_t i = 0; i < textSize; i++) {
    char c = char(data[i]);
    if (c == '\n') {
      g_fakeTerm.lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) g_fakeTerm.lines.push_back(line);

  fuzz_console_echo(reads, readSize, 1 << 17);
  fuzz_run([&] {
    while (!g_fakeTerm.lines.empty() && !g_monitor.exitRequested && !g_monitor.inputEnded) {
      std::string cmd = g_fakeTerm.lines.front();
      g_fakeTerm.lines.pop_front();
      monitor_command(cmd.c_str());
    }
  });
  fuzz_clean_folder();
  return 0;
}
