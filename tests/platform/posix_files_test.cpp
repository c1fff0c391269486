// The game's files on the real file system, each test in a fresh temporary folder.
#include "platform/posix_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace cylindrix {
namespace {

namespace fs = std::filesystem;

class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cylindrix-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Slurp(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // Every name in the folder, so a leftover temporary shows up.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(PosixFilesTest, RoundTripWritesLittleEndianAndLeavesNoTemporary) {
  PosixFiles files(dir_.string());
  auto w = files.OpenWrite("scores.dat");
  ASSERT_NE(w, nullptr);
  w->Write(std::string("AB\0\xff", 4));
  w->WriteInt64(0x0102030405060708);
  w->WriteInt64(-2);
  w->WriteInt64(std::numeric_limits<int64_t>::min());
  ASSERT_TRUE(w->Commit());
  w.reset();

  EXPECT_EQ(Listing(), std::vector<std::string>{"scores.dat"});
  std::string raw = Slurp("scores.dat");
  ASSERT_EQ(raw.size(), 28u);
  EXPECT_EQ(raw.substr(4, 8), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
  EXPECT_EQ(raw.substr(12, 8), std::string("\xfe\xff\xff\xff\xff\xff\xff\xff", 8));

  auto r = files.OpenRead("scores.dat");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Read(4), std::string("AB\0\xff", 4));
  EXPECT_EQ(r->ReadInt64(), 0x0102030405060708);
  EXPECT_EQ(r->ReadInt64(), -2);
  EXPECT_EQ(r->ReadInt64(), std::numeric_limits<int64_t>::min());
}

TEST_F(PosixFilesTest, MissingFileIsNullAndDeleteReportsWhatHappened) {
  PosixFiles files(dir_.string());
  EXPECT_EQ(files.OpenRead("absent.dat"), nullptr);
  EXPECT_FALSE(files.Delete("absent.dat"));
  Put("present.dat", "x");
  EXPECT_TRUE(files.Delete("present.dat"));
  EXPECT_EQ(files.OpenRead("present.dat"), nullptr);
}

TEST_F(PosixFilesTest, BytesPastTheEndReadAsZero) {
  Put("short.dat", "abc");
  PosixFiles files(dir_.string());
  auto r = files.OpenRead("short.dat");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Read(5), std::string("abc\0\0", 5));
  EXPECT_EQ(r->Read(3), std::string(3, '\0'));
  EXPECT_EQ(r->ReadInt64(), 0);
  EXPECT_EQ(r->Read(0), "");
}

// Whatever goes wrong before the rename, the old file keeps its bytes and no
// temporary is left behind.
TEST_F(PosixFilesTest, FailedOrAbandonedWriteKeepsTheOldFile) {
  struct Case {
    const char* what;
    size_t budget;
    bool commit;
  };
  for (Case c : {Case{"disk full at once", 0, true}, Case{"disk full midway", 6, true},
                 Case{"destroyed without commit", std::numeric_limits<size_t>::max(), false}}) {
    SCOPED_TRACE(c.what);
    Put("scores.dat", "old content");
    PosixFiles files(dir_.string());
    files.write_budget = c.budget;
    auto w = files.OpenWrite("scores.dat");
    ASSERT_NE(w, nullptr);
    w->Write("new ");
    w->Write("content that is longer");
    if (c.commit) {
      EXPECT_FALSE(w->Commit());
    }
    w.reset();
    EXPECT_EQ(Slurp("scores.dat"), "old content");
    EXPECT_EQ(Listing(), std::vector<std::string>{"scores.dat"});
  }
}

TEST_F(PosixFilesTest, WriteThatExactlyFitsTheBudgetCommits) {
  PosixFiles files(dir_.string());
  files.write_budget = 8;
  auto w = files.OpenWrite("scores.dat");
  ASSERT_NE(w, nullptr);
  w->WriteInt64(7);
  EXPECT_TRUE(w->Commit());
  EXPECT_FALSE(w->Commit());  // a writer commits once
  EXPECT_EQ(Slurp("scores.dat"), std::string("\x07\0\0\0\0\0\0\0", 8));
}

TEST_F(PosixFilesTest, RenameFailureReportsFalseAndRemovesTheTemporary) {
  // A non-empty folder in the file's place cannot be renamed over.
  fs::create_directory(dir_ / "scores.dat");
  Put("scores.dat/keep", "k");
  PosixFiles files(dir_.string());
  auto w = files.OpenWrite("scores.dat");
  ASSERT_NE(w, nullptr);
  w->Write("new");
  EXPECT_FALSE(w->Commit());
  w.reset();
  EXPECT_EQ(Listing(), std::vector<std::string>{"scores.dat"});
  EXPECT_EQ(Slurp("scores.dat/keep"), "k");
}

TEST_F(PosixFilesTest, UncreatableFileGivesNoWriter) {
  PosixFiles files(dir_.string());
  EXPECT_EQ(files.OpenWrite("no-such-folder/scores.dat"), nullptr);
}

}  // namespace
}  // namespace cylindrix
