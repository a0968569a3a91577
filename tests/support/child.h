// Runs code that ends the program (exit statuses, fatal link errors) in a child process and
// returns its exit status and everything it printed on standard output.
#pragma once
#include <functional>
#include <string>

struct ChildResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
};
// fn runs in a forked child with stdout sent to a pipe; returning from fn exits with 0.
ChildResult run_child(const std::function<void()>& fn);
