/*
 * Reads files as lines through a chunk buffer and makes arbitrary bytes fit for messages. ReadLine
 * consumes buffer_ from position_ to end_ and calls Fill when it is used up; Fill takes raw bytes
 * from ReadChunk and, if the first chunk began with a UTF-16 mark, has DecodeUtf16 turn them into
 * UTF-8. The encoding found and the undecoded bytes carry over from chunk to chunk. The
 * constructor and WhyUnreadable open through the same function, so they refuse for the same
 * reasons. The text functions at the end all rest on Utf8SequenceLength.
 */
#include "platform/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

// Only the message gets the escaped name; file_ keeps the bytes as given, so it can still be used
// as a path.
TFileError::TFileError(const std::string& file, const std::string& what, const std::string& reason)
    : std::runtime_error(ShownText(file) + ": " + what + ": " + reason), file_(file), reason_(reason) {}

void ThrowFileError(const char* what, const std::string& fileName) {
  // errno is saved first, because building the strings below could change it.
  const int code = errno;
  throw TFileError(fileName, what, code != 0 ? std::strerror(code) : "unknown error");
}

std::string NotOrdinaryFile(unsigned mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "a folder, not a file";
  // Reached only with a mode from lstat; the stat and fstat calls in this file follow links and
  // report what they lead to.
  if (S_ISLNK(mode)) return "a symbolic link, which is not followed";
  if (S_ISFIFO(mode)) return "not an ordinary file but a FIFO (named pipe)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "not an ordinary file but a device";
  if (S_ISSOCK(mode)) return "not an ordinary file but a socket";
  return "not an ordinary file";
}

