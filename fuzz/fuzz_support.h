// What the fuzz targets share: a console on the fake board whose answers come from the fuzz
// input, a link that dies when they run out, the program's exits turned into returns, and a
// temporary folder that the code under test cannot write outside of.
#pragma once
#include <cstddef>
#include <cstdint>

#include "link/link.h"

// Thrown from inside an exchange when the console has nothing more to say (the link died) or
// when the exchange budget is spent: every transfer is bounded by the input, however large a
// length the input names.
struct FuzzLinkDied {};
// Thrown by exit() called from the code under test.
struct FuzzProgramExit {
  int status;
};

// The console answers exchange k with the input's byte k; once they are used up the link dies.
void fuzz_console_script(const uint8_t* data, size_t size);
// A console that answers the handshake and echoes every other byte except 0x00; an exchange of
// 0x00 (a byte the console is asked for) takes the next byte of reads[], or 0xFF once they are
// used up. The link dies after budget exchanges.
void fuzz_console_echo(const uint8_t* reads, size_t size, size_t budget);
// Exchanges made since the console was set up.
size_t fuzz_exchanges();

// Once per process: standard output to /dev/null, a fresh temporary folder for the files of
// the runs, $VEK_HOME inside it.
void fuzz_setup_process();
// Enters the temporary folder (true) or goes back to the folder the fuzzer works in (false:
// its corpus and crash files are named relative to that one). While inside, open(), fopen()
// and creat() refuse any path that is not a plain name in the temporary folder, so nothing the
// input names can reach a file outside it.
void fuzz_confine(bool on);
// Removes every file in the temporary folder (between runs, so that it stays small).
void fuzz_clean_folder();

// Runs fn inside the temporary folder, with the exits and the dying link caught.
template <typename Fn>
int fuzz_run(Fn&& fn) {
  fuzz_confine(true);
  int status = 0;
  try {
    fn();
  } catch (const FuzzLinkDied&) {
    status = -1;
  } catch (const FuzzProgramExit& e) {
    status = e.status;
  } catch (const LinkFault& fault) {  // a wrong echo ends the program as its frame ends it
    status = link_fault_exit(fault);
  }
  fuzz_confine(false);
  return status;
}
