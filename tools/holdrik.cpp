// holdrik: saves console memory into a PC file.
#include "tools/frame.h"

int main(int argc, char** argv) { return holdrik_run(argc, argv); }
