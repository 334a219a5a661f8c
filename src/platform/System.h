// Process-level services: the executable's path and the immediate end.
#pragma once

#include <string>

namespace platform {

// Full path of the running executable ("" if it cannot be found).
std::string ExecutablePath();

// Ends the program at once with exit code 0; nothing is saved or asked.
[[noreturn]] void ExitNow();

}  // namespace platform
