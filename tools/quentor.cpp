// quentor: downloads a CPE file, starts it and serves its terminal.
#include "tools/frame.h"

int main(int argc, char** argv) { return quentor_run(argc, argv); }
