// muraven: sends a PC file into console memory.
#include "tools/frame.h"

int main(int argc, char** argv) { return muraven_run(argc, argv); }
