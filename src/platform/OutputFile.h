// Files written whole or not at all. The bytes go to a new file in the target's folder, which
// takes the target's name only once it is complete: a reader never finds part of a file under
// that name, and a failed write leaves nothing behind (a killed program may leave the new file,
// under its own name "<target>.XXXXXX", never under the target's).
//
// Only an ordinary file is ever replaced, and never written through: a symbolic link, a FIFO,
// a device or a folder at the target's name is refused; a file with more than one name (hard
// links) is replaced under this name only, its other names keep what they held.
#pragma once

#include <string>
#include <string_view>

#include "platform/TextFile.h"

namespace platform {

enum class Overwrite { No, Yes };

// The target exists and was not to be overwritten.
class TFileExists : public TFileError {
 public:
  explicit TFileExists(const std::string& file);
};

class OutputFile {
 public:
  // Checks the target and makes the new file beside it. Throws TFileExists, or TFileError when
  // the target is no ordinary file or the folder takes no new file.
  OutputFile(std::string target, Overwrite overwrite);
  ~OutputFile();  // a file not committed is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The new file's name, for a writer that opens files by name (it may truncate or create the
  // file again, but must write nowhere else).
  const std::string& PartialName() const { return partial_; }
  // Appends bytes to the new file; throws TFileError naming the target.
  void Write(std::string_view bytes);
  // The complete file takes the target's name (its data on the disk first). Throws
  // TFileExists or TFileError; the new file is then removed.
  void Commit();

  const std::string& Target() const { return target_; }

 private:
  [[noreturn]] void Fail(int error);  // removes the new file, throws naming the target
  [[noreturn]] void Fail(const std::string& reason);
  void Remove();

  std::string target_, partial_;
  Overwrite overwrite_;
  int fd_ = -1;
  bool placed_ = false;  // the new file has the target's name
};

// Writes `bytes` as the file `target`, whole or not at all.
void WriteWholeFile(const std::string& target, std::string_view bytes, Overwrite overwrite);

// Throws as OutputFile would for this target, before anything is made: TFileExists, or
// TFileError for a target that is no ordinary file.
void CheckTarget(const std::string& target, Overwrite overwrite);

// The folder `dir` for a program's pictures or pages: made when it is missing (its last level
// only). A symbolic link is refused, also when named with a trailing slash ("link/"), which
// would go through it; so is anything that is not a folder. Throws TFileError.
void MakeOutputFolder(const std::string& dir);

// Why a write failed, in a few words, for the system's error `error` ("the disk is full" ...).
std::string WriteFailure(int error);

}  // namespace platform
