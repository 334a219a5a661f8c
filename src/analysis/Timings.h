// Contact-timing files as the programs read them: told from observation tables by their
// header, and read with the same bounds as tables.
#pragma once

#include <string>
#include <vector>

#include "contacts/ContactFit.h"
#include "contacts/Timings.h"

// True when the file's first line that is neither empty nor a comment names the columns of a
// contact-timing file. A file that cannot be read is no timing file (its reading says why).
bool IsTimingFile(const std::string& name);

// Reads a contact-timing file; throws platform::TFileError when it cannot be read and
// contacts::TimingError when it holds what is no timing.
contacts::TimingFile ReadTimingFile(const std::string& name);

// What the fit of contact timings found, as the report prints it: the estimate, the
// astronomical unit, the timings used, the offsets, and each timing left out with its reason.
std::vector<std::string> ContactResultLines(const contacts::Result& result);
