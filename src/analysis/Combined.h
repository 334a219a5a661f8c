// Runs of both kinds of file of one transit: observation tables and contact-timing files side by
// side, and the parallax that both give together, as the programs show it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/Tables.h"
#include "contacts/Combined.h"
#include "contacts/Timings.h"

// A run's files told apart by their content, each kind in the order given.
struct TRunFiles {
  std::vector<std::string> Tables;
  std::vector<std::string> Timings;
};
TRunFiles SplitRunFiles(const std::vector<std::string>& names);

// The error for a timing file of another transit than the tables' (`table` the first of them),
// naming both; none when every file is of the tables' transit.
std::optional<TTableError> TimingsOfAnotherTransit(const std::string& table, const TTableTransit& tables,
                                                   const std::vector<contacts::TimingFile>& files);

// The combined estimate of a run's joint fit (none for a run of one table) and its timings' fit.
contacts::Combined CombinedEstimate(const std::optional<fit::Result>& joint, const contacts::Result& timings);

// "combined estimate of positions and timings: piS = 8.79476" ± 0.02854" (...)": the estimate,
// what the fits share, each one's weight and how far apart they are; or why there is none.
std::string CombinedLine(const contacts::Combined& combined, int decimals = 5);
