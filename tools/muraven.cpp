#include "tools/frame.h"

int main(int argc, char** argv) { return muraven_run(argc, argv); }
