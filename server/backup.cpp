// backup.cpp - online backup and restore of a SQLite score list.
#include "server/backup.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "server/store.h"

namespace cylindrix::server {

namespace {

// One connection, closed when it goes out of scope.
struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close(db); }
  bool Open(const std::string& path, int flags, std::string* error) {
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      return true;
    }
    *error = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    return false;
  }
  // The first column of the first row of `sql`, as text ("" when none).
  bool Text(const char* sql, std::string* out, std::string* error) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
      *error = sqlite3_errmsg(db);
      return false;
    }
    int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      *out = text ? reinterpret_cast<const char*>(text) : "";
    } else {
      out->clear();
    }
    bool ok = step == SQLITE_ROW || step == SQLITE_DONE;
    if (!ok) *error = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    return ok;
  }
};

// Copies every page of `from` into `to` in one step, so the copy is one
// snapshot; a lock held elsewhere is waited out a while.
bool CopyDatabase(Connection& from, Connection& to, std::string* error) {
  sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main");
  if (!backup) {
    *error = sqlite3_errmsg(to.db);
    return false;
  }
  int step = SQLITE_OK;
  for (int attempt = 0; attempt < 100; ++attempt) {
    step = sqlite3_backup_step(backup, -1);
    if (step != SQLITE_BUSY && step != SQLITE_LOCKED) break;
    sqlite3_sleep(100);
  }
  sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) {
    *error = std::string("cannot copy: ") + sqlite3_errstr(step);
    return false;
  }
  return true;
}

// A new empty file at `path` for a copy, mode 600; false when it cannot be
// made (or is there already: a copy in progress, or left by one that died).
bool CreateAside(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot create " + path + ": " + std::strerror(errno) +
             (errno == EEXIST ? " (left by a copy that did not finish? remove it)" : "");
    return false;
  }
  close(fd);
  return true;
}

// Whether some process holds a lock on the database: every connection to a
// WAL database holds a shared lock on its lock bytes while it is open.
bool InUse(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0x40000000;  // SQLite's lock bytes: pending, reserved, then the shared range
  probe.l_len = 512;
  bool used = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return used;
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string UserName(uid_t uid) {
  const passwd* user = getpwuid(uid);
  return user ? user->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry ? entry->gr_name : std::to_string(gid);
}

// `path` as a regular file (links followed): a FIFO or a device would
// block or never end when read.
bool RegularFile(const std::string& path, struct stat* info, std::string* error) {
  if (stat(path.c_str(), info) != 0) {
    *error = "cannot reach " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info->st_mode)) {
    *error = path + " is not a regular file";
    return false;
  }
  return true;
}

