/* hello: text output through the BIOS, printf with its formats. */
#include "vek.h"

int main(void) {
  printf("Hello from the console!\n");
  printf("dec %d neg %d unsigned %u hex %x HEX %X oct %o\n", 1234, -56, 3000000000u, 0xbeef, 0xbeef, 8);
  printf("[%5d] [%-5d] [%05d] [%+d] [% d] [%+.3d]\n", 42, 42, 42, 42, 42, 7);
  printf("[%s] [%10s] [%-10s] [%.3s] [%c] [%3c] [%%]\n", "abc", "right", "left", "truncate", 'Z', 'y');
  printf("[%*d] [%-*d] [%.*s] [%#x] [%#o] [%lu] [%ld]\n", 6, 7, 6, 7, 2, "xyz", 255, 8, 4000000000ul, -5l);
  printf("[%08X] [%-8x|] [%.0d] [%x]\n", 0xC0FFEE, 0xab, 0, 0);
  puts("puts line");
  putchar('!');
  putchar('\n');
  return 0;
}
