/* printmuch: 8 MiB of numbered lines through printf, for the terminal stream's tests and its
   benchmark. Every line is 64 bytes: its number in hex, a blank, a fixed text, a line end. */
#include "vek.h"

#define LINES (8 * 1024 * 1024 / 64)

int main(void) {
  int i;
  for (i = 0; i < LINES; i++)
    printf("%08x %s\n", i, "the quick brown fox jumps over the lazy dog once more.");
  return 0;
}
