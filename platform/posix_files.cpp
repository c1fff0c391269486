#include "platform/posix_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace cylindrix {

namespace {

// Both loops retry interrupted calls and partial transfers.
size_t ReadFully(int fd, char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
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

class PosixReader : public FileReader {
 public:
  explicit PosixReader(int fd) : fd_(fd) {}
  ~PosixReader() override { ::close(fd_); }
  PosixReader(const PosixReader&) = delete;
  PosixReader& operator=(const PosixReader&) = delete;

  std::string Read(size_t n) override {
    std::string bytes(n, '\0');  // what the file does not have reads as 0
    ReadFully(fd_, bytes.data(), n);
    return bytes;
  }

 private:
  int fd_;
};

class PosixWriter : public FileWriter {
 public:
  PosixWriter(int fd, std::string temp, std::string target, std::string folder, size_t budget)
      : fd_(fd),
        temp_(std::move(temp)),
        target_(std::move(target)),
        folder_(std::move(folder)),
        budget_(budget) {}
  // Without a successful Commit the temporary goes and the old file stays.
  ~PosixWriter() override { Abandon(); }
  PosixWriter(const PosixWriter&) = delete;
  PosixWriter& operator=(const PosixWriter&) = delete;

  void Write(std::string_view bytes) override {
    if (failed_ || fd_ < 0) return;
    if (bytes.size() > budget_) {
      failed_ = true;
      errno = ENOSPC;
      return;
    }
    budget_ -= bytes.size();
    if (!WriteFully(fd_, bytes.data(), bytes.size())) failed_ = true;
  }

  bool Commit() override {
    if (fd_ < 0) return false;  // committed or abandoned already
    if (failed_ || ::fsync(fd_) != 0) return Abandon();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
      ::unlink(temp_.c_str());
      return false;
    }
    // The rename is only durable once the folder itself is on the disk.
    int dir = OpenRetrying(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0) return false;
    bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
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
  std::string temp_, target_, folder_;
  size_t budget_;
  bool failed_ = false;
};

}  // namespace

std::string PosixFiles::Path(const std::string& name) const {
  return folder_.empty() ? name : folder_ + "/" + name;
}

std::unique_ptr<FileReader> PosixFiles::OpenRead(const std::string& name) {
  int fd = OpenRetrying(Path(name).c_str(), O_RDONLY);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixReader>(fd);
}

std::unique_ptr<FileWriter> PosixFiles::OpenWrite(const std::string& name) {
  std::string target = Path(name);
  std::string temp = target + ".tmp-" + std::to_string(::getpid());
  int fd = OpenRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return nullptr;
  // The folder the rename happens in, for syncing it after the rename.
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  return std::make_unique<PosixWriter>(fd, std::move(temp), std::move(target), std::move(folder),
                                       write_budget);
}

bool PosixFiles::Delete(const std::string& name) { return ::unlink(Path(name).c_str()) == 0; }

}  // namespace cylindrix
