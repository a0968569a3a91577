// The PS-X EXE header reader: any file, sent to a console that echoes. A header may name a
// length of up to 8 MiB that the console's memory takes; the transfer pads past the file's
// end, so the exchange budget bounds the run (a few progress lines' worth: what lies beyond
// is more of the same bytes).
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "image/image.h"
#include "link/link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup_process();

  g_echoPolicy = EchoPolicy::Monitor;
  fuzz_console_echo(nullptr, 0, 1 << 14);
  char path[32] = "in";
  ExeVariant form = size % 2 ? ExeVariant::Vantosh : ExeVariant::Monitor;
  if (form == ExeVariant::Vantosh) std::strcpy(path, "in.exe");
  fuzz_run([&] {
    FILE* f = std::fopen("in.exe", "wb");
    if (!f) return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    exe_download(CMD_DOWNLOAD, path, form);
  });
  return 0;
}
