/*
 * Checks the command-line parser against tables of argument lists: each row runs ParseCommandLine
 * and compares the chosen action and the window, folder, data-home, replay, whole-scale and marks
 * settings, or, for a usage error, only looks for a piece of the error text. Some rows pass a
 * default folder, so the same arguments are checked under both build defaults. The remaining tests
 * check that UsageText, VersionText and the banner name the options and the version, and how
 * DataHomeFolder picks a folder from a data path and a home path.
 */
#include "game/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.h"
#include "game/program.h"

namespace cylindrix {
namespace {

using Action = CommandLine::Action;

// One row of the main table; when action is Action::Usage only error_part is compared, and window,
// dir and data_home are not checked.
struct Case {
  std::vector<std::string_view> args;
  Action action;
  bool window;
  std::string dir;
  bool data_home;
  std::string error_part;  // a piece of the error line, for Action::Usage
};

TEST(CommandLine, TableOfCases) {
  // Order decides in these rows: "--window --help --bogus" gives Help with the window set, while
  // "--bogus --help" gives Usage. A lone trailing "--" is accepted, but an argument after it is
  // unexpected.
  const Case cases[] = {
      {{}, Action::Play, false, "", false, ""},
      {{"--window"}, Action::Play, true, "", false, ""},
      {{"--dir", "/tmp/x"}, Action::Play, false, "/tmp/x", false, ""},
      {{"--dir=/tmp/x"}, Action::Play, false, "/tmp/x", false, ""},
      {{"--dir", "-odd name"}, Action::Play, false, "-odd name", false, ""},
      {{"--window", "--dir", "d", "--"}, Action::Play, true, "d", false, ""},
      {{"--data-home", "--window"}, Action::Play, true, "", true, ""},
      {{"--help"}, Action::Help, false, "", false, ""},
      {{"-h"}, Action::Help, false, "", false, ""},
      {{"--window", "--help", "--bogus"}, Action::Help, true, "", false, ""},
      {{"--version"}, Action::Version, false, "", false, ""},
      {{"--bogus"}, Action::Usage, false, "", false, "unknown option '--bogus'"},
      {{"-w"}, Action::Usage, false, "", false, "unknown option '-w'"},
      {{"--Window"}, Action::Usage, false, "", false, "unknown option"},
      {{"--bogus", "--help"}, Action::Usage, false, "", false, "'--bogus'"},
      {{"scores"}, Action::Usage, false, "", false, "unexpected argument 'scores'"},
      {{"--", "x"}, Action::Usage, false, "", false, "unexpected argument 'x'"},
      {{"--dir"}, Action::Usage, false, "", false, "--dir needs a folder"},
      {{"--dir="}, Action::Usage, false, "", false, "--dir needs a folder"},
      {{"--dir", ""}, Action::Usage, false, "", false, "--dir needs a folder"},
      {{"--dir", "a", "--dir", "b"}, Action::Usage, false, "a", false, "twice"},
      {{"--dir", "a", "--data-home"}, Action::Usage, false, "a", true, "exclude each other"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets make empty and spaced arguments visible in the trace, for example [--dir][] for the
    // empty-folder row.
    for (auto a : c.args) shown += "[" + std::string(a) + "]";
    SCOPED_TRACE(shown);
    CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action);
    // A usage error skips the field checks, so these rows may leave their other fields at any
    // value.
    if (c.action == Action::Usage) {
      EXPECT_NE(line.error.find(c.error_part), std::string::npos) << line.error;
      continue;
    }
    // Any action other than Usage must come with an empty error line.
    EXPECT_TRUE(line.error.empty());
    EXPECT_EQ(line.window, c.window);
    EXPECT_EQ(line.dir, c.dir);
    EXPECT_EQ(line.data_home, c.data_home);
  }
}

TEST(CommandLine, ReplayNamesOneFile) {
  struct ReplayCase {
    std::vector<std::string_view> args;
    std::string replay;  // empty: a usage error
  };
  const ReplayCase cases[] = {
      {{"--replay", "top.cyr"}, "top.cyr"},
      {{"--window", "--replay=top.cyr"}, "top.cyr"},
      {{"--replay"}, ""},
      {{"--replay="}, ""},
      {{"--replay", "a", "--replay", "b"}, ""},
  };
  for (const ReplayCase& c : cases) {
    // The trace names the second argument when there is one, else the first: "top.cyr",
    // "--replay=" or "a".
    SCOPED_TRACE(c.args.size() > 1 ? std::string(c.args[1]) : std::string(c.args[0]));
    const CommandLine line = ParseCommandLine(c.args);
    if (c.replay.empty()) {
      EXPECT_EQ(line.action, Action::Usage);
      // Every failing replay row must be refused with an error that names --replay.
      EXPECT_NE(line.error.find("--replay"), std::string::npos) << line.error;
      continue;
    }
    EXPECT_EQ(line.action, Action::Play) << line.error;
    EXPECT_EQ(line.replay, c.replay);
  }
}

TEST(CommandLine, WholeScaleGoesWithAnyOtherOption) {
  const std::vector<std::string_view> with[] = {{"--whole-scale"}, {"--window", "--whole-scale", "--dir", "d"},
                                                {"--whole-scale", "--data-home"}};
  for (const auto& args : with) {
    CommandLine line = ParseCommandLine(args);
    EXPECT_EQ(line.action, Action::Play) << line.error;
    EXPECT_TRUE(line.whole_scale);
  }
  EXPECT_FALSE(ParseCommandLine({"--window"}).whole_scale);
  // --whole-scale takes no value: "--whole-scale=1" is a usage error, not ignored.
  EXPECT_EQ(ParseCommandLine({"--whole-scale=1"}).action, Action::Usage);
}

// The installed game keeps its scores in the data home unless --dir is
// given; the build in the source tree keeps the working folder.
TEST(CommandLine, MarksAndTheDefaultFolder) {
  // With the data-home default and no folder option, data_home comes out true; any --dir, even
  // ".", turns it off. A repeated --marks is accepted, unlike a repeated --dir.
  constexpr auto kWorking = DefaultFolder::Working, kDataHome = DefaultFolder::DataHome;
  struct Row {
    std::vector<std::string_view> args;
    DefaultFolder default_folder;
    Action action;
    std::string dir;
    bool data_home, marks;
  } rows[] = {
      {{}, kWorking, Action::Play, "", false, false},
      {{}, kDataHome, Action::Play, "", true, false},
      {{"--dir", "."}, kDataHome, Action::Play, ".", false, false},
      {{"--dir=/x", "--marks"}, kDataHome, Action::Play, "/x", false, true},
      {{"--data-home"}, kWorking, Action::Play, "", true, false},
      {{"--data-home"}, kDataHome, Action::Play, "", true, false},
      {{"--marks", "--window"}, kWorking, Action::Play, "", false, true},
      {{"--marks", "--marks"}, kDataHome, Action::Play, "", true, true},
      {{"--dir", "a", "--data-home"}, kDataHome, Action::Usage, "", false, false},
      {{"--mark"}, kWorking, Action::Usage, "", false, false},
  };
  for (const Row& row : rows) {
    std::string shown = row.default_folder == kDataHome ? "data home default:" : "working default:";
    for (auto a : row.args) shown += " [" + std::string(a) + "]";
    SCOPED_TRACE(shown);
    const CommandLine line = ParseCommandLine(row.args, row.default_folder);
    EXPECT_EQ(line.action, row.action);
    if (row.action == Action::Usage) continue;
    EXPECT_EQ(line.dir, row.dir);
    EXPECT_EQ(line.data_home, row.data_home);
    EXPECT_EQ(line.marks, row.marks);
  }
  // Each build's usage names its own default.
  EXPECT_NE(UsageText(kWorking).find("default: the current folder"), std::string::npos);
  // The data-home build's usage leaves out the current-folder default and says how to get it with
  // --dir . instead.
  EXPECT_EQ(UsageText(kDataHome).find("default: the current folder"), std::string::npos);
  EXPECT_NE(UsageText(kDataHome).find("--dir .': the current folder"), std::string::npos);
}

TEST(CommandLine, DataHomeFolderFollowsXdgRules) {
  // An absolute data path gets /cylindrix appended; a missing, empty or relative one falls back to
  // the home path plus .local/share/cylindrix.
  EXPECT_EQ(DataHomeFolder("/x/data", "/home/p"), "/x/data/cylindrix");
  EXPECT_EQ(DataHomeFolder(nullptr, "/home/p"), "/home/p/.local/share/cylindrix");
  EXPECT_EQ(DataHomeFolder("", "/home/p"), "/home/p/.local/share/cylindrix");
  EXPECT_EQ(DataHomeFolder("relative/data", "/home/p"), "/home/p/.local/share/cylindrix");
  // With no usable home path either, the result is empty rather than a relative folder.
  EXPECT_EQ(DataHomeFolder(nullptr, nullptr), "");
  EXPECT_EQ(DataHomeFolder("", "not/absolute"), "");
}

TEST(CommandLine, TextsNameEveryOptionAndTheBannerVersion) {
  std::string usage = UsageText();
  for (const char* option : {"--window", "--whole-scale", "--marks", "--dir DIR", "--data-home", "--help", "--version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  // The usage text must end with a newline.
  EXPECT_EQ(usage.back(), '\n');
  // rfind at position 0 checks that the version text starts with "cylindrix ", the version and a
  // newline.
  EXPECT_EQ(VersionText().rfind(std::string("cylindrix ") + settings::kVersion + "\n", 0), 0u);
  // The window title and splash name the same version as --version.
  EXPECT_NE(std::string(kBannerLine).find(std::string(" ") + settings::kVersion + " "), std::string::npos);
}

}  // namespace
}  // namespace cylindrix
