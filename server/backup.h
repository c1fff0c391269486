// backup.h - copies of a SQLite score list: taken while servers post to it,
// and put back in place while none runs on it.
#pragma once

#include <string>

namespace cylindrix::server {

// Copies the SQLite database at `database` to `file` with SQLite's online
// backup API: one read transaction, so the copy is the list as of one
// commit, and posts go on meanwhile (readers do not hold up writers of a
// WAL database). The copy is written aside and renamed over `file`, mode
// 600 (it holds client addresses); the copy is one file, in rollback
// journal mode (the server puts it back in WAL when it opens it). False
// with a message when the database cannot be read, the copy cannot be
// written, or `file` is the live database itself, its -wal or its -shm
// (by name, or as a link to one of them).
bool BackupSqlite(const std::string& database, const std::string& file, std::string* error);

// Puts the backup `file` in place as the SQLite database `database`, with
// the owner and mode of the database it replaces (or, when there is none,
// the owner of its folder and mode 600). Before anything is replaced, the
// copy is opened as the server opens a list (quick_check, the schema
// version, the statements it prepares). Refused while a process has the
// database open (a server still running on it), when `file` is not a sound
// score database the server would open, and when `database` names
// something that is not a score database (a settings file, say). A link
// as `database` is followed: the file it names is replaced, the link stays.
// The old database's -wal and -shm files go: they belong to the old
// contents.
bool RestoreSqlite(const std::string& file, const std::string& database, std::string* summary, std::string* error);

// Whether `path` is a score database that may be opened: a regular file
// (links followed) holding a SQLite database with a table of scores. False
// with a message otherwise; nothing is created or changed, and a FIFO or a
// device is never opened.
bool IsScoreDatabase(const std::string& path, std::string* error);

// Whether some process (a server) has the SQLite database at `path` open.
bool SqliteInUse(const std::string& path);

}  // namespace cylindrix::server
