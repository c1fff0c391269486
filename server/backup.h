// backup.h - copies of a SQLite score list: taken while servers post to it,
// and put back in place while none runs on it.
#pragma once

#include <string>

namespace cylindrix::server {

// Copies the SQLite database at `database` to `file` with SQLite's online
// backup API: one read transaction, so the copy is the list as of one
// commit, and posts go on meanwhile (readers do not hold up writers of a
// WAL database). The copy is written aside and renamed over `file`, mode
// 600 (it holds client addresses). False with a message when the database
// cannot be read or the copy cannot be written.
bool BackupSqlite(const std::string& database, const std::string& file, std::string* error);

// Puts the backup `file` in place as the SQLite database `database`, with
// the owner and mode of the database it replaces (or, when there is none,
// the owner of its folder and mode 600). Refused while a process has the
// database open (a server still running on it), and when `file` is not a
// sound score database. The old database's -wal and -shm files go: they
// belong to the old contents.
bool RestoreSqlite(const std::string& file, const std::string& database, std::string* summary, std::string* error);

}  // namespace cylindrix::server
