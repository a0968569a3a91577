// vantosh: downloads a PS-X EXE file, starts it and shows its output.
#include "tools/frame.h"

int main(int argc, char** argv) { return vantosh_run(argc, argv); }
