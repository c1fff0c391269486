#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>
#include <set>

namespace cylindrix {

FileCalls::FileCalls()
    : open([](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }),
      write([](int fd, const void* data, size_t n) { return ::write(fd, data, n); }),
      fsync([](int fd) { return ::fsync(fd); }),
      rename([](const char* from, const char* to) { return ::rename(from, to); }) {}

namespace {

// Both loops retry interrupted calls and partial transfers. ReadFully stops
// at the end of the file; a read error shows in *failed.
size_t ReadFully(int fd, char* out, size_t n, bool* failed) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) *failed = true;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

bool WriteFully(const FileCalls& calls, int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = calls.write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int OpenRetrying(const FileCalls& calls, const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = calls.open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens a plain file; -1 for anything else (a folder, a pipe, a device). The
// open does not wait: a pipe with no writer would otherwise block it.
int OpenPlainFile(const FileCalls& calls, const std::string& path, int flags) {
  int fd = OpenRetrying(calls, path.c_str(), flags | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links from path to the name that is not one (it may not
// exist yet: a dangling link names the file to create). A loop of links is
// left where it stands; writing to it then fails.
std::string ResolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return path;
    std::string next(target, static_cast<size_t>(n));
    path = next.front() == '/' ? next : FolderOf(path) + "/" + next;
  }
  return path;
}

// 16 hex digits nobody can guess in advance.
std::string RandomSuffix() {
  uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    std::random_device device;
    bits = (static_cast<uint64_t>(device()) << 32) ^ device();
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

// A new temporary beside target, created exclusively; -1 when none can be.
int CreateTemporary(const FileCalls& calls, const std::string& target, std::string* temp) {
  for (int tries = 0; tries < 8; ++tries) {
    *temp = target + ".tmp-" + RandomSuffix();
    int fd = OpenRetrying(calls, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The new file takes over the owner and permission bits of the one it
// replaces. The owner only where the process may give it away: a failure
// there leaves the file ours, which still works.
void KeepOwnerAndMode(int fd, const struct stat& old) {
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    [[maybe_unused]] int ignored = ::fchown(fd, old.st_uid, old.st_gid);
  }
  ::fchmod(fd, old.st_mode & 07777);
}

class PosixReader : public FileReader {
 public:
  // A read error adds path to unreadable.
  PosixReader(int fd, std::string path, std::shared_ptr<std::set<std::string>> unreadable)
      : fd_(fd), path_(std::move(path)), unreadable_(std::move(unreadable)) {}
  ~PosixReader() override { ::close(fd_); }
  PosixReader(const PosixReader&) = delete;
  PosixReader& operator=(const PosixReader&) = delete;

  std::string Read(size_t n) override {
    std::string bytes(n, '\0');  // what the file does not have reads as 0
    ReadFully(fd_, bytes.data(), n, &failed_);
    if (failed_) unreadable_->insert(path_);
    return bytes;
  }
  bool Failed() const override { return failed_; }

 private:
  int fd_;
  bool failed_ = false;
  std::string path_;
  std::shared_ptr<std::set<std::string>> unreadable_;
};

// Collects the bytes, counting them against the budget; the two kinds of
// writer below decide what Commit does with them.
class PosixWriter : public FileWriter {
 public:
  PosixWriter(size_t budget, const FileCalls& calls) : calls_(calls), budget_(budget) {}

  void Write(std::string_view bytes) override {
    if (failed_) return;
    if (bytes.size() > budget_) {
      failed_ = true;
      errno = ENOSPC;
      return;
    }
    budget_ -= bytes.size();
    if (!Put(bytes)) failed_ = true;
  }

 protected:
  virtual bool Put(std::string_view bytes) = 0;
  FileCalls calls_;
  bool failed_ = false;

 private:
  size_t budget_;
};

// Writes a temporary and renames it over the target.
class ReplacingWriter : public PosixWriter {
 public:
  ReplacingWriter(int fd, std::string temp, std::string target, size_t budget, const FileCalls& calls)
      : PosixWriter(budget, calls), fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
  // Without a successful Commit the temporary goes and the old file stays.
  ~ReplacingWriter() override { Abandon(); }
  ReplacingWriter(const ReplacingWriter&) = delete;
  ReplacingWriter& operator=(const ReplacingWriter&) = delete;

  bool Commit() override {
    if (fd_ < 0) return false;  // committed or abandoned already
    // The content must be on the disk before the name points at it: a crash
    // after the rename would otherwise leave an empty or partial file.
    if (failed_ || calls_.fsync(fd_) != 0) return Abandon();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || calls_.rename(temp_.c_str(), target_.c_str()) != 0) {
      ::unlink(temp_.c_str());
      return false;
    }
    // The new contents are in place. Syncing the folder makes the rename
    // itself durable; a folder that cannot be synced does not undo it.
    int dir = OpenRetrying(calls_, FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
      calls_.fsync(dir);
      ::close(dir);
    }
    return true;
  }

 protected:
  bool Put(std::string_view bytes) override {
    return fd_ >= 0 && WriteFully(calls_, fd_, bytes.data(), bytes.size());
  }

 private:
  bool Abandon() {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(temp_.c_str());
      fd_ = -1;
    }
    return false;
  }

  int fd_;
  std::string temp_, target_;
};

// Writes through the open file at Commit: everything is collected first, so
// the file is only touched once the whole content is known. A plain file is
// rewritten from its start, cut to length and synced; anything else (a
// device, a pipe) just gets the bytes.
class InPlaceWriter : public PosixWriter {
 public:
  InPlaceWriter(int fd, bool plain, size_t budget, const FileCalls& calls)
      : PosixWriter(budget, calls), fd_(fd), plain_(plain) {}
  ~InPlaceWriter() override { CloseFile(); }
  InPlaceWriter(const InPlaceWriter&) = delete;
  InPlaceWriter& operator=(const InPlaceWriter&) = delete;

  bool Commit() override {
    if (fd_ < 0) return false;
    bool ok = !failed_;
    if (ok && plain_) ok = ::lseek(fd_, 0, SEEK_SET) == 0;
    ok = ok && WriteFully(calls_, fd_, bytes_.data(), bytes_.size());
    if (ok && plain_) {
      ok = ::ftruncate(fd_, static_cast<off_t>(bytes_.size())) == 0 && calls_.fsync(fd_) == 0;
    }
    return CloseFile() && ok;
  }

 protected:
  bool Put(std::string_view bytes) override {
    bytes_ += bytes;
    return true;
  }

 private:
  bool CloseFile() {
    if (fd_ < 0) return false;
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

  int fd_;
  bool plain_;
  std::string bytes_;
};

}  // namespace

std::string PosixFiles::Path(const std::string& name) const {
  return folder_.empty() ? name : folder_ + "/" + name;
}

std::unique_ptr<FileReader> PosixFiles::OpenRead(const std::string& name) {
  const std::string path = Path(name);
  int fd = OpenPlainFile(calls, path, O_RDONLY);
  if (fd < 0) {
    // A file whose mode or owner refuses reading is one the game may make
    // anew, if it may write it. Any other failure to open a plain file (too
    // many open files, an I/O error) says nothing about what it holds.
    const bool refused = errno == EACCES || errno == EPERM;
    struct stat st;
    if (!refused && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unreadable_->insert(ResolveLinks(path));
    return nullptr;
  }
  return std::make_unique<PosixReader>(fd, ResolveLinks(path), unreadable_);
}

std::unique_ptr<FileWriter> PosixFiles::OpenWrite(const std::string& name) {
  const std::string target = ResolveLinks(Path(name));
  if (unreadable_->contains(target)) return nullptr;
  std::string temp;
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return nullptr;
    const int fd = CreateTemporary(calls, target, &temp);
    if (fd < 0) return nullptr;
    return std::make_unique<ReplacingWriter>(fd, std::move(temp), target, write_budget, calls);
  }

  // The file exists: write only what a plain open for writing allows. The
  // open neither truncates nor waits (a pipe without a reader, a socket and
  // a folder fail it).
  const int fd = OpenRetrying(calls, target.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  const bool plain = S_ISREG(st.st_mode);
  if (plain && st.st_nlink == 1) {
    const int temp_fd = CreateTemporary(calls, target, &temp);
    if (temp_fd >= 0) {
      ::close(fd);
      KeepOwnerAndMode(temp_fd, st);
      return std::make_unique<ReplacingWriter>(temp_fd, std::move(temp), target, write_budget, calls);
    }
  }
  return std::make_unique<InPlaceWriter>(fd, plain, write_budget, calls);
}

bool PosixFiles::Delete(const std::string& name) {
  const std::string path = Path(name);
  const std::string target = ResolveLinks(path);
  if (::unlink(path.c_str()) != 0) return false;
  if (target == path) unreadable_->erase(target);
  return true;
}

}  // namespace cylindrix
