// posix_files.h - the game's files on a POSIX file system.
//
// Names are taken relative to a folder (the working directory unless told
// otherwise). A file is never overwritten in place: OpenWrite writes a
// temporary "<name>.tmp-<pid>" beside it, and Commit flushes it to the disk,
// renames it over the name and syncs the folder, so a crash or a full disk
// leaves either the old file or the new one, never a mix.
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
