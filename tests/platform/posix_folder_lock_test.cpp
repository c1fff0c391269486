// One running copy of the game per score folder: the lock on the folder, the
// files of a second copy, and what that copy shows and keeps.
#include "platform/posix/posix_folder_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "game/program.h"
#include "platform/canvas.h"
#include "platform/headless/headless.h"
#include "platform/input.h"
#include "platform/posix/posix_files.h"
#include "scores/score_file.h"

namespace cylindrix {
namespace {

namespace fs = std::filesystem;

class FolderLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (fs::path* dir : {&dir_, &other_}) {
      std::string pattern = (fs::temp_directory_path() / "cylindrix-lock-XXXXXX").string();
      ASSERT_NE(mkdtemp(pattern.data()), nullptr);
      *dir = pattern;
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::remove_all(other_, ec);
  }

  std::string Slurp(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_, other_;
};

// A second copy reads but never writes; another folder is free; the lock
// goes with the object that holds it.
TEST_F(FolderLockTest, SecondCopyOnAFolderReadsButDoesNotWrite) {
  PosixFiles files(dir_.string());
  std::ofstream(dir_ / "cylindrix.hsf", std::ios::binary) << "kept";
  auto first = std::make_unique<LockedFiles>(files, dir_.string());
  EXPECT_FALSE(first->UsedByAnotherCopy());
  {
    LockedFiles second(files, dir_.string());
    EXPECT_TRUE(second.UsedByAnotherCopy());
    EXPECT_EQ(second.OpenWrite("cylindrix.hsf"), nullptr);
    EXPECT_FALSE(second.Delete("cylindrix.hsf"));
    auto in = second.OpenRead("cylindrix.hsf");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->Read(4), "kept");

    PosixFiles elsewhere_files(other_.string());
    LockedFiles elsewhere(elsewhere_files, other_.string());
    EXPECT_FALSE(elsewhere.UsedByAnotherCopy());
  }
  EXPECT_EQ(Slurp("cylindrix.hsf"), "kept");

  first.reset();
  LockedFiles after(files, dir_.string());
  EXPECT_FALSE(after.UsedByAnotherCopy());
  auto out = after.OpenWrite("cylindrix.hsf");
  ASSERT_NE(out, nullptr);
  out->Write("new");
  EXPECT_TRUE(out->Commit());
  EXPECT_EQ(Slurp("cylindrix.hsf"), "new");
}

// The lock of a copy that dies without a word (SIGKILL) is given back by the
// system, so the next copy saves again.
TEST_F(FolderLockTest, TheLockEndsWithTheProcessThatHeldIt) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PosixFiles files(dir_.string());
    LockedFiles held(files, dir_.string());
    const char said = held.UsedByAnotherCopy() ? 'n' : 'y';
    (void)!write(ready[1], &said, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char said = 0;
  ASSERT_EQ(read(ready[0], &said, 1), 1);
  close(ready[0]);
  EXPECT_EQ(said, 'y');

  PosixFiles files(dir_.string());
  EXPECT_TRUE(LockedFiles(files, dir_.string()).UsedByAnotherCopy());
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(LockedFiles(files, dir_.string()).UsedByAnotherCopy());
}

// A folder that cannot be opened takes no lock and refuses nothing: the
// files below say for themselves what they can do.
TEST_F(FolderLockTest, AMissingFolderIsNotLockedAgainstAnyone) {
  const std::string missing = (dir_ / "gone").string();
  PosixFiles files(missing);
  LockedFiles one(files, missing), two(files, missing);
  EXPECT_FALSE(one.UsedByAnotherCopy());
  EXPECT_FALSE(two.UsedByAnotherCopy());
}

// The second copy of the game: the start-up notice names the other copy, the
// game plays on, and the first copy's file is never touched.
TEST_F(FolderLockTest, TheSecondCopyOfTheGameSaysWhyItWillNotSave) {
  PosixFiles files(dir_.string());
  LockedFiles first_files(files, dir_.string());
  HeadlessPlatform first;
  Program first_program(Platform{first.display, first.input, first.clock, *first.mixer, first_files,
                                 *first.net, first.console});
  LoadScoreFile(first_program);  // creates the file
  const std::string saved = Slurp("cylindrix.hsf");
  ASSERT_EQ(saved.size(), 3508u);

  LockedFiles second_files(files, dir_.string());
  HeadlessPlatform second;
  auto program = std::make_unique<Program>(Platform{second.display, second.input, second.clock, *second.mixer,
                                                    second_files, *second.net, second.console});
  Canvas notice;
  notice.Clear();
  notice.TextCentred("scores will not be saved: another copy is using cylindrix.hsf", 250);
  notice.TextCentred("playing on with the tables in memory...", 300);
  int notices = 0, frames = 0;
  second.display.on_present = [&](int frame, const Canvas& c) {
    frames = frame;
    bool same = true;
    for (int y = 0; same && y < Canvas::kHeight; ++y)
      for (int x = 0; same && x < Canvas::kWidth; ++x) same = c.Pixel(x, y) == notice.Pixel(x, y);
    notices += same;
    if (frame == 100) second.input.OnKey(Key::Escape, true);
  };
  EXPECT_EQ(RunProgram(*program), 0);
  EXPECT_GE(frames, 100);
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(EntryScore(program->tables.online[0]), 50000);  // the first copy's tables, read

  program->tables.online[0] = MakeScoreEntry("SECOND", "99999", '1');
  EXPECT_FALSE(SaveScoreFile(*program));
  EXPECT_EQ(Slurp("cylindrix.hsf"), saved);
}

}  // namespace
}  // namespace cylindrix
