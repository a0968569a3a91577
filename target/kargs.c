/* kargs: prints its arguments (a0/a1 and the kernel's command line at 0x80000180) and the
   kernel's configuration, then sets the RAM size to 8 MiB and shows where the kernel keeps it. */
#include "vek.h"

int main(int argc, char** argv) {
  printf("argc %d", argc);
  for (int i = 1; i < argc; i++) printf(" [%s]", argv[i]);
  printf("\nline [%s]\n",
         strrchr((const char*)0x80000180, '/') ? strrchr((const char*)0x80000180, '/') + 1 : "");
  unsigned events = 0, threads = 0, stack = 0;
  GetConf(&events, &threads, &stack);
  SetConf(4, 1, 0x801F0000);
  SetMem(8);
  printf("conf %u %u %x mem %u\n", events, threads, stack, *(volatile unsigned*)0x80000060);
  return argc;
}
