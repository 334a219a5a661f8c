// Contact-timing files as the programs read them: told from observation tables by their
// header, and read with the same bounds as tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contacts/ContactFit.h"
#include "contacts/Timings.h"

// What one run reads of contact-timing files in all: 32 MB, about half a million timings (the
// largest campaigns timed a few thousand contacts); the fit of so many takes seconds. Files
// that say they hold more are refused before any is read.
inline constexpr std::uint64_t MaxTimingRunBytes = 32u << 20;

// True when the file's first line that is neither empty nor a comment names the columns of a
// contact-timing file. A file that cannot be read is no timing file (its reading says why).
bool IsTimingFile(const std::string& name);

// Reads a contact-timing file of at most `maxBytes`; throws contacts::TimingError when it
// cannot be read or holds what is no timing. Messages and the file's name show `name` as
// messages show a path (escaped, valid UTF-8).
contacts::TimingFile ReadTimingFile(const std::string& name, std::uint64_t maxBytes);

// Reads the timing files of one run: each file once (a name that leads to a file named before,
// through a link or another path, is refused), at most MaxTimingRunBytes in all. Throws
// TTableError for the run as a whole, contacts::TimingError for a file.
std::vector<contacts::TimingFile> ReadTimingFiles(const std::vector<std::string>& names);

// The names of a run's timing files as the timings' page shows them: "a.csv, b.csv".
std::string TimingFileNames(const std::vector<std::string>& names);

// What the fit of contact timings found, as the report prints it: the estimate, the
// astronomical unit, the timings used, the offsets, and each timing left out with its reason.
std::vector<std::string> ContactResultLines(const contacts::Result& result);
