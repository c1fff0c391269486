/*
 * Takes an exclusive flock on the folder and keeps it by leaving the folder's descriptor open
 * until destruction. Writes and deletes are refused only when another process already held the
 * lock; reads always pass through.
 */
#include "platform/posix/posix_folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace cylindrix {

LockedFiles::LockedFiles(Files& files, const std::string& folder) : files_(files) {
  const std::string path = folder.empty() ? "." : folder;
  fd_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  int taken = 0;
  do {
    // LOCK_NB makes a second copy fail at once rather than wait for the first to end.
    taken = flock(fd_, LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  if (taken == 0) return;
  // Only EWOULDBLOCK means another holder; any other failure leaves writing allowed, unlocked.
  taken_elsewhere_ = errno == EWOULDBLOCK;
  close(fd_);
  fd_ = -1;
}

LockedFiles::~LockedFiles() {
  if (fd_ >= 0) close(fd_);  // closing the last descriptor drops the lock
}

std::unique_ptr<FileReader> LockedFiles::OpenRead(const std::string& name) { return files_.OpenRead(name); }

std::unique_ptr<FileWriter> LockedFiles::OpenWrite(const std::string& name) {
  if (taken_elsewhere_) return nullptr;
  return files_.OpenWrite(name);
}

bool LockedFiles::Delete(const std::string& name) { return !taken_elsewhere_ && files_.Delete(name); }

}  // namespace cylindrix