// Whether `file` is the database at `database` or one of the files SQLite
// keeps beside it, by name or as another name (a link) for the same file.
bool PartOfDatabase(const std::string& file, const std::string& database) {
  std::error_code file_error, database_error;
  const std::string name = std::filesystem::weakly_canonical(file, file_error).string();
  const std::string base = std::filesystem::weakly_canonical(database, database_error).string();
  struct stat target {};
  const bool exists = stat(file.c_str(), &target) == 0;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (!file_error && !database_error && name == base + suffix) return true;
    struct stat part {};
    if (exists && stat((database + suffix).c_str(), &part) == 0 && part.st_dev == target.st_dev &&
        part.st_ino == target.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsScoreDatabase(const std::string& path, std::string* error) {
  struct stat info {};
  if (!RegularFile(path, &info, error)) return false;
  Connection connection;
  std::string tables;
  if (info.st_size == 0 || !connection.Open(path, SQLITE_OPEN_READONLY, error) ||
      !connection.Text("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'scores'", &tables,
                       error) ||
      tables != "1") {
    *error = path + " is not a score database";
    return false;
  }
  return true;
}

bool SqliteInUse(const std::string& path) { return InUse(path); }

bool BackupSqlite(const std::string& database, const std::string& file, std::string* error) {
  if (PartOfDatabase(file, database)) {
    *error = file + " is the live database or a file of it: name a new file for the copy";
    return false;
  }
  if (!IsScoreDatabase(database, error)) return false;
  Connection from, to;
  // No SQLITE_OPEN_CREATE: a missing database is an error, never a new file.
  if (!from.Open(database, SQLITE_OPEN_READONLY, error)) return false;
  std::string aside = file + ".part";
  if (!CreateAside(aside, error)) return false;
  // The copy keeps the WAL mark of its source's header: in rollback mode
  // it is one file, and whoever opens it later leaves no -wal or -shm.
  std::string mode;
  bool done = to.Open(aside, SQLITE_OPEN_READWRITE, error) && CopyDatabase(from, to, error) &&
              to.Text("PRAGMA journal_mode=DELETE", &mode, error);
  sqlite3_close(to.db);
  to.db = nullptr;
  if (done && std::rename(aside.c_str(), file.c_str()) != 0) {
    *error = "cannot rename " + aside + " to " + file + ": " + std::strerror(errno);
    done = false;
  }
  if (!done) std::remove(aside.c_str());
  return done;
}

bool RestoreSqlite(const std::string& file, const std::string& named, std::string* summary, std::string* error) {
  struct stat source {};
  if (!RegularFile(file, &source, error)) return false;
  // A link is followed: SQLite keeps the -wal and -shm beside the file it
  // names, and the link stays a link.
  std::string database = named;
  struct stat link {};
  if (lstat(named.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char real[PATH_MAX];
    if (!realpath(named.c_str(), real)) {
      *error = named + " is a link to nothing: name the database itself";
      return false;
    }
    database = real;
  }
  Connection from;
  if (!from.Open(file, SQLITE_OPEN_READONLY, error)) return false;
  std::string check, tables;
  if (!from.Text("PRAGMA quick_check", &check, error) ||
      !from.Text("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'scores'", &tables, error)) {
    *error = file + ": " + *error;
    return false;
  }
  if (check != "ok" || tables != "1") {
    *error = file + ": not a sound score database" + (check != "ok" ? " (" + check + ")" : "");
    return false;
  }

  // The restored file belongs to whoever owned the one it replaces.
  struct stat old {};
  uid_t uid;
  gid_t gid;
  mode_t mode = 0600;
  if (lstat(database.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode)) {
      *error = "will not replace " + database + ": not a regular file";
      return false;
    }
    if (InUse(database)) {
      *error = database + " is open in another process: stop the server first";
      return false;
    }
    if (!IsScoreDatabase(database, error)) {
      *error = "will not replace " + database + ": not a score database (does Database name the list?)";
      return false;
    }
    uid = old.st_uid;
    gid = old.st_gid;
    mode = old.st_mode & 07777;
  } else {
    struct stat folder {};
    if (stat(FolderOf(database).c_str(), &folder) != 0) {
      *error = "cannot reach the folder of " + database + ": " + std::strerror(errno);
      return false;
    }
    uid = folder.st_uid;
    gid = folder.st_gid;
  }

  std::string aside = database + ".restore";
  if (!CreateAside(aside, error)) return false;
  Connection to;
  bool done = to.Open(aside, SQLITE_OPEN_READWRITE, error) && CopyDatabase(from, to, error);
  sqlite3_close(to.db);
  to.db = nullptr;
  // Opened as the server opens a list (and brought to this version's
  // schema, as the server would), before the old list is touched.
  if (done) {
    std::string refused;
    if (!OpenSqliteStore({aside, 5000}, &refused)) {
      *error = file + ": the server would refuse it: " + refused;
      done = false;
    }
  }
  if (done && (chown(aside.c_str(), uid, gid) != 0 || chmod(aside.c_str(), mode) != 0)) {
    *error = "cannot give " + aside + " to " + UserName(uid) + ":" + GroupName(gid) + ": " + std::strerror(errno) +
             " (run as root or as that user)";
    done = false;
  }
  // A write-ahead log of the old contents must never meet the new ones.
  for (const char* suffix : {"-wal", "-shm"}) {
    if (done && unlink((database + suffix).c_str()) != 0 && errno != ENOENT) {
      *error = "cannot remove " + database + suffix + ": " + std::strerror(errno);
      done = false;
    }
  }
  if (done && std::rename(aside.c_str(), database.c_str()) != 0) {
    *error = "cannot rename " + aside + " to " + database + ": " + std::strerror(errno);
    done = false;
  }
  if (!done) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((aside + suffix).c_str());
    return false;
  }
  char octal[8];
  std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mode));
  *summary = database + " (" + UserName(uid) + ":" + GroupName(gid) + ", mode " + octal + ")";
  return true;
}

}  // namespace cylindrix::server
