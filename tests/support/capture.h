// Test helpers: capture what code prints to standard output; run code as a program's frame.
#pragma once
#include <functional>
#include <string>

// Runs fn with stdout redirected into memory and returns everything it printed. Where the
// fake platform is linked in, what is printed also feeds its virtual screen as it is written.
std::string capture_stdout(const std::function<void()>& fn);
// Runs fn as a program's frame runs its job: a link fault (a lost board, a wrong echo) ends it
// with the frame's report. Returns the exit status the program would end with, 0 when fn
// returns.
int run_framed(const std::function<void()>& fn);
// Hex dump of bytes ("4d 54 44 ..."), for readable failure messages.
std::string hex_bytes(const void* data, size_t n);
