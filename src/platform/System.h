// Process-level services: the executable's path, file names as a user gives them, and the
// immediate end.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Full path of the running executable ("" if it cannot be found).
std::string ExecutablePath();

// A file name as typed, pasted or dropped, without what is not part of it: blanks and one pair
// of quotes around it, a "file://" prefix (with its %-escapes decoded); "~/" at its start
// stands for the home folder.
std::string PathFromInput(std::string_view typed);

// Ends the program at once with exit code 0; nothing is saved or asked.
[[noreturn]] void ExitNow();

}  // namespace platform
