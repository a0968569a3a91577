// tolvan, the monitor/debugger.
#include "monitor/monitor.h"

int main(int argc, char** argv) { return monitor_main(argc, argv); }
