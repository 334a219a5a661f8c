/*
 * Small services around the running process, independent of each other and without shared state.
 * The file-name cleaning works in a fixed order: blanks, then quotes, then either a URL prefix or
 * the home folder.
 */
#include "platform/System.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/Raster.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace platform {

void AdviseHugePages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t bytes) {
#ifdef __linux__
  madvise(block, bytes, MADV_HUGEPAGE);  // advice only: without huge pages nothing changes
#endif
}

std::string ExecutablePath() {
  std::error_code error;
  // With an error_code the call does not throw; where /proc is missing, the result is empty.
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

void ExitNow() {
  // No destructors run: the windows and the toolkit are left as they stand. Every file is
  // closed within the call that opened it, so nothing is lost.
  std::fflush(nullptr);
  // _Exit need not write out stdio buffers, so the fflush has to come first.
  std::_Exit(0);
}

namespace {

std::string_view WithoutBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hex escape stays as typed. "%20" gives 2 * 16 + 0 = 32, a blank.
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace

std::string PathFromInput(std::string_view typed) {
  std::string_view text = WithoutBlanks(typed);
  // The size test keeps a lone quote from matching itself as a pair.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
    text = WithoutBlanks(text.substr(1, text.size() - 2));
  if (text.starts_with("file://")) {
    std::string_view rest = text.substr(7);
    // Removes 9 of the 10 characters, keeping the slash that starts the path.
    if (rest.starts_with("localhost/")) rest.remove_prefix(9);
    return PercentDecoded(rest);
  }
  if (text.starts_with("~/")) {
    // Without a HOME the name is returned with its "~/" unchanged.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
      return std::string(home) + std::string(text.substr(1));
  }
  return std::string(text);
}

}  // namespace platform
