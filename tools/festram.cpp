#include "tools/frame.h"

int main(int argc, char** argv) { return festram_run(argc, argv); }
