/* filecopy: copies the PC file copy_in.txt to copy_out.txt through the host calls and prints
   the count. The size comes from a seek to the end, so that the copy ends whatever count the
   PC answers a read with. */
#include "vek.h"

static char buffer[700];

int main(void) {
  VEKinit();
  int in = VEKopen("copy_in.txt", 0);
  if (in < 0) {
    printf("filecopy: cannot open copy_in.txt\n");
    return 1;
  }
  int size = VEKseek(in, 0, 2);
  VEKseek(in, 0, 0);
  int out = VEKcreate("copy_out.txt", 0);
  if (out < 0) {
    printf("filecopy: cannot create copy_out.txt\n");
    VEKclose(in);
    return 1;
  }
  int total = 0;
  while (total < size) {
    int want = size - total < (int)sizeof buffer ? size - total : (int)sizeof buffer;
    int got = VEKread(in, buffer, want);
    if (got <= 0) break;
    if (got > want) got = want;
    if (VEKwrite(out, buffer, got) != got) {
      printf("filecopy: write failed\n");
      break;
    }
    total += got;
  }
  VEKclose(in);
  VEKclose(out);
  printf("filecopy: %d bytes copied\n", total);
  return 0;
}
