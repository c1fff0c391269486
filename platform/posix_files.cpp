#include "platform/posix_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>

namespace cylindrix {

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

bool WriteFully(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens a plain file; -1 for anything else (a folder, a pipe, a device). The
// open does not wait: a pipe with no writer would otherwise block it.
int OpenPlainFile(const std::string& path, int flags) {
  int fd = OpenRetrying(path.c_str(), flags | O_NONBLOCK);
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
int CreateTemporary(const std::string& target, std::string* temp) {
  for (int tries = 0; tries < 8; ++tries) {
    *temp = target + ".tmp-" + RandomSuffix();
    int fd = OpenRetrying(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The new file takes over the owner and permission bits of the one it
// replaces. The owner only where the process may give it away: a failure
// there leaves the file ours, which still works.
void KeepOwnerAndMode(int fd, const std::string& target) {
  struct stat old;
  if (::stat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
    [[maybe_unused]] int ignored = ::fchown(fd, old.st_uid, old.st_gid);
  }
  ::fchmod(fd, old.st_mode & 07777);
}

class PosixReader : public FileReader {
 public:
  explicit PosixReader(int fd) : fd_(fd) {}
  ~PosixReader() override { ::close(fd_); }
  PosixReader(const PosixReader&) = delete;
  PosixReader& operator=(const PosixReader&) = delete;

  std::string Read(size_t n) override {
    std::string bytes(n, '\0');  // what the file does not have reads as 0
    ReadFully(fd_, bytes.data(), n, &failed_);
    return bytes;
  }
  bool Failed() const override { return failed_; }

 private:
  int fd_;
  bool failed_ = false;
};

// Collects the bytes, counting them against the budget; the two kinds of
// writer below decide what Commit does with them.
class PosixWriter : public FileWriter {
 public:
  explicit PosixWriter(size_t budget) : budget_(budget) {}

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
  bool failed_ = false;

 private:
  size_t budget_;
};

// Writes a temporary and renames it over the target.
class ReplacingWriter : public PosixWriter {
 public:
  ReplacingWriter(int fd, std::string temp, std::string target, size_t budget)
      : PosixWriter(budget), fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
  // Without a successful Commit the temporary goes and the old file stays.
  ~ReplacingWriter() override { Abandon(); }
  ReplacingWriter(const ReplacingWriter&) = delete;
  ReplacingWriter& operator=(const ReplacingWriter&) = delete;

  bool Commit() override {
    if (fd_ < 0) return false;  // committed or abandoned already
    if (failed_ || ::fsync(fd_) != 0) return Abandon();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
      ::unlink(temp_.c_str());
      return false;
    }
    // The new contents are in place. Syncing the folder makes the rename
    // itself durable; a folder that cannot be synced does not undo it.
    int dir = OpenRetrying(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return true;
  }

 protected:
  bool Put(std::string_view bytes) override {
    return fd_ >= 0 && WriteFully(fd_, bytes.data(), bytes.size());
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

// Rewrites the open file from its start at Commit: everything is collected
// first, so the file is only touched once the whole content is known.
class InPlaceWriter : public PosixWriter {
 public:
  InPlaceWriter(int fd, size_t budget) : PosixWriter(budget), fd_(fd) {}
  ~InPlaceWriter() override { CloseFile(); }
  InPlaceWriter(const InPlaceWriter&) = delete;
  InPlaceWriter& operator=(const InPlaceWriter&) = delete;

  bool Commit() override {
    if (fd_ < 0) return false;
    bool ok = !failed_ && ::lseek(fd_, 0, SEEK_SET) == 0 &&
              WriteFully(fd_, bytes_.data(), bytes_.size()) &&
              ::ftruncate(fd_, static_cast<off_t>(bytes_.size())) == 0 && ::fsync(fd_) == 0;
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
  std::string bytes_;
};

}  // namespace

std::string PosixFiles::Path(const std::string& name) const {
  return folder_.empty() ? name : folder_ + "/" + name;
}

std::unique_ptr<FileReader> PosixFiles::OpenRead(const std::string& name) {
  int fd = OpenPlainFile(Path(name), O_RDONLY);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixReader>(fd);
}

std::unique_ptr<FileWriter> PosixFiles::OpenWrite(const std::string& name) {
  const std::string target = ResolveLinks(Path(name));
  std::string temp;
  int fd = CreateTemporary(target, &temp);
  if (fd >= 0) {
    KeepOwnerAndMode(fd, target);
    return std::make_unique<ReplacingWriter>(fd, std::move(temp), target, write_budget);
  }
  fd = OpenPlainFile(target, O_WRONLY);
  if (fd < 0) return nullptr;
  return std::make_unique<InPlaceWriter>(fd, write_budget);
}

bool PosixFiles::Delete(const std::string& name) { return ::unlink(Path(name).c_str()) == 0; }

}  // namespace cylindrix
