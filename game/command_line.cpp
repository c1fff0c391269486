/*
 * Turns the words after the program name into a CommandLine, works out the player's data folder
 * from two environment values, and builds the help and version texts. ParseCommandLine reads the
 * arguments left to right, stops at the first error, and prints nothing. DataHomeFolder and
 * UsageText are the other halves of the data-home choice: the first resolves the folder, the
 * second names the build's default in the help.
 */
#include "game/command_line.h"

#include "build_settings.h"

namespace cylindrix {

CommandLine ParseCommandLine(const std::vector<std::string_view>& args, DefaultFolder default_folder) {
  CommandLine line;
  // Returns a copy of line set to Usage with the message; fields parsed before the error stay set
  // in it.
  auto usage = [&](std::string error) {
    line.action = CommandLine::Action::Usage;
    line.error = std::move(error);
    return line;
  };
  bool dir_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      line.action = CommandLine::Action::Help;
      return line;  // whatever else is there, the reader asked for help
    }
    // --version only sets the action and parsing goes on, so a later bad argument still gives
    // Usage and a later --help still wins.
    if (arg == "--version") {
      line.action = CommandLine::Action::Version;
    } else if (arg == "--window") {
      line.window = true;
    } else if (arg == "--whole-scale") {
      line.whole_scale = true;
    } else if (arg == "--data-home") {
      line.data_home = true;
    } else if (arg == "--marks") {
      line.marks = true;
    } else if (arg == "--dir" || arg.starts_with("--dir=")) {
      std::string_view value;
      if (arg == "--dir") {
        if (i + 1 == args.size()) return usage("option --dir needs a folder");
        // The next argument is taken whatever it looks like: "--dir --window" names a folder
        // called "--window".
        value = args[++i];
      } else {
        // Six characters skip "--dir=", so a bare "--dir=" leaves an empty value and fails below.
        value = arg.substr(6);
      }
      if (value.empty()) return usage("option --dir needs a folder");
      if (dir_given) return usage("option --dir given twice");
      dir_given = true;
      line.dir = std::string(value);
    } else if (arg == "--replay" || arg.starts_with("--replay=")) {
      std::string_view value;
      if (arg == "--replay") {
        if (i + 1 == args.size()) return usage("option --replay needs a file");
        value = args[++i];
      } else {
        value = arg.substr(9);
      }
      if (value.empty()) return usage("option --replay needs a file");
      // An empty replay string can stand for "not given yet" because an empty value was rejected
      // on the line before.
      if (!line.replay.empty()) return usage("option --replay given twice");
      line.replay = std::string(value);
    } else if (arg == "--") {
      // "--" is accepted only as the last argument: "-- x" reports 'x' as unexpected.
      if (i + 1 < args.size()) return usage("unexpected argument '" + std::string(args[i + 1]) + "'");
    } else if (arg.starts_with("-")) {
      return usage("unknown option '" + std::string(arg) + "'");
    } else {
      return usage("unexpected argument '" + std::string(arg) + "'");
    }
  }
  // Checked after the loop, so the order of --dir and --data-home does not matter.
  if (dir_given && line.data_home) return usage("options --dir and --data-home exclude each other");
  // A data-home default applies only without --dir, which is how "--dir ." keeps the working
  // folder.
  if (!dir_given && default_folder == DefaultFolder::DataHome) line.data_home = true;
  return line;
}

std::string DataHomeFolder(const char* xdg_data_home, const char* home) {
  // A relative XDG_DATA_HOME is ignored and falls through to HOME: "/d" gives "/d/cylindrix", "d"
  // does not.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') return std::string(xdg_data_home) + "/cylindrix";
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/cylindrix";
  return "";
}

std::string UsageText(DefaultFolder default_folder) {
  const bool data_home = default_folder == DefaultFolder::DataHome;
  // Only the ends of the --dir and --data-home entries change with the default, so the text names
  // the default folder once.
  return std::string(
             "Usage: cylindrix [--window] [--whole-scale] [--marks] [--dir DIR | --data-home]\n"
             "       cylindrix [--window] [--whole-scale] [--marks] --replay FILE\n"
             "       cylindrix --help | --version\n"
             "A block-clearing puzzle on a cylinder: click groups of two or more\n"
             "same-coloured blocks before the stack reaches the top.\n"
             "\n"
             "  --window     play in a window at the largest whole scale that fits\n"
             "               the desktop, instead of full screen\n"
             "  --whole-scale\n"
             "               full screen at the largest whole scale (each game\n"
             "               pixel a square), not filling the screen's height\n"
             "  --marks      draw a small shape in each block, one per colour, for\n"
             "               telling the colours apart without colour\n"
             "  --dir DIR    keep the high scores (cylindrix.hsf) in DIR, which must\n") +
         (data_home ? "               exist ('--dir .': the current folder)\n"
                    : "               exist; default: the current folder\n") +
         "  --data-home  keep them in $XDG_DATA_HOME/cylindrix\n"
         "               (~/.local/share/cylindrix), created when missing" +
         (data_home ? "; the\n               default\n" : "\n") +
         "  --replay FILE\n"
         "               play the game recorded in FILE back at its own pace;\n"
         "               a key or a click on its last frame exits\n"
         "  --help       show this text and exit\n"
         "  --version    show the version and exit\n";
}

std::string VersionText() {
  return std::string("cylindrix ") + settings::kVersion + "\nscore server: " + settings::kScoreServerHost + "\n";
}

}  // namespace cylindrix
