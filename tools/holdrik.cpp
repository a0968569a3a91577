#include "tools/frame.h"

int main(int argc, char** argv) { return holdrik_run(argc, argv); }
