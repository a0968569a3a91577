// Terminal mode and the host file server fed by a console that sends anything: the first byte
// picks the program whose terminal mode runs, the rest is the console's side of every
// exchange. Files the console names live in the temporary working folder.
#include "fuzz/fuzz_support.h"
#include "link/link.h"
#include "link/terminal.h"
#include "tests/support/fake/fake_terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup_process();
  if (size < 1) return 0;
  static const TermVariant forms[] = {TermVariant::Monitor, TermVariant::Quentor, TermVariant::Festram,
                                      TermVariant::Vantosh};
  g_fakeTerm = {};
  g_fakeTerm.isTerminal = data[0] & 0x80;
  if (data[0] & 0x40) g_fakeTerm.keys.push_back(0x1B);  // ESC waiting for a pollhost
  g_echoPolicy = EchoPolicy::Monitor;
  fuzz_console_script(data + 1, size - 1);
  fuzz_run([&] { terminal_mode(forms[data[0] & 3]); });
  host_files_close_all();
  static unsigned runs = 0;
  if (++runs % 64 == 0) fuzz_clean_folder();
  return 0;
}
