// Fuzzing: any bytes as one or two observation tables, through loading, the analysis, the
// joint fit and the drawing of every page or of the message that replaces them.
#include <QGuiApplication>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "analysis/Control.h"
#include "analysis/Sites.h"
#include "graphics/Graph.h"

namespace {

platform::Canvas* Page = nullptr;

std::string TableFile(int number) {
  return "/tmp/meridell-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(number) + ".txt";
}

void Write(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::ofstream(name, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication application(*argc, *argv);
  static platform::Canvas page(PageWidth, PageHeight);
  Page = &page;
  StartPageGraphics(page);
  return 0;
}

// Byte 0: bit 0 set for two tables; bytes 1-2: the length of the first (little endian); the
// rest: the tables, one after the other.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool two = data[0] & 1;
  const std::size_t rest = size - 3;
  const std::size_t split = two ? (data[1] | data[2] << 8) % (rest + 1) : rest;
  Write(TableFile(1), data + 3, split);
  Write(TableFile(2), data + 3 + split, rest - split);
  PrepareRun(TableFile(1), two ? TableFile(2) : "");
  try {
    LoadTables();
    for (int page = 0; page < 3; ++page) ShowNextPage();  // site 1, site 2, comparison
  } catch (const std::exception&) {
    // A table no parallax follows from is reported in the program; nothing to find here.
  }
  return 0;
}
