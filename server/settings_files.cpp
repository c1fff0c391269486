// settings_files.cpp - finding and reading the settings files.
#include "server/settings_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/backup.h"
#include "server/store.h"

namespace cylindrix::server {

namespace {

// Its presence in the environment alone decides whether the package files are read.
constexpr char kDatabaseVariable[] = "CYLINDRIX_SERVER_DATABASE";

// lstat looks at the link itself, so a symbolic link counts as there even when its target is
// missing.
bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// Whether a server runs on the list `database` names, as far as can be
// seen from here: a SQLite file open in some process. PostgreSQL cannot
// tell.
Served ServedList(const std::string& database) {
  if (IsPostgresUri(database)) return Served::Unknown;
  int fd = open(database.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A missing file means no server can be using it; any other open failure, such as a permission
  // error, leaves the answer unknown.
  if (fd < 0) return errno == ENOENT ? Served::No : Served::Unknown;
  close(fd);
  return SqliteInUse(database) ? Served::Yes : Served::No;
}

// Applies `path`, noting it in `source`.
bool Apply(const std::string& path, Settings& settings, SettingsSource* source, std::string* error) {
  // Database is never empty once set: an empty one after the file says
  // the file did not name one.
  Settings read = settings;
  // Reading into a copy with Database cleared shows whether this file set one, and leaves
  // `settings` untouched when the file fails.
  read.database.clear();
  if (!ReadSettingsFile(path, read, error)) {
    *error = path + ": " + *error;
    return false;
  }
  source->files.push_back(path);
  if (read.database.empty()) {
    read.database = settings.database;
  } else {
    source->database_from = path;
  }
  settings = read;
  return true;
}

}  // namespace

bool ReadSettingsFile(const std::string& path, Settings& settings, std::string* error) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the S_ISREG check then refuses.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot read: ") + std::strerror(errno);
    return false;
  }
  struct stat info {};
  std::string text;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!ok) {
    *error = "not a regular file: name a settings file";
  } else {
    // Read up to one byte past the cap, to tell a file over it.
    char buffer[4096];
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = std::string("cannot read: ") + std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      // Checked after each append, so a file of exactly kMaxSettingsFile bytes is taken and one
      // byte more is refused.
      if (text.size() > kMaxSettingsFile) {
        *error = "over " + std::to_string(kMaxSettingsFile / 1024) + " KiB: not a settings file";
        ok = false;
        break;
      }
    }
  }
  close(fd);
  // The descriptor is closed on every path, and the text is applied only when the whole file was
  // read.
  return ok && ApplyConfigText(text, settings, error);
}

int FindSettings(const SettingsSearch& search, Settings& settings, SettingsSource* source, std::string* error) {
  // Each --config file is applied on top of the one before; the first failure stops with status 2.
  for (const std::string& path : search.configs) {
    if (!Apply(path, settings, source, error)) return 2;
  }
  bool database_in_environment = false;
  for (const std::string& entry : search.environment) {
    database_in_environment |= entry.starts_with(std::string(kDatabaseVariable) + "=");
  }
  // The package files are consulted only when neither --config nor the environment names the
  // settings.
  if (search.configs.empty() && !database_in_environment) {
    const std::string hint = " (run as root or as cylindrix-server, or name the settings with --config FILE)";
    const bool package = Exists(search.package_file), cluster = Exists(search.cluster_file);
    // Work on copies, so that returning 1 leaves `settings` and `source` as they were.
    Settings single = settings;
    SettingsSource single_source = *source;
    if (package && !Apply(search.package_file, single, &single_source, error)) {
      *error += hint;
      return 1;
    }
    if (cluster) {
      Settings many = single;
      SettingsSource many_source = single_source;
      if (!Apply(search.cluster_file, many, &many_source, error)) {
        *error += hint;
        return 1;
      }
      // Refused when both files exist, name different lists, and the single service's list is seen
      // in use or cannot be checked; with no package file, the cluster file is taken as it stands.
      if (package && many.database != single.database && ServedList(single.database) != Served::No) {
        *error = search.package_file + " and " + search.cluster_file +
                 " name different lists, and a server may run on either: name the settings with --config FILE";
        return 1;
      }
      single = many;
      single_source = many_source;
    }
    settings = single;
    *source = single_source;
  }
  // The environment's Database wins, so it is recorded as the source before the environment is
  // applied.
  if (database_in_environment) source->database_from = kDatabaseVariable;
  // The environment is applied last, over any file, and a bad value gives status 2.
  if (!ApplyEnvironment(search.environment, settings, error)) return 2;
  return 0;
}

}  // namespace cylindrix::server
