// Text files read line by line with every operation checked: a failure throws
// std::runtime_error naming the file and the system's reason.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Throws std::runtime_error("<what> <file>: <system message>") for the current errno.
[[noreturn]] void ThrowFileError(const char* what, const std::string& fileName);

class TextFile {
 public:
  explicit TextFile(const std::string& fileName);  // opens for reading; throws on failure
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Reads the next line without its line end ("\n" or "\r\n"). Returns false at the end of
  // the file, leaving `line` empty. Throws on a read error.
  bool ReadLine(std::string& line);
  void Close();  // throws on failure; the destructor closes silently

 private:
  std::FILE* file_;
  std::string name_;
  char* buffer_ = nullptr;  // line buffer that getline grows as needed
  std::size_t capacity_ = 0;
};

// True when `name` names an existing file (not a directory) that can be opened for reading.
bool FileCanBeRead(const std::string& name);

}  // namespace platform
