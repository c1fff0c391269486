// Loading and saving the score file, on in-memory files and the headless clock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "game/program.h"
#include "platform/headless/headless.h"
#include "platform/input.h"
#include "platform/posix/posix_files.h"
#include "scores/score_file.h"
#include "as_unprivileged.h"

namespace cylindrix {
namespace {

class ScoreFileTest : public ::testing::Test {
 public:
  HeadlessPlatform hp;
  MemoryFiles& files = static_cast<MemoryFiles&>(*hp.files);
  std::unique_ptr<Program> program = std::make_unique<Program>(hp.Lend());

  std::string& File() { return files.files[kScoreFileName]; }
  bool HasFile() const { return files.files.count(kScoreFileName) > 0; }

  static std::string Tail(const std::string& bytes) { return bytes.substr(bytes.size() - 8); }

  // Replaces entry `index` of the file (0-99 online, 100-124 local) by one
  // with the given plain text, scrambled.
  void PutPlain(int index, const std::string& plain) {
    File().replace(static_cast<size_t>(index) * kEntryLength, kEntryLength, ScoreCipher(plain));
  }
  std::string PlainAt(int index) {
    return ScoreCipher(File().substr(static_cast<size_t>(index) * kEntryLength, kEntryLength));
  }
};

void ExpectTables(const ScoreTables& t, int online_step) {
  for (int j = 0; j < kOnlineEntries; ++j) {
    EXPECT_EQ(EntryScore(t.online[j]), online_step * (100 - j)) << j;
    EXPECT_EQ(EntryName(t.online[j]), "....................");
    EXPECT_EQ(EntryFlag(t.online[j]), '0');
  }
  for (int j = 0; j < kLocalEntries; ++j) {
    EXPECT_EQ(EntryScore(t.local[j]), 1000 * (25 - j)) << j;
    EXPECT_EQ(EntryName(t.local[j]), "....................");
    EXPECT_EQ(EntryFlag(t.local[j]), '0');
  }
}

TEST_F(ScoreFileTest, MissingFileIsCreatedWithTheCreationDefaults) {
  LoadScoreFile(*program);
  EXPECT_EQ(hp.console.out, std::vector<std::string>{"no score file - let's make one!"});
  ASSERT_TRUE(HasFile());
  ASSERT_EQ(File().size(), 3508u);
  EXPECT_EQ(Tail(File()), std::string("\xD0\x7C\x2B\x00\x00\x00\x00\x00", 8));
  EXPECT_EQ(PlainAt(0), "....................00500000");
  EXPECT_EQ(PlainAt(99), "....................00005000");
  EXPECT_EQ(PlainAt(100), "....................00250000");
  EXPECT_EQ(PlainAt(124), "....................00010000");
  ExpectTables(program->tables, 500);
  EXPECT_EQ(ScoreFileBytes(program->tables), File());
  EXPECT_EQ(hp.display.frames, 0);

  // The next start reads it back unchanged and says nothing.
  auto again = std::make_unique<Program>(hp.Lend());
  hp.console.out.clear();
  LoadScoreFile(*again);
  EXPECT_TRUE(hp.console.out.empty());
  EXPECT_EQ(ScoreFileBytes(again->tables), File());
}

TEST_F(ScoreFileTest, ChangedScoreResetsTablesWithANotice) {
  File() = ScoreFileBytes(CreationDefaults());
  PutPlain(5, "....................00485000");  // was 47500

  std::vector<uint32_t> presented_at;
  int lit_line1 = 0, lit_line2 = 0, lit_elsewhere = 0;
  hp.display.on_present = [&](int, const Canvas& c) {
    presented_at.push_back(hp.clock.Millis());
    for (int y = 0; y < Canvas::kHeight; ++y)
      for (int x = 0; x < Canvas::kWidth; ++x) {
        if (c.Pixel(x, y) == 0) continue;
        bool in_x = x >= 160 && x < 480;
        if (in_x && y >= 250 && y < 266) ++lit_line1;
        else if (in_x && y >= 300 && y < 316) ++lit_line2;
        else ++lit_elsewhere;
      }
  };
  LoadScoreFile(*program);

  EXPECT_EQ(hp.console.out, std::vector<std::string>{"2851000 <> 2850000"});
  ASSERT_EQ(presented_at.size(), 1u);
  EXPECT_GT(lit_line1, 0);
  EXPECT_GT(lit_line2, 0);
  EXPECT_EQ(lit_elsewhere, 0);
  EXPECT_EQ(hp.clock.Millis() - presented_at[0], 3000u);
  ExpectTables(program->tables, 1000);
  ASSERT_EQ(File().size(), 3508u);
  EXPECT_EQ(Tail(File()), std::string("\x18\x04\x52\x00\x00\x00\x00\x00", 8));
  EXPECT_EQ(ScoreFileBytes(program->tables), File());
}

TEST_F(ScoreFileTest, ChangesTheChecksumDoesNotCoverAreAccepted) {
  const std::string original = ScoreFileBytes(CreationDefaults());
  struct Case {
    const char* what;
    void (*change)(ScoreFileTest&);
  };
  const Case cases[] = {
      {"name bytes", [](ScoreFileTest& t) { t.PutPlain(3, "CHEATER.............00485000"); }},
      {"flag", [](ScoreFileTest& t) { t.PutPlain(110, "....................00150001"); }},
      {"two scores exchanged",
       [](ScoreFileTest& t) {
         t.PutPlain(0, "....................00005000");
         t.PutPlain(99, "....................00500000");
       }},
      {"raw byte in a name", [](ScoreFileTest& t) { t.File()[100 * 28 + 4] ^= 0x5A; }},
      {"high half of the checksum", [](ScoreFileTest& t) { t.File()[3506] = '\x7F'; }},
  };
  for (const Case& c : cases) {
    File() = original;
    c.change(*this);
    const std::string changed = File();
    auto fresh = std::make_unique<Program>(hp.Lend());
    hp.console.out.clear();
    LoadScoreFile(*fresh);
    EXPECT_TRUE(hp.console.out.empty()) << c.what;
    EXPECT_EQ(File(), changed) << c.what;
    EXPECT_EQ(ScoreFileBytes(fresh->tables).substr(0, 3500), changed.substr(0, 3500)) << c.what;
  }
  EXPECT_EQ(hp.display.frames, 0);
}

TEST_F(ScoreFileTest, ShortAndOverlongFilesReadAsZerosAndAreCut) {
  // Every missing byte reads as 0, and then the checksum decides as usual.
  const std::string valid = ScoreFileBytes(CreationDefaults());
  const std::string cases[] = {std::string(), valid.substr(0, 1000), valid.substr(0, 3500)};
  for (const std::string& content : cases) {
    File() = content;
    std::string padded = content + std::string(3508 - content.size(), '\0');
    ScoreTables zeros;
    for (int j = 0; j < 125; ++j) {
      ScoreEntry& e = j < 100 ? zeros.online[j] : zeros.local[j - 100];
      std::copy_n(padded.begin() + j * 28, 28, e.scrambled.begin());
    }
    const bool accepted = ScoreChecksum(zeros) == 0;
    auto fresh = std::make_unique<Program>(hp.Lend());
    hp.console.out.clear();
    LoadScoreFile(*fresh);
    if (accepted) {
      EXPECT_TRUE(hp.console.out.empty());
      EXPECT_EQ(fresh->tables.online, zeros.online);
      EXPECT_EQ(fresh->tables.local, zeros.local);
    } else {
      EXPECT_EQ(hp.console.out, std::vector<std::string>{std::to_string(ScoreChecksum(zeros)) + " <> 0"});
      ExpectTables(fresh->tables, 1000);
    }
    EXPECT_EQ(File().size(), accepted ? content.size() : 3508u);
  }

  // Bytes after the first 3,508 are ignored, and the next save drops them.
  File() = valid + "trailing junk";
  auto fresh = std::make_unique<Program>(hp.Lend());
  hp.console.out.clear();
  LoadScoreFile(*fresh);
  EXPECT_TRUE(hp.console.out.empty());
  EXPECT_TRUE(SaveScoreFile(*fresh));
  EXPECT_EQ(File(), valid);
}

TEST_F(ScoreFileTest, FailedWritesKeepTheOldFileAndTheTablesInMemory) {
  const std::string cannot = "cannot write the score file cylindrix.hsf - the high scores are kept in memory only";
  files.fail_writes = true;

  // Creation: the game starts with the defaults all the same.
  LoadScoreFile(*program);
  EXPECT_EQ(hp.console.out, (std::vector<std::string>{"no score file - let's make one!", cannot}));
  EXPECT_FALSE(HasFile());
  ExpectTables(program->tables, 500);

  // A save over an existing file leaves it as it was.
  files.fail_writes = false;
  ASSERT_TRUE(SaveScoreFile(*program));
  const std::string saved = File();
  program->tables.online[0] = MakeScoreEntry("NEW", 99999, '1');
  files.fail_writes = true;
  hp.console.out.clear();
  EXPECT_FALSE(SaveScoreFile(*program));
  EXPECT_EQ(hp.console.out, std::vector<std::string>{cannot});
  EXPECT_EQ(File(), saved);
  EXPECT_EQ(EntryName(program->tables.online[0]), "NEW.................");

  // Reset: the rejected file cannot be replaced, but the tables are reset
  // once and loading finishes.
  PutPlain(7, "....................00000010");
  const std::string tampered = File();
  auto fresh = std::make_unique<Program>(hp.Lend());
  hp.console.out.clear();
  LoadScoreFile(*fresh);
  ASSERT_EQ(hp.console.out.size(), 2u);
  EXPECT_EQ(hp.console.out[1], cannot);
  EXPECT_EQ(File(), tampered);
  ExpectTables(fresh->tables, 1000);
}

// The screen of a start-up notice: two lines in white on black.
std::unique_ptr<Canvas> NoticeScreen(const std::string& first, const std::string& second) {
  auto c = std::make_unique<Canvas>();
  c->Clear();
  c->TextCentred(first, 250);
  c->TextCentred(second, 300);
  return c;
}

bool SameScreen(const Canvas& a, const Canvas& b) {
  for (int y = 0; y < Canvas::kHeight; ++y)
    for (int x = 0; x < Canvas::kWidth; ++x)
      if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
  return true;
}

TEST_F(ScoreFileTest, AFileThatCannotBeWrittenIsToldOnScreenAtStartUp) {
  const auto unsaved = NoticeScreen("scores will not be saved: cannot write cylindrix.hsf",
                                    "playing on with the tables in memory...");
  const auto tamper = NoticeScreen("high scores file tampering detected!", "resetting tables to default values...");
  enum class Start { Valid, Missing, Tampered };
  struct Case {
    const char* what;
    Start file;
    bool read_only, fail_writes;
    std::vector<const Canvas*> notices;
  } cases[] = {
      {"valid file, writable", Start::Valid, false, false, {}},
      {"valid file, folder read-only", Start::Valid, true, false, {unsaved.get()}},
      {"missing file, folder read-only", Start::Missing, true, false, {unsaved.get()}},
      {"missing file, the save fails", Start::Missing, false, true, {unsaved.get()}},
      {"tampered file, folder read-only", Start::Tampered, true, false, {tamper.get(), unsaved.get()}},
      {"tampered file, writable", Start::Tampered, false, false, {tamper.get()}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    files.files.clear();
    if (k.file != Start::Missing) File() = ScoreFileBytes(CreationDefaults());
    if (k.file == Start::Tampered) PutPlain(5, "....................00485000");
    const std::string before = HasFile() ? File() : "";
    files.read_only = k.read_only;
    files.fail_writes = k.fail_writes;
    std::vector<std::unique_ptr<Canvas>> shown;
    std::vector<uint32_t> shown_at;
    hp.display.on_present = [&](int, const Canvas& c) {
      shown.push_back(std::make_unique<Canvas>(c));
      shown_at.push_back(hp.clock.Millis());
    };
    const uint32_t start = hp.clock.Millis();
    auto fresh = std::make_unique<Program>(hp.Lend());
    LoadScoreFile(*fresh);

    ASSERT_EQ(shown.size(), k.notices.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_TRUE(SameScreen(*shown[i], *k.notices[i])) << "notice " << i;
      const uint32_t until = i + 1 < shown.size() ? shown_at[i + 1] : hp.clock.Millis();
      EXPECT_EQ(until - shown_at[i], 3000u) << "notice " << i;
    }
    if (shown.empty()) {
      EXPECT_EQ(hp.clock.Millis(), start);
    }
    // The tables are what they would be with a writable folder.
    ExpectTables(fresh->tables, k.file == Start::Tampered ? 1000 : 500);
    if (k.read_only || k.fail_writes) {
      EXPECT_EQ(HasFile() ? File() : "", before);
    }
  }
}

// Once per run: the scores that a failed save later keeps in memory are not
// announced again, and the title follows the notice as usual.
TEST_F(ScoreFileTest, TheNoticeIsShownOncePerRun) {
  files.read_only = true;
  const auto unsaved = NoticeScreen("scores will not be saved: cannot write cylindrix.hsf",
                                    "playing on with the tables in memory...");
  int notices = 0, frames = 0;
  hp.display.on_present = [&](int frame, const Canvas& c) {
    frames = frame;
    notices += SameScreen(c, *unsaved);
    if (frame == 100) hp.input.OnKey(Key::Escape, true);
  };
  EXPECT_EQ(RunProgram(*program), 0);
  EXPECT_GE(frames, 100);
  EXPECT_EQ(notices, 1);
}

// In-memory files whose reads fail once they reach past the first `good`
// bytes of a file, as a disk error part-way through would.
class FailingReadFiles : public MemoryFiles {
 public:
  explicit FailingReadFiles(size_t good) : good_(good) {}
  std::unique_ptr<FileReader> OpenRead(const std::string& name) override {
    auto it = files.find(name);
    if (it == files.end()) return nullptr;
    return std::make_unique<Reader>(it->second.substr(0, good_));
  }

 private:
  class Reader : public FileReader {
   public:
    explicit Reader(std::string bytes) : bytes_(std::move(bytes)) {}
    std::string Read(size_t n) override {
      std::string out(n, '\0');
      for (size_t i = 0; i < n; ++i, ++pos_) {
        if (pos_ >= bytes_.size()) {
          failed_ = true;
          break;
        }
        out[i] = bytes_[pos_];
      }
      return out;
    }
    bool Failed() const override { return failed_; }

   private:
    std::string bytes_;
    size_t pos_ = 0;
    bool failed_ = false;
  };
  size_t good_;
};

// A file that opens but fails to read, at its start, part-way through the
// entries or at the checksum, is no file at all: whatever was read (zeros
// where the read failed) must not pass for tables, nor be rejected as
// tampered with. Loading takes the missing-file path.
TEST(ScoreFileReadError, AReadThatFailsPartWayTakesTheMissingFilePath) {
  for (size_t good : {size_t{0}, size_t{50 * kEntryLength + 5}, size_t{3500}}) {
    SCOPED_TRACE(good);
    HeadlessPlatform hp;
    auto files = std::make_unique<FailingReadFiles>(good);
    files->files[kScoreFileName] = ScoreFileBytes(CreationDefaults());
    hp.files = std::move(files);
    EXPECT_EQ(ReadScoreFile(*hp.files).found, ScoreFileRead::Found::Missing);

    auto program = std::make_unique<Program>(hp.Lend());
    LoadScoreFile(*program);
    EXPECT_EQ(hp.console.out, std::vector<std::string>{"no score file - let's make one!"});
    ExpectTables(program->tables, 500);
    EXPECT_EQ(hp.display.frames, 0) << "no notice";
  }
}

// Whatever stands at the file's name and is not a plain readable file is
// treated like a missing file: the creation line and the creation defaults,
// never its "contents". Where the save cannot write it either (a folder, a
// pipe nobody reads), the save's failure line follows and the name keeps
// what stood there.
TEST(ScoreFileOnDisk, NamesThatAreNoPlainFileTakeTheCreationPath) {
  namespace fs = std::filesystem;
  const std::string created = "no score file - let's make one!";
  const std::string cannot = "cannot write the score file cylindrix.hsf - the high scores are kept in memory only";
  struct Case {
    const char* what;
    void (*make)(const fs::path& dir);
    bool saved;  // the creation save wrote a plain file there
  } cases[] = {
      {"a folder", [](const fs::path& d) { fs::create_directories(d / kScoreFileName / "inside"); }, false},
      {"an empty folder", [](const fs::path& d) { fs::create_directory(d / kScoreFileName); }, false},
      {"a pipe", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / kScoreFileName).c_str(), 0600), 0); }, false},
      {"a link to a folder",
       [](const fs::path& d) {
         fs::create_directory(d / "elsewhere");
         fs::create_symlink("elsewhere", d / kScoreFileName);
       },
       false},
      {"a link to nothing", [](const fs::path& d) { fs::create_symlink("real.hsf", d / kScoreFileName); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string pattern = (fs::temp_directory_path() / "cylindrix-hsf-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    c.make(dir);
    const fs::file_type before = fs::symlink_status(dir / kScoreFileName).type();
    HeadlessPlatform hp;
    hp.files = std::make_unique<PosixFiles>(dir.string());
    auto program = std::make_unique<Program>(hp.Lend());

    LoadScoreFile(*program);

    std::vector<std::string> want = {created};
    if (!c.saved) want.push_back(cannot);
    EXPECT_EQ(hp.console.out, want);
    ExpectTables(program->tables, 500);
    if (!c.saved) {
      EXPECT_EQ(fs::symlink_status(dir / kScoreFileName).type(), before);
    } else {
      std::ifstream in(dir / kScoreFileName, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(bytes, ScoreFileBytes(CreationDefaults()));
    }
    fs::remove_all(dir);
  }
}

// Two files in a folder the player may write, loaded and saved as the
// player: one that may be written but not read takes the creation path and
// is rewritten with the creation defaults; a rejected one whose own mode is
// read-only is deleted and made anew, so the next start finds it valid.
TEST(ScoreFileOnDisk, AFileThePlayerCanReplaceIsMadeAnew) {
  namespace fs = std::filesystem;
  const std::string created = "no score file - let's make one!";
  // One score changed on disk, the checksum left as it was.
  std::string tampered = ScoreFileBytes(CreationDefaults());
  const ScoreEntry changed = MakeScoreEntry("", 23000, '0');  // 22000 before
  tampered.replace((kOnlineEntries + 3) * kEntryLength, kEntryLength, changed.scrambled.data(), kEntryLength);
  struct Case {
    const char* what;
    std::string bytes;
    int mode;
    std::vector<std::string> lines;  // on the first start
    int online_step;                 // of the tables it starts with
    std::string after;               // the file's bytes afterwards
  } cases[] = {
      {"writable, not readable", ScoreFileBytes(CreationDefaults()), 0200, {created}, 500,
       ScoreFileBytes(CreationDefaults())},
      {"tampered, read-only", tampered, 0444, {"2851000 <> 2850000"}, 1000,
       ScoreFileBytes(ResetDefaults())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string pattern = (fs::temp_directory_path() / "cylindrix-hsf-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    std::ofstream(dir / kScoreFileName, std::ios::binary) << c.bytes;
    ASSERT_EQ(::chmod((dir / kScoreFileName).c_str(), static_cast<mode_t>(c.mode)), 0);
    GiveAway(dir);
    GiveAway(dir / kScoreFileName);
    const int failed_step = AsUnprivileged([&] {
      HeadlessPlatform hp;
      hp.files = std::make_unique<PosixFiles>(dir.string());
      auto program = std::make_unique<Program>(hp.Lend());
      LoadScoreFile(*program);
      if (hp.console.out != c.lines) return 1;
      if (EntryScore(program->tables.online[0]) != 100 * c.online_step) return 2;
      // A later save after a game reaches the file.
      if (!SaveScoreFile(*program)) return 3;
      if (c.mode == 0444) {
        // The next start: the new file passes, and nothing is told.
        HeadlessPlatform next;
        next.files = std::make_unique<PosixFiles>(dir.string());
        auto again = std::make_unique<Program>(next.Lend());
        LoadScoreFile(*again);
        if (!next.console.out.empty()) return 4;
      }
      return 0;
    });
    EXPECT_EQ(failed_step, 0);
    fs::permissions(dir / kScoreFileName, fs::perms(0644));
    std::ifstream in(dir / kScoreFileName, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == c.after)
        << "the file does not hold the defaults it should";
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace cylindrix
