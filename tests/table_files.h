// Observation tables written on the fly, in the template's layout.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

// The defaults form a table that reads without error, so a test overrides just the line it is
// about.
struct TTableText {
  std::string Heading = "Measured positions of the centre of Venus on the solar disk";
  std::string SiteLine = "site:\tMauna\tplace:\tMauna Kea\tHawaii\t155.5\tw\t19.8\tn\t";
  std::string SummaryLine =
      "line fit\tleast squares\t\tn\tfit\t-0.001\t0.66\t0.004\t-0.21\trms x\t0\trms y\t0\t\tdist(t):\t0.000002\t6.61";
  std::vector<std::string> Observations = {
      "1\t22\t30\t0\t\t-0.57\t0.76\t-90\t",
      "2\t22\t35\t0\t\t-0.55\t0.75\t-85\t",
  };
  std::string LineEnd = "\n";
};

// Writes the table to a file in the test's temporary directory and returns its name.
inline std::string WriteTable(const TTableText& t, const std::string& name = "table.txt") {
  const std::string path = testing::TempDir() + name;
  // Binary mode keeps LineEnd byte for byte, where text mode may translate "\n" on some platforms.
  std::ofstream file(path, std::ios::binary);
  const auto line = [&](const std::string& text) { file << text << t.LineEnd; };
  line("tableofVenuspositions.xls\tTransit of Venus");
  line(t.Heading);
  line("");
  line(t.SiteLine);
  for (int i = 5; i <= 14; ++i) line("any");
  line(t.SummaryLine);
  for (int i = 16; i <= 19; ++i) line("any");
  for (const std::string& observation : t.Observations) line(observation);
  // The empty line ends the list, so the long tabbed line after it must not be counted as an
  // observation.
  line("");
  line("after the end\tof the observations\t1\t2\t3\t4\t5\t6\t7");
  return path;
}
