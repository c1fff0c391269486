// posix_folder_lock.h - one running copy of the game per score folder.
//
// The game keeps its tables in memory and rewrites the whole file after each
// change, so two copies playing on one folder would each overwrite the
// results of the other. The first copy takes an advisory lock (flock) on the
// folder for its whole run; the system drops it when the process ends,
// however it ends. A copy that finds the lock taken writes nothing there:
// its files refuse every write and delete, say why (UsedByAnotherCopy), and
// the game plays on with its tables in memory.
//
// The lock is on the folder, not on the score file: a save replaces the file
// by renaming a new one over it, which a lock on the old file would not
// survive. A folder that cannot be opened, or a file system without flock,
// leaves the files as they were, unlocked.
#pragma once

#include <memory>
#include <string>

#include "platform/files.h"

namespace cylindrix {

class LockedFiles : public Files {
 public:
  // Takes the lock on `folder` (empty for the working directory) and serves
  // the files through `files`, which must outlive this object.
  LockedFiles(Files& files, const std::string& folder);
  ~LockedFiles() override;  // gives the lock back
  LockedFiles(const LockedFiles&) = delete;
  LockedFiles& operator=(const LockedFiles&) = delete;

  std::unique_ptr<FileReader> OpenRead(const std::string& name) override;
  // Null, and false for Delete, while another copy holds the folder.
  std::unique_ptr<FileWriter> OpenWrite(const std::string& name) override;
  bool Delete(const std::string& name) override;
  bool UsedByAnotherCopy() const override { return taken_elsewhere_; }

 private:
  Files& files_;
  int fd_ = -1;                  // the open folder that holds the lock
  bool taken_elsewhere_ = false;
};

}  // namespace cylindrix
