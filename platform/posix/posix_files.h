// posix_files.h - the game's files on a POSIX file system.
//
// Names are taken relative to a folder (the working directory unless told
// otherwise). Only plain files are read: a folder, a pipe or a device of the
// name counts as a file that cannot be opened, and so does one whose reading
// fails (FileReader::Failed).
//
// Writing never does what a plain open of the file for writing would refuse:
// an existing file that this process may not open for writing (its mode, its
// owner, a read-only mount) is left as it is and OpenWrite gives null. Nor
// does it write a file this object found but could not read for any reason
// other than its mode or owner (an I/O error, too many open files): what
// that file holds is unknown, and it is kept rather than replaced by
// whatever the tables in memory hold. A file the process may write but not
// read is written like any other.
//
// An ordinary file is replaced whole. OpenWrite creates a temporary beside
// it, "<name>.tmp-" and 16 random hex digits, with O_EXCL; Commit writes it,
// flushes it to the disk, renames it over the name and flushes the folder, so
// a crash or a full disk leaves either the old file or the new one, never a
// mix. What the old file was stays as it was:
//   - a symbolic link stays a link: the file it points to is replaced (the
//     temporary goes beside that file);
//   - the new file gets the old one's permission bits, and its owner where
//     the process may give it;
//   - where no temporary can be created (a writable file in a read-only
//     folder) the file is rewritten in place and synced instead.
// A temporary that does not become the file is removed on every failure.
//
// Two kinds of target are written in place, through the open file, and never
// renamed over: a plain file with more than one hard link (rewritten from
// its start, cut to length and synced, so every link sees the new content),
// and anything that is not a plain file (a device such as /dev/null, a
// pipe): the bytes are written to it as they are. The open does not wait, so
// a pipe nobody reads, a socket or a folder of the name fails the save.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "platform/files.h"

namespace cylindrix {

// The system calls through which a save reaches the disk, each defaulting to
// the call of its name. A test swaps them to watch the order of a save's
// durable steps or to make one of them fail.
struct FileCalls {
  std::function<int(const char* path, int flags, mode_t mode)> open;
  std::function<ssize_t(int fd, const void* data, size_t n)> write;
  std::function<int(int fd)> fsync;
  std::function<int(const char* from, const char* to)> rename;

  FileCalls();
};

class PosixFiles : public Files {
 public:
  // folder: where the files live; empty for the working directory.
  explicit PosixFiles(std::string folder = "") : folder_(std::move(folder)) {}

  std::unique_ptr<FileReader> OpenRead(const std::string& name) override;
  // Null when neither a temporary beside the file nor the file itself can be
  // opened for writing.
  std::unique_ptr<FileWriter> OpenWrite(const std::string& name) override;
  bool Delete(const std::string& name) override;

  // For tests: each writer opened afterwards accepts only this many bytes,
  // and every write beyond them fails as on a full disk.
  size_t write_budget = std::numeric_limits<size_t>::max();
  // Used by every writer opened afterwards.
  FileCalls calls;

 private:
  std::string Path(const std::string& name) const;

  std::string folder_;
  // Plain files (by the path links lead to) that exist but could not be
  // opened for a reason other than their mode or owner, or not read: never
  // written by this object. Shared with the readers,
  // whose read errors add to it.
  std::shared_ptr<std::set<std::string>> unreadable_ = std::make_shared<std::set<std::string>>();
};

}  // namespace cylindrix
