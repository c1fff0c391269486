// The game's files on the real file system, each test in a fresh temporary folder.
#include "platform/posix/posix_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "as_unprivileged.h"

namespace cylindrix {
namespace {

namespace fs = std::filesystem;

class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the trailing XXXXXX in place, so the pattern has to be a writable
    // std::string passed through data(). A null return means no folder could be made, and the test
    // stops at that point.
    std::string pattern = (fs::temp_directory_path() / "cylindrix-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The error_code overload keeps remove_all from throwing during teardown, for example when a
    // test left behind something that cannot be deleted.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Reads the file straight from disk as raw bytes, without going through PosixFiles. A missing
  // file gives an empty string, because the stream fails without an error.
  std::string Slurp(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Writes the bytes as given, NULs included, and truncates any file already there. The unnamed
  // stream closes at the end of the statement, so the bytes are on disk before the next line runs.
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // Every name in the folder, so a leftover temporary shows up.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Sorting makes the comparisons against expected vectors independent of the order in which the
    // directory lists its entries.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// Runs the whole save sequence. It returns false when no writer could be opened, and otherwise
// whatever Commit reports. Write's result is not checked, so every failure in these tests has to
// show up at Commit.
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
  // The embedded NUL and 0xFF, given with an explicit length of 4, check that Write takes raw
  // bytes and not a C string.
  w->Write(std::string("AB\0\xff", 4));
  w->WriteInt64(0x0102030405060708);
  w->WriteInt64(-2);
  w->WriteInt64(std::numeric_limits<int64_t>::min());
  ASSERT_TRUE(w->Commit());
  // Dropping the writer after a successful Commit must leave nothing behind, and the listing below
  // checks that.
  w.reset();

  EXPECT_EQ(Listing(), std::vector<std::string>{"scores.dat"});
  std::string raw = Slurp("scores.dat");
  // 4 raw bytes plus three 8-byte integers, 4 + 24 = 28.
  ASSERT_EQ(raw.size(), 28u);
  // Least significant byte first: 0x0102030405060708 is stored as 08 07 … 01, and -2 as FE
  // followed by seven FF.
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
  // Delete reports whether a file was actually removed, so a name that does not exist gives false.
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
  // A read past the end is padded with zeros up to the requested length, never shortened: the 3
  // bytes of "abc" plus 2 NULs.
  EXPECT_EQ(r->Read(5), std::string("abc\0\0", 5));
  EXPECT_EQ(r->Read(3), std::string(3, '\0'));
  // An integer read lying wholly past the end comes back as 0.
  EXPECT_EQ(r->ReadInt64(), 0);
  EXPECT_EQ(r->Read(0), "");
}

// Whatever goes wrong before the rename, or the rename itself, the old file
// keeps its bytes and no temporary is left behind.
TEST_F(PosixFilesTest, FailedOrAbandonedWriteKeepsTheOldFile) {
  // Swaps the fsync and rename entries of files.calls for ones that fail with a chosen errno. This
  // drives the failure paths without a failing disk.
  const auto fail_fsync = [](FileCalls& calls) {
    calls.fsync = [](int) {
      errno = EIO;
      return -1;
    };
  };
  const auto fail_rename = [](FileCalls& calls) {
    calls.rename = [](const char*, const char*) {
      errno = EXDEV;
      return -1;
    };
  };
  struct Case {
    const char* what;
    // The number of bytes files.write_budget lets through. kAll means no limit.
    size_t budget;
    bool commit;
    std::function<void(FileCalls&)> fault;
  };
  const size_t kAll = std::numeric_limits<size_t>::max();
  // With a budget of 6, the first 4-byte Write fits and the second goes past the limit, so the
  // failure comes midway. With a budget of 0, the very first write fails.
  for (const Case& c : {Case{"disk full at once", 0, true, {}}, Case{"disk full midway", 6, true, {}},
                        Case{"destroyed without commit", kAll, false, {}},
                        Case{"sync fails", kAll, true, fail_fsync},
                        Case{"rename fails", kAll, true, fail_rename}}) {
    SCOPED_TRACE(c.what);
    Put("scores.dat", "old content");
    PosixFiles files(dir_.string());
    files.write_budget = c.budget;
    // The fault is installed before OpenWrite, so the writer it returns already uses the failing
    // calls.
    if (c.fault) c.fault(files.calls);
    auto w = files.OpenWrite("scores.dat");
    ASSERT_NE(w, nullptr);
    w->Write("new ");
    w->Write("content that is longer");
    if (c.commit) {
      EXPECT_FALSE(w->Commit());
    }
    // Destroying the writer has to remove the temporary, both after a failed Commit and when
    // Commit was never called.
    w.reset();
    EXPECT_EQ(Slurp("scores.dat"), "old content");
    EXPECT_EQ(Listing(), std::vector<std::string>{"scores.dat"});
  }
}

TEST_F(PosixFilesTest, WriteThatExactlyFitsTheBudgetCommits) {
  PosixFiles files(dir_.string());
  // One 8-byte integer against an 8-byte budget shows that the limit is inclusive.
  files.write_budget = 8;
  auto w = files.OpenWrite("scores.dat");
  ASSERT_NE(w, nullptr);
  w->WriteInt64(7);
  EXPECT_TRUE(w->Commit());
  EXPECT_FALSE(w->Commit());  // a writer commits once
  EXPECT_EQ(Slurp("scores.dat"), std::string("\x07\0\0\0\0\0\0\0", 8));
}

TEST_F(PosixFilesTest, OnlyPlainFilesAreRead) {
  fs::create_directory(dir_ / "folder.dat");
  ASSERT_EQ(::mkfifo((dir_ / "pipe.dat").c_str(), 0600), 0);  // opening it must not wait for a writer
  fs::create_symlink("folder.dat", dir_ / "link-to-folder.dat");
  fs::create_symlink("nowhere.dat", dir_ / "dangling.dat");
  Put("plain.dat", "x");
  fs::create_symlink("plain.dat", dir_ / "link-to-plain.dat");
  PosixFiles files(dir_.string());
  // Folders, FIFOs, links to folders and dangling links all give no reader. A link to a plain file
  // is followed.
  for (const char* odd : {"folder.dat", "pipe.dat", "link-to-folder.dat", "dangling.dat"}) {
    EXPECT_EQ(files.OpenRead(odd), nullptr) << odd;
  }
  for (const char* plain : {"plain.dat", "link-to-plain.dat"}) {
    auto r = files.OpenRead(plain);
    ASSERT_NE(r, nullptr) << plain;
    // Asking for 2 bytes from a 1-byte file gives "x" plus a zero pad. Padding past the end does
    // not count as a failure.
    EXPECT_EQ(r->Read(2), std::string("x\0", 2));
    EXPECT_FALSE(r->Failed());
  }
}

TEST_F(PosixFilesTest, ReadErrorIsNotTheEndOfTheFile) {
  // A plain file in /proc whose reading at offset 0 fails with EIO.
  PosixFiles files;
  // An absolute path is given to a PosixFiles built with no folder, and the test expects it to
  // open as written.
  auto r = files.OpenRead("/proc/self/mem");
  ASSERT_NE(r, nullptr);
  // Both an error and the end of the file read as zeros. Failed is the only thing that tells them
  // apart.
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
    // Each case rebuilds the folder from scratch, so links and files from the previous case cannot
    // affect it.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "real");
    if (c.target_exists) Put("real/scores.dat", "old content");
    // second-link always points at the real file, so in the "link to a link" case the save goes
    // through two links.
    fs::create_symlink("real/scores.dat", dir_ / "second-link");
    fs::create_symlink(c.link_to, dir_ / "scores.dat");
    PosixFiles files(dir_.string());
    ASSERT_TRUE(Save(files, "scores.dat", "new"));
    // The name being saved must stay a symlink with the same target text. For the dangling link,
    // the save creates the file the link names.
    EXPECT_TRUE(fs::is_symlink(dir_ / "scores.dat"));
    EXPECT_EQ(fs::read_symlink(dir_ / "scores.dat").string(), c.link_to);
    EXPECT_EQ(Slurp("real/scores.dat"), "new");
    // No temporary may be left in either the top folder or the folder the link leads to.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"real", "scores.dat", "second-link"}));
    std::vector<std::string> real;
    for (const auto& e : fs::directory_iterator(dir_ / "real")) real.push_back(e.path().filename());
    EXPECT_EQ(real, std::vector<std::string>{"scores.dat"});
  }
}

TEST_F(PosixFilesTest, SaveKeepsPermissionBitsAndOwner) {
  // 0606 gives others access but not the group. A save that rebuilt the mode from defaults would
  // therefore change it.
  for (int mode : {0600, 0640, 0606}) {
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
    // Only the permission bits (07777) are compared. The file-type bits are left out.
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
  // Makes the test's top folder readable and searchable by every user.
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
    // The folder is made read-only only after the file is in place. With 0555, no new entry can be
    // created in it.
    fs::permissions(folder, fs::perms(0555));
    // The lambda returns 0 when everything went as the case expects. Otherwise it returns the
    // failing step: 1 if whether a writer was given does not match the case, 2 if Commit failed.
    const int failed_step = AsUnprivileged([&] {
      PosixFiles files(folder.string());
      auto w = files.OpenWrite("scores.dat");
      // A read-only file in a read-only folder cannot be saved at all, so no writer should be
      // handed out. A writable file should get one.
      if ((w != nullptr) != c.saved) return 1;
      if (!w) return 0;
      w->Write("new ");
      w->Write("content");
      if (!w->Commit()) return 2;
      return 0;
    });
    EXPECT_EQ(failed_step, 0);
    // Restores write access so that Slurp, the next case and TearDown can work on the folder.
    fs::permissions(folder, fs::perms(0755));
    // A file rewritten in place must be cut to the new length. The tail of the longer old content
    // must not remain.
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
  // 0333 gives write and search rights to everyone, but no read rights.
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
  // A symlink to victim.dat is planted in advance at a name built from the process id.
  const std::string guess = "scores.dat.tmp-" + std::to_string(::getpid());
  fs::create_symlink("victim.dat", dir_ / guess);
  PosixFiles files(dir_.string());

  // Two saves open at once each get a temporary of their own.
  auto first = files.OpenWrite("scores.dat");
  auto second = files.OpenWrite("scores.dat");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Exactly 16 hex digits after ".tmp-". The pid-based name planted above does not have this form,
  // so it is never counted.
  const std::regex temp_name(R"(scores\.dat\.tmp-[0-9a-f]{16})");
  int temporaries = 0;
  for (const std::string& name : Listing()) temporaries += std::regex_match(name, temp_name);
  EXPECT_EQ(temporaries, 2);
  first->Write("first");
  second->Write("second");
  // Each commit replaces the file with its own temporary's content, and the later commit wins.
  EXPECT_TRUE(first->Commit());
  EXPECT_EQ(Slurp("scores.dat"), "first");
  EXPECT_TRUE(second->Commit());
  EXPECT_EQ(Slurp("scores.dat"), "second");
  // The result is a plain file, not the planted link, and victim.dat is unchanged. The planted
  // link itself is still there.
  EXPECT_FALSE(fs::is_symlink(dir_ / "scores.dat"));
  EXPECT_EQ(Slurp("victim.dat"), "victim");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"scores.dat", guess, "victim.dat"}));
}

