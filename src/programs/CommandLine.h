// What each of the programs answers before it does anything else: --version, and wrong usage
// said in one line that names what was wrong, followed by the short form of the usage.
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "programs/Version.h"

// True when the command line asks for the version (anywhere, as --help is taken).
inline bool AsksForVersion(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--") return false;
    if (std::string_view(argv[i]) == "--version") return true;
  }
  return false;
}

inline int PrintVersion(std::string_view program) {
  std::cout << program << " " << MeridellVersion << "\n";
  return std::cout.flush() ? 0 : 3;
}

// The synopsis of a usage text: its lines that show how the program is called ("usage: ..."
// and the lines below it that start with the program's name).
inline std::string Synopsis(std::string_view program, std::string_view usage) {
  std::istringstream lines{std::string(usage)};
  std::string line, synopsis;
  while (std::getline(lines, line)) {
    const std::size_t start = line.find_first_not_of(' ');
    const std::string_view text = start == std::string::npos ? "" : std::string_view(line).substr(start);
    if (text.starts_with("usage:") || text.starts_with(program)) synopsis += line + "\n";
  }
  return synopsis;
}

// Wrong usage: "<program>: <what>" on the first line, then the synopsis and where the rest is.
// Returns the exit code of wrong usage.
inline int WrongUsage(std::string_view program, std::string_view error, std::string_view usage) {
  std::cerr << program << ": " << (error.empty() ? "wrong usage" : error) << "\n"
            << Synopsis(program, usage) << "Try '" << program << " --help' for every option.\n";
  return 2;
}
