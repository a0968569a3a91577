// The terminal on Linux: raw keyboard, cursor and shape, the bell, the console, the shell.
#pragma once
#include <cstddef>

// Called once by platform_init before anything is printed: records the terminal's state
// (where standard input is one), installs the Ctrl-Z handling (the terminal and the cursor
// shape restored while the program is stopped, raw mode set again when it continues) and
// restores the terminal at exit. Raw mode itself begins at the first key function call.
void term_setup();

// Set by platform_init: the locale's character set is UTF-8, so code page 437 bytes are
// shown as their Unicode characters.
extern bool g_outputUtf8;

// Sees every byte written to standard output (before the code page translation), so that
// the cursor's column is known where the terminal does not report it.
void term_track_output(const char* data, size_t n);
