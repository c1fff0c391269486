// settings_files.h - where the server and the operator's commands find their
// settings, one way for both:
//
//   1. each `--config FILE` in turn; with none, and no
//      CYLINDRIX_SERVER_DATABASE in the environment, the package's files:
//      /etc/cylindrix-server.env (the single service's) and, when it is
//      there, /etc/cylindrix-server-cluster.env (the many servers' shared
//      settings, read after it, as their unit does);
//   2. then the CYLINDRIX_SERVER_* environment, which wins.
//
// When both package files are there and name different lists, the
// many servers' list is taken only when it is plain that the single
// service does not run on its own (its SQLite file is not open in any
// process); otherwise nothing is guessed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "server/settings.h"

namespace cylindrix::server {

inline constexpr char kPackageSettingsFile[] = "/etc/cylindrix-server.env";
inline constexpr char kClusterSettingsFile[] = "/etc/cylindrix-server-cluster.env";
// A settings file is a few hundred bytes; past this it is not one.
inline constexpr std::size_t kMaxSettingsFile = 64 * 1024;

// What the settings were read from.
struct SettingsSource {
  std::vector<std::string> files;  // the settings files read, in order
  // What named the Database: a file's path, "CYLINDRIX_SERVER_DATABASE",
  // or "" (the built-in default)
  std::string database_from;
};

// Where to look.
struct SettingsSearch {
  std::vector<std::string> configs;      // the --config files, in order
  std::vector<std::string> environment;  // "NAME=value" entries
  std::string package_file = kPackageSettingsFile;
  std::string cluster_file = kClusterSettingsFile;
};

// Applies one settings file. False with a message when it is not a regular
// file (a folder, a FIFO, a device), is over kMaxSettingsFile, cannot be
// read or has a bad line.
bool ReadSettingsFile(const std::string& path, Settings& settings, std::string* error);

// Finds and applies the settings as above. Returns 0, or the exit status
// with one line in `error`: 2 for a bad --config file or environment
// value, 1 when the package's files cannot be read or leave the list in
// doubt (the line names the files found).
int FindSettings(const SettingsSearch& search, Settings& settings, SettingsSource* source, std::string* error);

}  // namespace cylindrix::server
