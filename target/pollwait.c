/* Polls the PC until it asks the program to stop (ESC in terminal mode), then ends. */
#include "vek.h"

int main(void) {
  int polls = 0;
  printf("Press ESC to stop\n");
  while (!pollhost()) polls++;
  printf("STOPPED after %s\n", polls > 0 ? "polling" : "the first poll");
  return 0;
}