namespace {

constexpr std::size_t ChunkBytes = 64 * 1024;

std::string Megabytes(std::uint64_t bytes) {
  // Rounds up to whole units of 2^20 bytes, so a file one byte over 10 MB is shown as 11 MB, not
  // as the limit it exceeds.
  return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

// Why a file of this kind and size is not read; empty for an ordinary file within the size.
std::string Refusal(const struct stat& info, std::uint64_t maxBytes) {
  if (std::string kind = NotOrdinaryFile(info.st_mode); !kind.empty()) return kind;
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes)
    return "too large: " + Megabytes(static_cast<std::uint64_t>(info.st_size)) + " (at most " + Megabytes(maxBytes) + ")";
  return {};
}

// Opens an ordinary file for reading; -1 with `reason` set otherwise. A path that is not an
// ordinary file is refused before it is opened; the check is made again on what was opened
// (without blocking), in case the path changed in between.
int OpenOrdinary(const std::string& name, std::uint64_t maxBytes, std::string& reason) {
  struct stat info {};
  if (name.empty()) {
    reason = "no file name";
    return -1;
  }
  // stat follows links, so a link to an ordinary file is accepted for reading.
  if (::stat(name.c_str(), &info) != 0) {
    reason = std::strerror(errno);
    return -1;
  }
  if (reason = Refusal(info, maxBytes); !reason.empty()) return -1;
  // O_NONBLOCK keeps the open from waiting if a FIFO has taken the name since the check, O_NOCTTY
  // keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
  // programs started later.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  // This looks at the open descriptor, which a renamed path can no longer change. O_NONBLOCK is
  // then cleared, as it was needed for the opening only.
  if (::fstat(fd, &info) != 0 || !(reason = Refusal(info, maxBytes)).empty() ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    // An empty reason means that fstat or fcntl failed; errno must be read before close() can
    // overwrite it.
    if (reason.empty()) reason = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TextFile::TextFile(const std::string& fileName, std::uint64_t maxBytes) : name_(fileName), maxBytes_(maxBytes) {
  std::string reason;
  fd_ = OpenOrdinary(fileName, maxBytes, reason);
  // The destructor does not run when a constructor throws, but no descriptor is open at this
  // point.
  if (fd_ < 0) throw TFileError(name_, "cannot open", reason);
  raw_.resize(ChunkBytes);
  buffer_.resize(ChunkBytes);
}

TextFile::~TextFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t TextFile::ReadChunk(char* into, std::size_t size) {
  for (;;) {
    // read may return fewer bytes than asked for; only 0 means the end.
    const ssize_t count = ::read(fd_, into, size);
    if (count >= 0) {
      // A file whose size said little may still never end (such as /proc/self/pagemap).
      read_ += static_cast<std::uint64_t>(count);
      // Exactly maxBytes_ bytes are accepted. The chunk that passes the bound is not handed on.
      if (read_ > maxBytes_) throw TFileError(name_, "cannot read", "larger than " + Megabytes(maxBytes_));
      return static_cast<std::size_t>(count);
    }
    // A read interrupted by a signal is tried again; other errors throw.
    if (errno != EINTR) ThrowFileError("cannot read", name_);
  }
}

namespace {

// The first byte tells the length, and each further byte carries six bits: U+20AC becomes E2 82
// AC. DecodeUtf16 replaces surrogates before it calls this.
void AppendUtf8(std::vector<char>& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

void TextFile::DecodeUtf16(const char* bytes, std::size_t size) {
  // New bytes join the ones left over, so a unit or a surrogate pair split between two chunks is
  // whole again.
  carry_.append(bytes, size);
  const bool little = encoding_ == Encoding::Utf16Le;
  const auto unit = [&](std::size_t i) -> char16_t {
    const auto a = static_cast<unsigned char>(carry_[i]), b = static_cast<unsigned char>(carry_[i + 1]);
    return static_cast<char16_t>(little ? a | b << 8 : b | a << 8);
  };
  buffer_.clear();
  std::size_t i = 0;
  for (; i + 1 < carry_.size(); i += 2) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {  // a high surrogate: its low one may be in the next chunk
      // A pair needs four bytes. With fewer, the high surrogate stays in carry_ for the next call.
      if (i + 3 >= carry_.size()) break;
      const char16_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 and 0x10000 gives U+1F600. The extra
        // step of 2 skips the low half.
        AppendUtf8(buffer_, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD. Only that unit is used up; the one after it
    // is decoded on its own.
    AppendUtf8(buffer_, u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : char32_t{u});
  }
  // At most three bytes remain: a high surrogate and an odd byte.
  carry_.erase(0, i);
}

bool TextFile::Fill() {
  position_ = end_ = 0;  // nothing of the last chunk is read again, even at the end
  // Repeats because a chunk can decode to nothing, for example when it holds only the byte-order
  // mark; returning then would look like the end of the file.
  for (;;) {
    if (encoding_ == Encoding::Bytes) {  // the common case: straight into the buffer
      // The first chunk, copied below, may have left the buffer shorter than a full chunk.
      buffer_.resize(ChunkBytes);
      end_ = ReadChunk(buffer_.data(), buffer_.size());
      return end_ > 0;
    }
    const std::size_t count = ReadChunk(raw_.data(), raw_.size());
    if (count == 0) {
      if (carry_.empty()) return false;
      carry_.clear();  // an odd byte or a lone surrogate at the very end
      // One U+FFFD, in UTF-8, stands for all the bytes left. carry_ is now empty, so the next call
      // reports the end.
      buffer_.assign({'\xEF', '\xBF', '\xBD'});
    } else if (encoding_ == Encoding::Unknown) {
      // Decided once, on the first chunk; a file of a single byte has no mark and is read as plain
      // bytes.
      const int b0 = static_cast<unsigned char>(raw_[0]), b1 = count > 1 ? static_cast<unsigned char>(raw_[1]) : 0;
      encoding_ = b0 == 0xFF && b1 == 0xFE ? Encoding::Utf16Le : b0 == 0xFE && b1 == 0xFF ? Encoding::Utf16Be : Encoding::Bytes;
      if (encoding_ == Encoding::Bytes) {
        buffer_.assign(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(count));
      } else {
        DecodeUtf16(raw_.data() + 2, count - 2);  // without the byte-order mark
      }
    } else {
      DecodeUtf16(raw_.data(), count);
    }
    end_ = buffer_.size();
    if (end_ > 0) return true;
  }
}

bool TextFile::ReadLine(std::string& line, std::size_t keep) {
  line.clear();
  bool read = false;  // a line without its end still counts at the end of the file
  for (;;) {
    // At the end of the file this is true if the line had any bytes, so "a" without a line end is
    // returned once, and the next call gives false.
    if (position_ == end_ && !Fill()) return read;
    read = true;
    // Taken anew in each round, since Fill rewrites the buffer.
    const char* const start = buffer_.data() + position_;
    const char* const stop = buffer_.data() + end_;
    const char* end = start;
    while (end != stop && *end != '\n' && *end != '\r') ++end;
    // Cannot go below zero: with `keep` 10 and 8 bytes held, 2 more are taken, and the rest of the
    // line is passed over.
    const std::size_t room = keep - std::min(keep, line.size());
    line.append(start, std::min(room, static_cast<std::size_t>(end - start)));
    position_ = static_cast<std::size_t>(end - buffer_.data());
    if (end == stop) continue;
    ++position_;
    // A CR may be the last byte of a chunk, so the next one is loaded to look for its LF. *end is
    // tested before Fill overwrites it. A byte other than LF stays unread and starts the next
    // line.
    if (*end == '\r' && (position_ < end_ || Fill()) && buffer_[position_] == '\n') ++position_;
    return true;
  }
}

void TextFile::Close() {
  const int fd = fd_;
  // Cleared before the close, so the destructor does not close the descriptor again, even when
  // this throws.
  fd_ = -1;
  if (::close(fd) != 0) ThrowFileError("cannot close", name_);
}

std::string WhyUnreadable(const std::string& name, std::uint64_t maxBytes) {
  std::string reason;
  const int fd = OpenOrdinary(name, maxBytes, reason);
  if (fd >= 0) ::close(fd);
  return reason;
}

bool FileCanBeRead(const std::string& name) { return WhyUnreadable(name).empty(); }

// Inode numbers are unique only within one device, so both are compared. If either name cannot be
// looked up, the answer is false.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Length of the valid UTF-8 sequence at text[i], or 0 when there is none (a stray
// continuation byte, an overlong form, a surrogate, a code point beyond U+10FFFF, a cut end).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  // Read before any length check, so `i` must lie inside the text.
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    // The narrowed ranges keep one form per character: E0 80 80 would be an overlong zero. ED
    // above 9F would give surrogates, and F4 above 8F would pass U+10FFFF.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length is tested first, so the second byte is read only if it exists.
  if (text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Two bytes are right for 0x80 to 0xFF only: E9 becomes C3 A9. The callers here pass bytes that
// start no valid sequence, which are never ASCII.
void AppendLatin1(std::string& text, unsigned char c) {
  text.push_back(static_cast<char>(0xC0 | (c >> 6)));
  text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
}

std::string ShownCharacter(std::string_view text, std::size_t& i) {
  const std::size_t length = Utf8SequenceLength(text, i);
  const auto c = static_cast<unsigned char>(text[i]);
  // Controls: C0 and DEL; C1 whether as a stray byte or encoded (C2 80 .. C2 9F).
  const bool control = length == 1   ? c < 0x20 || c == 0x7F
                       : length == 0 ? c < 0xA0
                                     : c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
  std::string shown;
  // Tested before `control`, which is true for a tab as well.
  if (c == '\t') {
    shown = "\\t";
  } else if (control) {
    // Every byte of an encoded control is written out: C2 85 becomes \xC2\x85.
    for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k) {
      static constexpr char Hex[] = "0123456789ABCDEF";
      const auto b = static_cast<unsigned char>(text[i + k]);
      shown += {'\\', 'x', Hex[b >> 4], Hex[b & 0xF]};
    }
  } else if (length == 0) {
    AppendLatin1(shown, c);
  } else {
    shown = text.substr(i, length);
  }
  // Moves by at least one byte even where no sequence is valid, so ShownText's loop comes to an
  // end.
  i += std::max<std::size_t>(length, 1);
  return shown;
}

std::string ShownText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) shown += ShownCharacter(text, i);
  return shown;
}

// Unlike ShownText, this leaves control characters as they are; it repairs the encoding and does
// not make text fit for a terminal.
std::string TextToUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t length = Utf8SequenceLength(text, i)) {
      result.append(text.substr(i, length));
      i += length;
    } else {
      AppendLatin1(result, static_cast<unsigned char>(text[i++]));
    }
  }
  return result;
}


}  // namespace platform
