// main.cpp - the program on the real machine: the command line, an SDL
// window, input and clock, files in the chosen folder. Built twice: the
// installed game (CYLINDRIX_SCORES_IN_DATA_HOME defined) keeps its scores in
// the player's data folder unless told otherwise, the build in the source
// tree in the folder it is started from.
#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "game/command_line.h"
#include "game/program.h"
#include "game/replay.h"
#include "platform/input.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_folder_lock.h"
#include "platform/posix/posix_net.h"
#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_platform.h"

namespace {

#ifdef CYLINDRIX_SCORES_IN_DATA_HOME
constexpr auto kDefaultFolder = cylindrix::DefaultFolder::DataHome;
#else
constexpr auto kDefaultFolder = cylindrix::DefaultFolder::Working;
#endif

// The folder the score file lives in, checked (and for --data-home created);
// false after saying on stderr why it cannot be used.
bool ScoreFolder(const cylindrix::CommandLine& line, std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (line.data_home) {
    folder = cylindrix::DataHomeFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    if (folder.empty()) {
      std::cerr << "cylindrix: neither XDG_DATA_HOME nor HOME names an absolute folder\n";
      return false;
    }
    fs::create_directories(folder, error);
  } else {
    folder = line.dir;
    if (folder.empty()) return true;  // the working directory
  }
  if (error || !fs::is_directory(folder, error)) {
    std::cerr << "cylindrix: " << folder << ": "
              << (error ? error.message() : std::string("not a folder")) << "\n";
    return false;
  }
  return true;
}

// The replay named on the command line, decoded; false after saying on
// stderr why it cannot be played.
bool ReadReplay(const std::string& path, cylindrix::Replay& replay) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cylindrix: " << path << ": cannot open\n";
    return false;
  }
  std::vector<uint8_t> bytes;
  char c;
  while (bytes.size() <= cylindrix::kReplayMaxBytes && in.get(c)) bytes.push_back(static_cast<uint8_t>(c));
  std::string reason;
  if (!cylindrix::DecodeReplay(bytes, replay, reason)) {
    std::cerr << "cylindrix: " << path << ": not a replay this build can play: " << reason << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace cylindrix;
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CommandLine line = ParseCommandLine(args, kDefaultFolder);
  switch (line.action) {
    case CommandLine::Action::Help:
      std::cout << UsageText(kDefaultFolder);
      return 0;
    case CommandLine::Action::Version:
      std::cout << VersionText();
      return 0;
    case CommandLine::Action::Usage:
      std::cerr << "cylindrix: " << line.error << "\n" << UsageText(kDefaultFolder);
      return 2;
    case CommandLine::Action::Play:
      break;
  }
  auto replay = std::make_unique<Replay>();
  if (!line.replay.empty() && !ReadReplay(line.replay, *replay)) return 1;
  std::string folder;
  if (!ScoreFolder(line, folder)) return 1;

  int status = 0;
  {
    StdConsole console;
    Input input;
    SdlDisplay display(input, console, SdlDisplayOptions{.windowed = line.window, .whole_scale = line.whole_scale});
    SdlClock clock(display);
    PosixFiles folder_files(folder);
    LockedFiles files(folder_files, folder);  // one copy of the game writes a folder's scores
    SdlAudio mixer(console);  // silent, but still timing clips, when no device opens
    PosixNet net;
    auto program = std::make_unique<Program>(
        Platform{display, input, clock, mixer, files, net, console});
    program->settings.marks = line.marks;
    status = line.replay.empty() ? RunProgram(*program) : RunReplay(*program, *replay);
  }
  SDL_Quit();  // gives the desktop its display mode back
  return status;
}
