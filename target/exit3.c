/* exit3: prints a line and ends with status 3. */
#include "vek.h"

int main(void) {
  printf("exit3: ending with 3\n");
  return 3;
}