TEST_F(PosixFilesTest, FileThePlayerMayNotWriteIsLeftAlone) {
  // The folder is the player's, so a temporary could be made beside the
  // file; the file itself refuses a plain open for writing. The game reads
  // the file, then saves. (A file the player may write but not read is
  // rewritten: see the score file's tests.)
  struct Case {
    const char* what;
    int mode;
    bool given;         // owned by the player
    bool readable;      // by the player
  };
  std::vector<Case> cases = {
      {"read-only", 0444, true, true},
      {"no access at all", 0000, true, false},
  };
  // Only root can give the file away to another owner, so that case is added only when running as
  // root.
  if (::geteuid() == 0) cases.push_back({"another user's", 0644, false, true});
  GiveAway(dir_);
  const std::string old = "old scores\n\0\xff";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("scores.dat", old);
    ASSERT_EQ(::chmod((dir_ / "scores.dat").c_str(), static_cast<mode_t>(c.mode)), 0);
    if (c.given) GiveAway(dir_ / "scores.dat");
    struct stat before;
    ASSERT_EQ(::stat((dir_ / "scores.dat").c_str(), &before), 0);
    const int failed_step = AsUnprivileged([&] {
      PosixFiles files(dir_.string());
      // OpenRead must succeed exactly when the case says the player can read the file. Both saves
      // that follow must then fail.
      if ((files.OpenRead("scores.dat") != nullptr) != c.readable) return 1;
      if (Save(files, "scores.dat", "creation defaults")) return 2;
      if (Save(files, "scores.dat", "a later save")) return 3;
      return 0;
    });
    EXPECT_EQ(failed_step, 0);
    EXPECT_EQ(Slurp("scores.dat"), old);
    struct stat after;
    ASSERT_EQ(::stat((dir_ / "scores.dat").c_str(), &after), 0);
    // The same inode and the same mode show that the file was neither replaced by a rename nor had
    // its mode changed.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Listing(), std::vector<std::string>{"scores.dat"});
    fs::remove(dir_ / "scores.dat");
  }
}

