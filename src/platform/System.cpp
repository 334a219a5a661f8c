#include "platform/System.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

std::string ExecutablePath() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

void ExitNow() {
  // No destructors run: the windows and the toolkit are left as they stand. Every file is
  // closed within the call that opened it, so nothing is lost.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace platform
