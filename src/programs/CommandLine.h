// What each of the programs answers before it does anything else: --version, and wrong usage
// said in one line that names what was wrong, followed by the short form of the usage; how
// they speak on the standard error, and how they end when the standard output fails.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/OutputFile.h"
#include "platform/TextFile.h"
#include "programs/Version.h"

// "<program>: <text>" on the standard error. Whatever the text holds of a file's name or an
// argument is shown safely: no control character or escape sequence reaches the terminal.
inline void Say(std::string_view program, std::string_view text) {
  std::cerr << program << ": " << platform::ShownText(text) << "\n";
}

// A write past the file size limit (ulimit -f) then fails with its error, which the program
// reports, instead of ending the program at once.
inline void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

// Writes `text` to the standard output after what is already on its way there; 0, or 3 with
// the reason said on the standard error.
inline int WriteStandardOutput(std::string_view program, std::string_view text) {
  std::cout.flush();
  std::fflush(stdout);
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Say(program, "cannot write the standard output: " + platform::WriteFailure(n < 0 ? errno : EIO));
      return 3;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Writes `text` as the file `name` ("-": the standard output) whole or not at all, over an
// existing file only with `force`. Returns the exit code: 0, or 3 with the reason said.
inline int WriteOutputFile(std::string_view program, const std::string& name, std::string_view text, bool force) {
  if (name == "-") return WriteStandardOutput(program, text);
  try {
    platform::WriteWholeFile(name, text, force ? platform::Overwrite::Yes : platform::Overwrite::No);
  } catch (const platform::TFileExists&) {
    Say(program, name + " exists already; --force overwrites it");
    return 3;
  } catch (const platform::TFileError& error) {
    Say(program, error.what());
    return 3;
  }
  return 0;
}

// The exit code once the standard output is flushed: `code`, or 3 (an output that cannot be
// written) when what went to it did not all get out, which is said on the standard error.
inline int WithStandardOutput(std::string_view program, int code) {
  std::cout.flush();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (std::cout && flushed && !std::ferror(stdout)) return code;
  Say(program, "cannot write the standard output" + (error != 0 ? ": " + platform::WriteFailure(error) : ""));
  return code == 0 ? 3 : code;
}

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
  return WithStandardOutput(program, 0);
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
  Say(program, error.empty() ? "wrong usage" : error);
  std::cerr << Synopsis(program, usage) << "Try '" << program << " --help' for every option.\n";
  return 2;
}
