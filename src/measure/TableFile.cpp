/*
 * Writes a table under a temporary name beside the target and gives it the real name only after
 * the data is written, synced and closed. With `force` a rename replaces what is there; without it
 * a hard link is tried, which fails if the name is taken. The first error is kept and decides the
 * result.
 */
#include "measure/TableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace measure {

namespace {

// Writes all of `text` to an open file; 0 or the error.
int WriteAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write of nothing counts as an error, or the loop would never end.
    if (n <= 0) return n < 0 ? errno : EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

TableWrite WriteTableFile(const std::string& name, const std::string& text, bool force, std::string& error) {
  std::string partial = name + ".XXXXXX";
  const int fd = ::mkstemp(partial.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return TableWrite::Failed;
  }
  // The mask can be read only by setting it, so it is put back at once. mkstemp makes the file
  // private; a mask of 022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  int failure = WriteAll(fd, text);
  if (::fsync(fd) != 0 && failure == 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  bool exists = false;
  if (failure == 0) {
    if (force) {
      if (::rename(partial.c_str(), name.c_str()) != 0) failure = errno;
    } else if (::link(partial.c_str(), name.c_str()) != 0) {
      failure = errno;
      exists = errno == EEXIST;
      // A file system without hard links: the name taken only where nothing has it.
      if (failure == EPERM || failure == EOPNOTSUPP || failure == ENOSYS) {
        struct stat there {};
        // lstat also sees a link whose target is gone.
        exists = ::lstat(name.c_str(), &there) == 0;
        failure = exists ? EEXIST : (::rename(partial.c_str(), name.c_str()) == 0 ? 0 : errno);
        if (failure == 0) return TableWrite::Written;
      }
    }
  }
  // After a successful link the file has two names, and the temporary one goes.
  if (failure != 0 || !force) ::unlink(partial.c_str());
  if (exists) return TableWrite::Exists;
  if (failure != 0) {
    error = std::strerror(failure);
    return TableWrite::Failed;
  }
  return TableWrite::Written;
}

}  // namespace measure
