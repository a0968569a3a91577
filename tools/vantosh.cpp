#include "tools/frame.h"

int main(int argc, char** argv) { return vantosh_run(argc, argv); }
