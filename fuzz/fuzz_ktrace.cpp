// The kernel trace reader on its own: the console's bytes after 0xAF, whatever they are.
#include "fuzz/fuzz_support.h"
#include "link/terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup_process();
  fuzz_console_script(data, size);
  fuzz_run([] {
    for (;;) kernel_trace_record();  // record after record until the link dies
  });
  return 0;
}
