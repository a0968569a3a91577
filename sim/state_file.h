// The console's saved state (--state FILE): memory, CPU registers and the firmware's record of
// the last stop, behind a magic so that a wrong file is refused rather than loaded.
#pragma once
#include <string>

// False with a reason in err when the file cannot be read or is not a saved state.
bool state_load(const std::string& path, std::string& err);
// Writes the state atomically (a temporary file beside it, then rename).
bool state_save(const std::string& path, std::string& err);
