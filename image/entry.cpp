// The monitor's record of the last executable loaded, shared by the loaders and the go command.
#include "image/image.h"

uint32_t g_entryPc = 0;
