// command_line.h - the game's command-line options and where its files live.
//
//   cylindrix [--window] [--whole-scale] [--dir DIR | --data-home]
//   cylindrix --help | --version
//
// Parsing is pure (no output, no file system), so every case is a table row
// in a test; the caller prints the usage and makes the folder. No option
// changes the rules or the look of a frame.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cylindrix {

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
  std::string error;  // for Action::Usage: what was wrong, one line
};

// args: the arguments after the program name. "--dir=DIR" is accepted as
// well as "--dir DIR"; "--" ends the options (nothing may follow it).
CommandLine ParseCommandLine(const std::vector<std::string_view>& args);

// The folder for the player's scores: $XDG_DATA_HOME/cylindrix, or
// $HOME/.local/share/cylindrix when XDG_DATA_HOME is unset, empty or not an
// absolute path (as the XDG base directory rules say). Empty when neither
// variable gives an absolute path. Pass null for an unset variable.
std::string DataHomeFolder(const char* xdg_data_home, const char* home);

// The usage text, several lines, each ending in a newline.
std::string UsageText();

// "cylindrix 1.0" and a line about the build, newline-terminated.
std::string VersionText();

}  // namespace cylindrix
