// Included first into every source of the fuzz build: a call of exit() in the code under test
// becomes fuzz_exit(), which throws FuzzProgramExit back to the fuzz target instead of ending
// the fuzzer.
#pragma once
#ifdef __cplusplus
#include <cstdlib>
[[noreturn]] void fuzz_exit(int status);
#define exit(status) fuzz_exit(status)
#endif
