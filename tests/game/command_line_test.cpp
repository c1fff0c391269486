#include "game/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_settings.h"
#include "game/program.h"

namespace cylindrix {
namespace {

using Action = CommandLine::Action;

struct Case {
  std::vector<std::string_view> args;
  Action action;
  bool window;
  std::string dir;
  bool data_home;
  std::string error_part;  // a piece of the error line, for Action::Usage
};

TEST(CommandLine, TableOfCases) {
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
    for (auto a : c.args) shown += "[" + std::string(a) + "]";
    SCOPED_TRACE(shown);
    CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, c.action);
    if (c.action == Action::Usage) {
      EXPECT_NE(line.error.find(c.error_part), std::string::npos) << line.error;
      continue;
    }
    EXPECT_TRUE(line.error.empty());
    EXPECT_EQ(line.window, c.window);
    EXPECT_EQ(line.dir, c.dir);
    EXPECT_EQ(line.data_home, c.data_home);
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
  EXPECT_EQ(ParseCommandLine({"--whole-scale=1"}).action, Action::Usage);
}

TEST(CommandLine, DataHomeFolderFollowsXdgRules) {
  EXPECT_EQ(DataHomeFolder("/x/data", "/home/p"), "/x/data/cylindrix");
  EXPECT_EQ(DataHomeFolder(nullptr, "/home/p"), "/home/p/.local/share/cylindrix");
  EXPECT_EQ(DataHomeFolder("", "/home/p"), "/home/p/.local/share/cylindrix");
  EXPECT_EQ(DataHomeFolder("relative/data", "/home/p"), "/home/p/.local/share/cylindrix");
  EXPECT_EQ(DataHomeFolder(nullptr, nullptr), "");
  EXPECT_EQ(DataHomeFolder("", "not/absolute"), "");
}

TEST(CommandLine, TextsNameEveryOptionAndTheBannerVersion) {
  std::string usage = UsageText();
  for (const char* option : {"--window", "--whole-scale", "--dir DIR", "--data-home", "--help", "--version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(usage.back(), '\n');
  EXPECT_EQ(VersionText().rfind(std::string("cylindrix ") + settings::kVersion + "\n", 0), 0u);
  // The window title and splash name the same version as --version.
  EXPECT_NE(std::string(kBannerLine).find(std::string(" ") + settings::kVersion + " "), std::string::npos);
}

}  // namespace
}  // namespace cylindrix
