// command_line.h - the game's command-line options and where its files live.
//
//   cylindrix [--window] [--whole-scale] [--marks] [--dir DIR | --data-home]
//   cylindrix [--window] [--whole-scale] [--marks] --replay FILE
//   cylindrix --help | --version
//
// Parsing is pure (no output, no file system), so every case is a table row
// in a test; the caller prints the usage and makes the folder. No option
// changes the rules; only --marks changes the look of a frame.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cylindrix {

// Where the scores are kept when neither --dir nor --data-home is given: an
// installed game keeps one table in the player's data folder, a build run
// from the source tree keeps its own in the folder it is started from.
enum class DefaultFolder { Working, DataHome };

struct CommandLine {
  enum class Action { Play, Help, Version, Usage };
  Action action = Action::Play;
  bool window = false;  // a window at the largest whole scale, not full screen
  // Full screen at the largest whole scale, not filling the screen's height.
  bool whole_scale = false;
  // Where cylindrix.hsf lives: the working directory when empty.
  std::string dir;
  // The player's data folder ($XDG_DATA_HOME/cylindrix), as the menu entry
  // asks for; the caller resolves it with DataHomeFolder and creates it.
  bool data_home = false;
  bool marks = false;  // colour-blind marks in the blocks (Settings::marks)
  // A replay to play back instead of the game; empty for none. The scores
  // are neither read nor written then.
  std::string replay;
  std::string error;  // for Action::Usage: what was wrong, one line
};

// args: the arguments after the program name. "--dir=DIR" is accepted as
// well as "--dir DIR"; "--" ends the options (nothing may follow it).
// "--dir ." names the working folder whatever the default.
CommandLine ParseCommandLine(const std::vector<std::string_view>& args,
                             DefaultFolder default_folder = DefaultFolder::Working);

// The folder for the player's scores: $XDG_DATA_HOME/cylindrix, or
// $HOME/.local/share/cylindrix when XDG_DATA_HOME is unset, empty or not an
// absolute path (as the XDG base directory rules say). Empty when neither
// variable gives an absolute path. Pass null for an unset variable.
std::string DataHomeFolder(const char* xdg_data_home, const char* home);

// The usage text, several lines, each ending in a newline; it names the
// default folder of this build.
std::string UsageText(DefaultFolder default_folder = DefaultFolder::Working);

// "cylindrix 1.0" and a line about the build, newline-terminated.
std::string VersionText();

}  // namespace cylindrix
