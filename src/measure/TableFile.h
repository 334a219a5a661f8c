// A table made from pictures written as a file: whole or not at all, never over an existing
// file unless asked.
#pragma once

#include <string>

namespace measure {

enum class TableWrite { Written, Exists, Failed };

// Writes `text` into a new file in the target's folder that takes the name `name` when
// complete; over an existing file (or link) only with `force`. Exists when it is there and
// not `force`; Failed with the system's reason in `error`.
TableWrite WriteTableFile(const std::string& name, const std::string& text, bool force, std::string& error);

}  // namespace measure
