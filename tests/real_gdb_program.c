/* The console program the GDB end-to-end tests debug: calls, a loop, globals, output, an exit
   status. Built with -g -O0 by the tests. */
#include "vek.h"

int counter;
int watched;
int total;

int square(int x) {
  int r = x * x;
  return r;
}

int add_squares(int n) {
  int sum = 0;
  int i;
  for (i = 1; i <= n; i++) {
    sum += square(i);
  }
  return sum;
}

void touch(void) {
  counter = counter + 1;
  watched = 42;
}

int main(void) {
  printf("hello from the console\n");
  total = add_squares(3);
  touch();
  counter = total + 1;
  printf("total %d\n", total);
  return counter;
}
