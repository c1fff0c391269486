// The game's files on the real file system, each test in a fresh temporary folder.
#include "platform/posix_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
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

// Runs check as a user without privileges and returns its result: 0 when
// all went well, else the number of the step that failed. Root passes every
// permission check, so a read-only folder only means something to another
// user; as root the check runs in a child process as "nobody".
int AsUnprivileged(const std::function<int()>& check) {
  if (::geteuid() != 0) return check();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

// Gives a path to the user AsUnprivileged runs as (a no-op for others).
void GiveAway(const fs::path& path) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
}

bool Save(PosixFiles& files, const std::string& name, const std::string& bytes) {
  auto w = files.OpenWrite(name);
  if (!w) return false;
  w->Write(bytes);
  return w->Commit();
}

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

TEST_F(PosixFilesTest, OnlyPlainFilesAreRead) {
  fs::create_directory(dir_ / "folder.dat");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.dat").c_str(), 0600), 0);  // opening it must not wait for a writer
  fs::create_symlink("folder.dat", dir_ / "link-to-folder.dat");
  fs::create_symlink("nowhere.dat", dir_ / "dangling.dat");
  Put("plain.dat", "x");
  fs::create_symlink("plain.dat", dir_ / "link-to-plain.dat");
  PosixFiles files(dir_.string());
  for (const char* odd : {"folder.dat", "pipe.dat", "link-to-folder.dat", "dangling.dat"}) {
    EXPECT_EQ(files.OpenRead(odd), nullptr) << odd;
  }
  for (const char* plain : {"plain.dat", "link-to-plain.dat"}) {
    auto r = files.OpenRead(plain);
    ASSERT_NE(r, nullptr) << plain;
    EXPECT_EQ(r->Read(2), std::string("x\0", 2));
    EXPECT_FALSE(r->Failed());
  }
}

TEST_F(PosixFilesTest, ReadErrorIsNotTheEndOfTheFile) {
  // A plain file in /proc whose reading at offset 0 fails with EIO.
  PosixFiles files;
  auto r = files.OpenRead("/proc/self/mem");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Read(8), std::string(8, '\0'));
  EXPECT_TRUE(r->Failed());
}

TEST_F(PosixFilesTest, SaveThroughALinkReplacesTheFileItPointsTo) {
  struct Case {
    const char* what;
    std::string link_to;  // relative to the folder, or absolute
    bool target_exists;
  } cases[] = {
      {"relative link", "real/scores.dat", true},
      {"absolute link", (dir_ / "real/scores.dat").string(), true},
      {"link to a link", "second-link", true},
      {"dangling link", "real/scores.dat", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "real");
    if (c.target_exists) Put("real/scores.dat", "old content");
    fs::create_symlink("real/scores.dat", dir_ / "second-link");
    fs::create_symlink(c.link_to, dir_ / "scores.dat");
    PosixFiles files(dir_.string());
    ASSERT_TRUE(Save(files, "scores.dat", "new"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "scores.dat"));
    EXPECT_EQ(fs::read_symlink(dir_ / "scores.dat").string(), c.link_to);
    EXPECT_EQ(Slurp("real/scores.dat"), "new");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"real", "scores.dat", "second-link"}));
    std::vector<std::string> real;
    for (const auto& e : fs::directory_iterator(dir_ / "real")) real.push_back(e.path().filename());
    EXPECT_EQ(real, std::vector<std::string>{"scores.dat"});
  }
}

