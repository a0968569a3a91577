// festram: starts a program already in console memory and serves its terminal.
#include "tools/frame.h"

int main(int argc, char** argv) { return festram_run(argc, argv); }
