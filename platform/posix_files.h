// posix_files.h - the game's files on a POSIX file system.
//
// Names are taken relative to a folder (the working directory unless told
// otherwise). Only plain files are read: a folder, a pipe or a device of the
// name counts as a file that cannot be opened, and so does one whose reading
// fails (FileReader::Failed).
//
// Writing replaces the file whole. OpenWrite creates a temporary beside it,
// "<name>.tmp-" and 16 random hex digits, with O_EXCL; Commit flushes it to
// the disk and renames it over the name, so a crash or a full disk leaves
// either the old file or the new one, never a mix. What the old file was
// stays as it was:
//   - a symbolic link stays a link: the file it points to is replaced (the
//     temporary goes beside that file);
//   - the new file gets the old one's permission bits, and its owner where
//     the process may give it;
//   - where no temporary can be created (a writable file in a read-only
//     folder) the file is rewritten in place and synced instead.
// A temporary that does not become the file is removed on every failure.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <string>

#include "platform/files.h"

namespace cylindrix {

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

 private:
  std::string Path(const std::string& name) const;

  std::string folder_;
};

}  // namespace cylindrix
