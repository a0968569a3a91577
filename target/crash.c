/* crash: prints a line, then loads a word from an odd address (an address error). */
#include "vek.h"

int main(void) {
  printf("crash: about to load from an odd address\n");
  int v;
  __asm__ volatile("lw %0, 1(%1)" : "=r"(v) : "r"(0x80020000));
  return v;
}
