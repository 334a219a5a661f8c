#include "platform/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

TFileExists::TFileExists(const std::string& file) : TFileError(file, "not written", "it exists already") {}

std::string WriteFailure(int error) {
  switch (error) {
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    case EFBIG: return "the file would pass the size limit for files (ulimit -f)";
    case EROFS: return "its folder is on a read-only file system";
    case EACCES:
    case EPERM: return "no permission to write there";
    case ENOENT: return "the folder it would go into does not exist";
    case ENOTDIR: return "a part of its path is not a folder";
    case ENAMETOOLONG: return "its name is too long";
    case EIO: return "the disk reported an input/output error";
    case EBADF: return "it is not open";
    case EPIPE: return "nothing reads it any more";
    case EMFILE:
    case ENFILE: return "too many files are open";
    case 0: return "the system gave no reason";
    default: return std::strerror(error);
  }
}

namespace {

// Throws when `target` may not be written: it is no ordinary file, or exists where it must not.
void Check(const std::string& target, Overwrite overwrite) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    throw TFileError(target, "cannot write", WriteFailure(errno));
  }
  if (std::string kind = NotOrdinaryFile(info.st_mode); !kind.empty())
    throw TFileError(target, "cannot write", kind + "; only an ordinary file is replaced");
  if (overwrite == Overwrite::No) throw TFileExists(target);
}

bool HardLinksUnsupported(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

void CheckTarget(const std::string& target, Overwrite overwrite) {
  if (target.empty()) throw TFileError(target, "cannot write", "no file name");
  Check(target, overwrite);
}

OutputFile::OutputFile(std::string target, Overwrite overwrite) : target_(std::move(target)), overwrite_(overwrite) {
  CheckTarget(target_, overwrite_);
  partial_ = target_ + ".XXXXXX";
  fd_ = ::mkostemp(partial_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    partial_.clear();
    Fail(error);
  }
  // mkstemp's file is private; the finished file is an ordinary one like any other.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile() {
  if (!placed_) Remove();
}

void OutputFile::Remove() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!partial_.empty()) ::unlink(partial_.c_str());  // ours: never a file that was there
  partial_.clear();
}

void OutputFile::Fail(int error) { Fail(WriteFailure(error)); }

void OutputFile::Fail(const std::string& reason) {
  Remove();
  throw TFileError(target_, "cannot write", reason);
}

void OutputFile::Write(std::string_view bytes) {
  if (fd_ < 0) throw TFileError(target_, "cannot write", "the file is closed");
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void OutputFile::Commit() {
  if (partial_.empty()) throw TFileError(target_, "cannot write", "the file is closed");
  // A writer by name may have made the file again: what stands under the new name is checked
  // and synced, never followed if something else was put there.
  const int fd = ::open(partial_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  if (fd < 0) Fail(errno);
  const bool ordinary = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (!ordinary) Fail("the new file " + ShownText(partial_) + " was replaced by something else while it was written");
  if (synced != 0 && synced != EINVAL) Fail(synced);
  if (::close(fd_) != 0) {
    fd_ = -1;
    Fail(errno);
  }
  fd_ = -1;
  try {
    Check(target_, overwrite_);  // again: something may have come since
  } catch (...) {
    Remove();
    throw;
  }
  if (overwrite_ == Overwrite::Yes) {
    if (::rename(partial_.c_str(), target_.c_str()) != 0) Fail(errno);
  } else if (::link(partial_.c_str(), target_.c_str()) == 0) {
    ::unlink(partial_.c_str());  // the file keeps the target's name alone
  } else if (errno == EEXIST) {
    Remove();
    throw TFileExists(target_);
  } else if (!HardLinksUnsupported(errno) || ::rename(partial_.c_str(), target_.c_str()) != 0) {
    // Without hard links the name is taken by a rename, where nothing had it just now.
    Fail(errno);
  }
  placed_ = true;
  partial_.clear();
}

void WriteWholeFile(const std::string& target, std::string_view bytes, Overwrite overwrite) {
  OutputFile file(target, overwrite);
  file.Write(bytes);
  file.Commit();
}

void MakeOutputFolder(const std::string& dir) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();  // "link/" would go through the link
  if (path.empty()) throw TFileError(dir, "cannot write into it", "the folder's name is empty");
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
      if (S_ISLNK(info.st_mode))
        throw TFileError(dir, "cannot write into it", "a symbolic link, and nothing is written through one");
      if (!S_ISDIR(info.st_mode)) throw TFileError(dir, "cannot write into it", "not a folder");
      return;
    }
    if (errno != ENOENT) throw TFileError(dir, "cannot write into it", WriteFailure(errno));
    if (::mkdir(path.c_str(), 0777) == 0) return;
    if (errno != EEXIST) throw TFileError(dir, "cannot make the folder", WriteFailure(errno));
  }
  throw TFileError(dir, "cannot make the folder", "it keeps changing");
}

}  // namespace platform
