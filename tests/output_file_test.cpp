// Files written whole or not at all, what they refuse to replace, the output folders, and how
// messages show file names.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/OutputFile.h"
#include "platform/TextFile.h"

namespace {

namespace fs = std::filesystem;
using platform::Overwrite;

// A fresh folder for each test, removed after it.
class OutputFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "output_file_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // The names in the folder.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }

  std::string dir_;
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Plant(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The error's text, or "" when `write` throws none.
template <typename TWrite>
std::string ErrorOf(TWrite write) {
  try {
    write();
  } catch (const platform::TFileError& error) {
    return error.what();
  }
  return "";
}

TEST_F(OutputFileTest, WrittenWholeUnderItsNameAndNothingBeside) {
  platform::WriteWholeFile(Path("table.txt"), "all of it\n", Overwrite::No);
  EXPECT_EQ(Read(Path("table.txt")), "all of it\n");
  EXPECT_EQ(Names(), std::set<std::string>{"table.txt"});
  struct stat info {};
  ASSERT_EQ(::stat(Path("table.txt").c_str(), &info), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);  // an ordinary file, not a private one
}

TEST_F(OutputFileTest, NothingUnderTheNameUntilCommittedAndNothingLeftWithoutCommit) {
  {
    platform::OutputFile file(Path("page.gif"), Overwrite::No);
    file.Write("GIF87a");
    EXPECT_FALSE(fs::exists(Path("page.gif")));
    EXPECT_TRUE(fs::exists(file.PartialName()));
    EXPECT_EQ(fs::path(file.PartialName()).parent_path(), fs::path(dir_));  // beside it: a rename
  }
  EXPECT_TRUE(Names().empty());
}

TEST_F(OutputFileTest, AWriterByNameWritesTheNewFile) {
  platform::OutputFile file(Path("picture.fits"), Overwrite::No);
  Plant(file.PartialName(), "made again by its writer");
  file.Commit();
  EXPECT_EQ(Read(Path("picture.fits")), "made again by its writer");
  EXPECT_EQ(Names().size(), 1u);
}

TEST_F(OutputFileTest, AnExistingFileOnlyWithOverwrite) {
  Plant(Path("kept.txt"), "mine\n");
  try {
    platform::WriteWholeFile(Path("kept.txt"), "new\n", Overwrite::No);
    FAIL() << "written over";
  } catch (const platform::TFileExists& error) {
    EXPECT_EQ(error.File(), Path("kept.txt"));
  }
  EXPECT_EQ(Read(Path("kept.txt")), "mine\n");
  EXPECT_EQ(Names(), std::set<std::string>{"kept.txt"});
  platform::WriteWholeFile(Path("kept.txt"), "new\n", Overwrite::Yes);
  EXPECT_EQ(Read(Path("kept.txt")), "new\n");
  EXPECT_EQ(Names(), std::set<std::string>{"kept.txt"});
}

// A name that came while the file was written is not written over either.
TEST_F(OutputFileTest, ANameTakenMeanwhileIsKept) {
  platform::OutputFile file(Path("race.gif"), Overwrite::No);
  file.Write("ours");
  Plant(Path("race.gif"), "theirs");
  EXPECT_THROW(file.Commit(), platform::TFileExists);
  EXPECT_EQ(Read(Path("race.gif")), "theirs");
  EXPECT_EQ(Names(), std::set<std::string>{"race.gif"});
}

TEST_F(OutputFileTest, AHardLinkedFileIsReplacedNotWrittenThrough) {
  Plant(Path("victim.txt"), "keep me\n");
  ASSERT_EQ(::link(Path("victim.txt").c_str(), Path("site1.gif").c_str()), 0);
  platform::WriteWholeFile(Path("site1.gif"), "page", Overwrite::Yes);
  EXPECT_EQ(Read(Path("victim.txt")), "keep me\n");
  EXPECT_EQ(Read(Path("site1.gif")), "page");
  EXPECT_EQ(fs::hard_link_count(Path("site1.gif")), 1u);
}

// Only an ordinary file is replaced: each of these is refused with what it is, with or
// without overwrite, and stays as it was.
TEST_F(OutputFileTest, WhatIsNoOrdinaryFileIsRefused) {
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
  Plant(Path("target.txt"), "linked\n");
  fs::create_symlink(Path("target.txt"), Path("link"));
  fs::create_directory(Path("folder"));
  const std::pair<std::string, const char*> cases[] = {
      {Path("fifo"), "not an ordinary file but a FIFO (named pipe)"},
      {"/dev/null", "not an ordinary file but a device"},
      {Path("link"), "a symbolic link, which is not followed"},
      {Path("folder"), "a folder, not a file"},
  };
  for (const auto& [target, reason] : cases) {
    const std::string& path = target;  // a name the lambda can capture
    for (const Overwrite overwrite : {Overwrite::No, Overwrite::Yes}) {
      const std::string error = ErrorOf([&] { platform::WriteWholeFile(path, "x", overwrite); });
      EXPECT_EQ(error, path + ": cannot write: " + reason + "; only an ordinary file is replaced");
    }
  }
  EXPECT_EQ(fs::status(Path("fifo")).type(), fs::file_type::fifo);
  EXPECT_EQ(fs::symlink_status(Path("link")).type(), fs::file_type::symlink);
  EXPECT_EQ(Read(Path("target.txt")), "linked\n");
  EXPECT_EQ(Names(), (std::set<std::string>{"fifo", "folder", "link", "target.txt"}));
}

// A full disk, as the file size limit makes it: the write fails, the program's words say
// which file and why, and nothing is left.
TEST_F(OutputFileTest, AFailedWriteSaysWhyAndLeavesNothing) {
  rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string error =
      ErrorOf([&] { platform::WriteWholeFile(Path("big.txt"), std::string(10000, 'x'), Overwrite::Yes); });
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(error, Path("big.txt") + ": cannot write: the file would pass the size limit for files (ulimit -f)");
  EXPECT_TRUE(Names().empty());

  EXPECT_EQ(ErrorOf([&] { platform::WriteWholeFile(Path("none/x.txt"), "x", Overwrite::Yes); }),
            Path("none/x.txt") + ": cannot write: the folder it would go into does not exist");
}

TEST_F(OutputFileTest, TheOutputFolder) {
  platform::MakeOutputFolder(Path("pages"));  // made
  platform::MakeOutputFolder(Path("pages/"));  // there
  EXPECT_TRUE(fs::is_directory(Path("pages")));
  fs::create_directory_symlink(Path("pages"), Path("lnk"));
  Plant(Path("file"), "");
  const std::pair<std::string, const char*> cases[] = {
      {Path("lnk"), "cannot write into it: a symbolic link, and nothing is written through one"},
      {Path("lnk/"), "cannot write into it: a symbolic link, and nothing is written through one"},
      {Path("lnk//"), "cannot write into it: a symbolic link, and nothing is written through one"},
      {Path("file"), "cannot write into it: not a folder"},
      {Path("none/pages"), "cannot make the folder: the folder it would go into does not exist"},
  };
  for (const auto& [target, reason] : cases) {
    const std::string& path = target;  // a name the lambda can capture
    EXPECT_EQ(ErrorOf([&] { platform::MakeOutputFolder(path); }), path + ": " + reason);
  }
  EXPECT_FALSE(fs::exists(Path("none")));
}

// Lines as written, then the end of the file, however often asked: in UTF-8 and in UTF-16,
// with each kind of line end, the last one present or not.
TEST_F(OutputFileTest, TextLinesThenTheEndForGood) {
  const auto utf16 = [](const std::string& text, bool little) {
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : text) bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
    return bytes;
  };
  for (const std::string end : {"\n", "\r\n", "\r"}) {
    for (const bool last : {true, false}) {
      const std::string text = "first" + end + "second" + (last ? end : "");
      for (const std::string& bytes : {text, utf16(text, true), utf16(text, false)}) {
        Plant(Path("lines.txt"), bytes);
        platform::TextFile file(Path("lines.txt"));
        std::vector<std::string> lines;
        for (std::string line; file.ReadLine(line) && lines.size() < 5;) lines.push_back(line);
        EXPECT_EQ(lines, (std::vector<std::string>{"first", "second"})) << testing::PrintToString(bytes);
        std::string line = "stale";
        EXPECT_FALSE(file.ReadLine(line)) << testing::PrintToString(bytes);
        EXPECT_EQ(line, "");
      }
    }
  }
}

// File names in messages: nothing reaches a terminal as a control, whatever the bytes.
TEST(ShownText, ControlsEscapedAndEveryByteShown) {
  const std::pair<std::string, std::string> cases[] = {
      {"table.txt", "table.txt"},
      {"\x1b]0;owned\x07x.txt", "\\x1B]0;owned\\x07x.txt"},  // a title-setting sequence
      {"a\nmeridell-report: fine", "a\\x0Ameridell-report: fine"},
      {"\x9b" "2J", "\\x9B2J"},                               // C1 CSI as a lone byte
      {"\xc2\x9b" "2J", "\\xC2\\x9B2J"},                      // and encoded
      {"S\xe3o Paulo.txt", "S\u00e3o Paulo.txt"},             // Latin-1
      {"Z\u00fcrich \u2026.txt", "Z\u00fcrich \u2026.txt"},   // UTF-8 as it is
      {"a\tb\x7f", "a\\tb\\x7F"},
  };
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(platform::ShownText(bytes), shown);
  // A file error shows the name so.
  EXPECT_STREQ(platform::TFileError("\x1b[2Jx", "cannot write", "why").what(), "\\x1B[2Jx: cannot write: why");
}

}  // namespace