// Only the file's mode or owner says a file holds nothing worth keeping. A
// file that could not be opened for another reason (here: too many open
// files) is not replaced by a save; one whose mode refuses reading is.
TEST_F(PosixFilesTest, WhyAFileCouldNotBeOpenedDecidesWhetherASaveReplacesIt) {
  struct Case {
    const char* what;
    int open_error;
    bool saved;
  } cases[] = {{"too many open files", EMFILE, false}, {"an I/O error", EIO, false}, {"refused", EACCES, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("scores.dat", "old");
    PosixFiles files(dir_.string());
    // Every open made through files.calls fails with the case's errno. The hook is reset before
    // the save, so only the reason OpenRead met can make the difference.
    files.calls.open = [&](const char*, int, mode_t) {
      errno = c.open_error;
      return -1;
    };
    EXPECT_EQ(files.OpenRead("scores.dat"), nullptr);
    files.calls = FileCalls();
    EXPECT_EQ(Save(files, "scores.dat", "new"), c.saved);
    EXPECT_EQ(Slurp("scores.dat"), c.saved ? "new" : "old");
  }
}

TEST_F(PosixFilesTest, WhatIsNotAPlainFileIsWrittenInPlaceOrNotAtAll) {
  // The name stays what it was; whatever took the bytes took all of them.
  struct Case {
    const char* what;
    std::function<void()> make;  // creates "scores.dat"
    bool saved;
  };
  // Descriptors set up by the case lambdas and closed after each case. -1 means none was opened.
  int reader = -1;
  int listener = -1;
  std::vector<Case> cases = {
      {"pipe with a reader",
       [&] {
         ASSERT_EQ(::mkfifo((dir_ / "scores.dat").c_str(), 0600), 0);
         // O_NONBLOCK lets this open return without a writer. Once it is open, the pipe has a
         // reader, and what the save writes waits in the pipe for the check below.
         reader = ::open((dir_ / "scores.dat").c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(reader, 0);
       },
       true},
      {"pipe nobody reads",
       [&] { ASSERT_EQ(::mkfifo((dir_ / "scores.dat").c_str(), 0600), 0); }, false},
      {"socket",
       [&] {
         // Binding a Unix socket to the path creates a socket entry named scores.dat.
         listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un at{};
         at.sun_family = AF_UNIX;
         const std::string path = (dir_ / "scores.dat").string();
         ASSERT_LT(path.size(), sizeof at.sun_path);
         std::copy(path.begin(), path.end(), at.sun_path);
         ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
       },
       false},
      {"folder",
       [&] {
         fs::create_directory(dir_ / "scores.dat");
         // The file inside keeps the folder from being empty.
         Put("scores.dat/keep", "k");
       },
       false},
  };
  // Only root may make a device node; the node is this test's own copy of
  // /dev/null, so the real one is never at stake.
  if (::geteuid() == 0) {
    cases.push_back({"device",
                     [&] { ASSERT_EQ(::mknod((dir_ / "scores.dat").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); },
                     true});
    cases.push_back({"link to a device",
                     [&] {
                       ASSERT_EQ(::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
                       fs::create_symlink("null", dir_ / "scores.dat");
                     },
                     true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    c.make();
    const std::vector<std::string> names = Listing();
    struct stat before;
    ASSERT_EQ(::stat((dir_ / "scores.dat").c_str(), &before), 0);

    PosixFiles files(dir_.string());
    // The 11-byte payload is also what the pipe reader below expects to receive.
    EXPECT_EQ(Save(files, "scores.dat", "3,508 bytes"), c.saved);

    struct stat after;
    ASSERT_EQ(::stat((dir_ / "scores.dat").c_str(), &after), 0);
    // The entry's type, inode and device number must all be unchanged, so nothing was put in its
    // place by a rename.
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(Listing(), names);
    if (reader >= 0) {
      char got[32] = {};
      // All 11 bytes arrive in one read, so whatever took the bytes took all of them.
      EXPECT_EQ(::read(reader, got, sizeof got), 11);
      EXPECT_EQ(std::string(got), "3,508 bytes");
      ::close(reader);
      reader = -1;
    }
    if (listener >= 0) ::close(listener);
    listener = -1;
  }
}

TEST_F(PosixFilesTest, FileWithSeveralLinksIsRewrittenKeepingThem) {
  Put("scores.dat", "old content, longer than the new");
  // A hard link shares the inode. Replacing the file by a rename would split the two names apart,
  // so the save has to rewrite the shared inode in place.
  fs::create_hard_link(dir_ / "scores.dat", dir_ / "backup.dat");
  struct stat before;
  ASSERT_EQ(::stat((dir_ / "scores.dat").c_str(), &before), 0);
  PosixFiles files(dir_.string());
  ASSERT_TRUE(Save(files, "scores.dat", "new content"));
  EXPECT_EQ(Slurp("scores.dat"), "new content");
  EXPECT_EQ(Slurp("backup.dat"), "new content");
  struct stat after;
  ASSERT_EQ(::stat((dir_ / "scores.dat").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Still two links on the same inode, and both names show the new content.
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"backup.dat", "scores.dat"}));
}

// The calls that reach the disk, in order, each naming what it acted on:
// "temp" (a temporary), "file" (the score file), "folder".
class CallLog {
 public:
  // dir_ is compared with the exact path strings passed to open and rename. Only the folder path
  // as given is named "folder".
  explicit CallLog(const fs::path& dir) : dir_(dir.string()) {}

  void Watch(FileCalls& calls) {
    // For each descriptor that opens successfully, remembers what its path named. Opens themselves
    // are not logged as steps.
    calls.open = [this](const char* path, int flags, mode_t mode) {
      const int fd = ::open(path, flags, mode);
      if (fd >= 0) what_[fd] = Name(path);
      return fd;
    };
    calls.write = [this](int fd, const void* data, size_t n) {
      // A descriptor the hook never saw gets an empty name in what_, not an error.
      Add("write " + what_[fd]);
      return ::write(fd, data, n);
    };
    calls.fsync = [this](int fd) {
      Add("fsync " + what_[fd]);
      return ::fsync(fd);
    };
    calls.rename = [this](const char* from, const char* to) {
      Add("rename " + Name(from) + " " + Name(to));
      return ::rename(from, to);
    };
  }
  const std::vector<std::string>& Steps() const { return steps_; }

 private:
  std::string Name(const std::string& path) const {
    if (path == dir_) return "folder";
    // Any path containing ".tmp-" counts as a temporary. Anything else that is not the folder
    // counts as the score file.
    if (path.find(".tmp-") != std::string::npos) return "temp";
    return "file";
  }
  // Writes one after another count as one step.
  void Add(const std::string& step) {
    // A step is added unless it repeats the previous one and is a write. Repeated fsyncs or
    // renames are still logged each time.
    if (steps_.empty() || steps_.back() != step || !step.starts_with("write")) steps_.push_back(step);
  }

  std::string dir_;
  std::map<int, std::string> what_;
  std::vector<std::string> steps_;
};

TEST_F(PosixFilesTest, SaveReachesTheDiskInOrder) {
  // The content is on the disk before the name points at it, and the new
  // name is made durable after: a crash at any moment leaves a whole file.
  const std::vector<std::string> replaced = {"write temp", "fsync temp", "rename temp file",
                                             "fsync folder"};
  // A file with two links is rewritten in place, so there is no temporary, no rename and no folder
  // sync.
  const std::vector<std::string> in_place = {"write file", "fsync file"};
  struct Case {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> steps;
  } cases[] = {
      {"new file", [] {}, replaced},
      {"ordinary file", [&] { Put("scores.dat", "old"); }, replaced},
      {"file with two links",
       [&] {
         Put("scores.dat", "old");
         fs::create_hard_link(dir_ / "scores.dat", dir_ / "backup.dat");
       },
       in_place},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    c.make();
    PosixFiles files(dir_.string());
    CallLog log(dir_);
    // The hooks are installed before OpenWrite, so the open of the temporary or the file is seen
    // and its descriptor gets a name.
    log.Watch(files.calls);
    auto w = files.OpenWrite("scores.dat");
    ASSERT_NE(w, nullptr);
    w->Write("new ");
    w->Write("content");
    ASSERT_TRUE(w->Commit());
    EXPECT_EQ(log.Steps(), c.steps);
    EXPECT_EQ(Slurp("scores.dat"), "new content");
  }
}

TEST_F(PosixFilesTest, UncreatableFileGivesNoWriter) {
  PosixFiles files(dir_.string());
  // A name inside a folder that does not exist gives no writer at all, not a writer whose Commit
  // then fails.
  EXPECT_EQ(files.OpenWrite("no-such-folder/scores.dat"), nullptr);
}

}  // namespace
}  // namespace cylindrix