TEST_F(PosixFilesTest, SaveKeepsPermissionBitsAndOwner) {
  for (int mode : {0600, 0640, 0444}) {
    SCOPED_TRACE(mode);
    Put("scores.dat", "old");
    ASSERT_EQ(::chmod((dir_ / "scores.dat").c_str(), static_cast<mode_t>(mode)), 0);
    GiveAway(dir_ / "scores.dat");
    struct stat before;
    ASSERT_EQ(::stat((dir_ / "scores.dat").c_str(), &before), 0);
    PosixFiles files(dir_.string());
    ASSERT_TRUE(Save(files, "scores.dat", "new"));
    EXPECT_EQ(Slurp("scores.dat"), "new");
    struct stat after;
    ASSERT_EQ(::stat((dir_ / "scores.dat").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, static_cast<mode_t>(mode));
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    fs::remove(dir_ / "scores.dat");
  }
}

TEST_F(PosixFilesTest, ReadOnlyFolderRewritesAWritableFileInPlace) {
  // The folder: readable, not writable. No temporary can go there.
  const fs::path folder = dir_ / "ro";
  fs::create_directory(folder);
  fs::permissions(dir_, fs::perms(0755));
  struct Case {
    const char* what;
    int file_mode;
    bool saved;
  } cases[] = {{"writable file", 0644, true}, {"read-only file", 0444, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::permissions(folder, fs::perms(0755));
    Put("ro/scores.dat", "old content, longer than the new");
    fs::permissions(folder / "scores.dat", fs::perms(c.file_mode));
    GiveAway(folder / "scores.dat");
    fs::permissions(folder, fs::perms(0555));
    const int failed_step = AsUnprivileged([&] {
      PosixFiles files(folder.string());
      auto w = files.OpenWrite("scores.dat");
      if ((w != nullptr) != c.saved) return 1;
      if (!w) return 0;
      w->Write("new ");
      w->Write("content");
      if (!w->Commit()) return 2;
      return 0;
    });
    EXPECT_EQ(failed_step, 0);
    fs::permissions(folder, fs::perms(0755));
    EXPECT_EQ(Slurp("ro/scores.dat"), c.saved ? "new content" : "old content, longer than the new");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"scores.dat"});
  }
}

TEST_F(PosixFilesTest, FolderThatCannotBeSyncedDoesNotFailASave) {
  // Write and search rights without read rights: the rename works, opening
  // the folder to sync it does not.
  const fs::path folder = dir_ / "blind";
  fs::create_directory(folder);
  fs::permissions(dir_, fs::perms(0755));
  Put("blind/scores.dat", "old");
  GiveAway(folder / "scores.dat");
  fs::permissions(folder, fs::perms(0333));
  const int failed_step = AsUnprivileged([&] {
    PosixFiles files(folder.string());
    return Save(files, "scores.dat", "new") ? 0 : 1;
  });
  EXPECT_EQ(failed_step, 0);
  fs::permissions(folder, fs::perms(0755));
  EXPECT_EQ(Slurp("blind/scores.dat"), "new");
}

TEST_F(PosixFilesTest, TemporaryNamesAreUnpredictableAndExclusive) {
  // Something planted at the name a temporary of this process could be
  // expected to have is neither followed nor replaced.
  Put("victim.dat", "victim");
  const std::string guess = "scores.dat.tmp-" + std::to_string(::getpid());
  fs::create_symlink("victim.dat", dir_ / guess);
  PosixFiles files(dir_.string());

  // Two saves open at once each get a temporary of their own.
  auto first = files.OpenWrite("scores.dat");
  auto second = files.OpenWrite("scores.dat");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const std::regex temp_name(R"(scores\.dat\.tmp-[0-9a-f]{16})");
  int temporaries = 0;
  for (const std::string& name : Listing()) temporaries += std::regex_match(name, temp_name);
  EXPECT_EQ(temporaries, 2);
  first->Write("first");
  second->Write("second");
  EXPECT_TRUE(first->Commit());
  EXPECT_EQ(Slurp("scores.dat"), "first");
  EXPECT_TRUE(second->Commit());
  EXPECT_EQ(Slurp("scores.dat"), "second");
  EXPECT_FALSE(fs::is_symlink(dir_ / "scores.dat"));
  EXPECT_EQ(Slurp("victim.dat"), "victim");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"scores.dat", guess, "victim.dat"}));
}

TEST_F(PosixFilesTest, UncreatableFileGivesNoWriter) {
  PosixFiles files(dir_.string());
  EXPECT_EQ(files.OpenWrite("no-such-folder/scores.dat"), nullptr);
}

}  // namespace
}  // namespace cylindrix
