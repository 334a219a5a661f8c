#include "platform/TextFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace platform {

void ThrowFileError(const char* what, const std::string& fileName) {
  const int code = errno;
  throw std::runtime_error(std::string(what) + " " + fileName + ": " +
                           (code != 0 ? std::strerror(code) : "unknown error"));
}

TextFile::TextFile(const std::string& fileName)
    : file_(std::fopen(fileName.c_str(), "rb")), name_(fileName) {
  if (file_ == nullptr) ThrowFileError("cannot open", name_);
}

TextFile::~TextFile() {
  if (file_ != nullptr) std::fclose(file_);
  std::free(buffer_);  // getline's buffer
}

bool TextFile::ReadLine(std::string& line) {
  errno = 0;
  const ssize_t length = ::getline(&buffer_, &capacity_, file_);
  if (length < 0) {
    if (std::ferror(file_)) ThrowFileError("cannot read", name_);
    line.clear();
    return false;
  }
  std::size_t size = static_cast<std::size_t>(length);
  if (size > 0 && buffer_[size - 1] == '\n') --size;
  if (size > 0 && buffer_[size - 1] == '\r') --size;
  line.assign(buffer_, size);
  return true;
}

void TextFile::Close() {
  std::FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0) ThrowFileError("cannot close", name_);
}

bool FileCanBeRead(const std::string& name) {
  if (name.empty()) return false;
  struct stat info{};
  if (::stat(name.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return false;
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

}  // namespace platform
