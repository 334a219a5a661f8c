// Text files read line by line with every operation checked, and with memory bounded by
// what the reader keeps: only ordinary files are opened (never a FIFO, a device or a
// folder, which could block or never end), reading stops at the size bound whatever the file
// system says of the size, and each line keeps at most as many bytes as the caller asks for,
// the rest being skipped as it streams past. Text saved as UTF-16 with its byte-order mark
// (a spreadsheet's "Unicode text") is read as UTF-8.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A file operation that failed: what() is "<file>: <what>: <reason>", the file's name as a
// message shows it (ShownText).
class TFileError : public std::runtime_error {
 public:
  TFileError(const std::string& file, const std::string& what, const std::string& reason);
  const std::string& File() const { return file_; }
  const std::string& Reason() const { return reason_; }  // what went wrong, without the file

 private:
  std::string file_;
  std::string reason_;
};

// Throws TFileError for the current errno.
[[noreturn]] void ThrowFileError(const char* what, const std::string& fileName);

inline constexpr std::uint64_t AnySize = std::numeric_limits<std::uint64_t>::max();

class TextFile {
 public:
  // Opens an ordinary file of at most `maxBytes` for reading; throws TFileError otherwise, and
  // when reading goes past `maxBytes`.
  explicit TextFile(const std::string& fileName, std::uint64_t maxBytes = AnySize);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Reads the next line, ended by LF, CR LF or CR alone, without its end, keeping its first
  // `keep` bytes. Returns false at the end of the file, leaving `line` empty.
  bool ReadLine(std::string& line, std::size_t keep = std::numeric_limits<std::size_t>::max());
  void Close();  // throws on failure; the destructor closes silently

 private:
  bool Fill();  // false at the end of the file
  std::size_t ReadChunk(char* into, std::size_t size);  // raw bytes; 0 at the end
  void DecodeUtf16(const char* bytes, std::size_t size);  // into buffer_

  enum class Encoding { Unknown, Bytes, Utf16Le, Utf16Be };

  int fd_ = -1;
  std::string name_;
  std::uint64_t maxBytes_;
  std::uint64_t read_ = 0;  // raw bytes read so far
  Encoding encoding_ = Encoding::Unknown;
  std::string carry_;       // UTF-16 bytes not yet decoded: an odd byte, a high surrogate
  std::vector<char> raw_;
  std::vector<char> buffer_;
  std::size_t position_ = 0, end_ = 0;
};

// Why `name` cannot be opened as a text file of at most `maxBytes`, in a few words ("No such
// file or directory", "a folder, not a file" ...); empty when it can. Never blocks.
std::string WhyUnreadable(const std::string& name, std::uint64_t maxBytes = AnySize);

// What a file of this kind (st_mode) is when it is not an ordinary file, in a few words ("a
// folder, not a file", "not an ordinary file but a FIFO (named pipe)" ...); empty for one.
std::string NotOrdinaryFile(unsigned mode);

// True when `name` names an ordinary file that can be opened for reading.
bool FileCanBeRead(const std::string& name);

// True when both names lead to the one file (through links, other paths).
bool SameFile(const std::string& a, const std::string& b);

// Length of the valid UTF-8 sequence at text[i], or 0 when there is none there (a stray
// continuation byte, an overlong form, a surrogate, a code point beyond U+10FFFF, a cut end).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);
// Appends byte `c` as the Latin-1 character it stands for, in UTF-8.
void AppendLatin1(std::string& text, unsigned char c);
// `text` as UTF-8: every valid UTF-8 sequence stays as it is, every other byte is taken as a
// Latin-1 character.
std::string TextToUtf8(std::string_view text);

// The character at text[i] as a message shows it, whatever the bytes: valid UTF-8 as it is,
// any other byte as the Latin-1 character it stands for, a control character (C0, DEL, C1,
// as a byte or encoded; in a file's name it could move the cursor or start an escape
// sequence on a terminal) as \xNN for each of its bytes, a tab as \t. Moves i past it.
std::string ShownCharacter(std::string_view text, std::size_t& i);
// All of `text` as a message shows it: nothing in it reaches a terminal as a control.
std::string ShownText(std::string_view text);

}  // namespace platform
