// The CPE reader: any file, sent to a console that echoes; the verdict and the downloader's
// form come from the input's size, so that every form is reached.
#include <cstdio>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "image/image.h"
#include "link/link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup_process();

  static const uint8_t verdicts[] = {'G', 'B', 0x00};
  static const CpeVariant forms[] = {CpeVariant::Monitor, CpeVariant::Quentor, CpeVariant::Zimbel};
  g_echoPolicy = size % 2 ? EchoPolicy::Tool : EchoPolicy::Monitor;
  // Every byte of the file is sent at most once, plus the frame around it.
  fuzz_console_echo(&verdicts[size % 3], 1, 2 * size + 1024);
  char path[32] = "in";  // the monitor's form adds ".CPE"; open_existing finds in.cpe
  if (size % 3 != 0) std::strcpy(path, "in.cpe");
  fuzz_run([&] {
    FILE* f = std::fopen("in.cpe", "wb");
    if (!f) return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    cpe_download(CMD_CPE, path, forms[size % 3]);
  });
  return 0;
}
