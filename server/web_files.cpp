// web_files.cpp - serving the browser edition's files.
#include "server/web_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "server/paths.h"

namespace cylindrix::server {

namespace {

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The page's service worker: it keeps the files of /play/ for play without
// a network, and is allowed that folder and nothing above it.
constexpr std::string_view kServiceWorkerFile = "service_worker.js";

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether every part of `relative` is a plain name: letters, digits, ".",
// "-" and "_", not empty, not starting with a dot.
bool PlainNames(std::string_view relative) {
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = relative.find('/', start);
    std::string_view part = relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part.front() == '.') return false;
    for (char c : part) {
      bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                   c == '-' || c == '_';
      if (!plain) return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The path with every link resolved; empty when it does not exist.
std::string Resolved(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out = resolved;
  std::free(resolved);
  return out;
}

// Whether the open file `fd` lies inside the folder `root`, by the path the
// kernel gives for the descriptor itself.
bool OpenedInside(int fd, const std::string& root) {
  std::string inside = Resolved(root);
  std::string opened = Resolved("/proc/self/fd/" + std::to_string(fd));
  return !inside.empty() && opened.compare(0, inside.size() + 1, inside + "/") == 0;
}

// Opens `relative` for reading beneath the folder `root`, as one step, so
// that what is checked is what is read however the folder changes
// meanwhile: links are followed only while they stay beneath it (an
// absolute link is refused even when it points back in). Where the kernel
// has no openat2, the file is opened as named and the descriptor's own
// path is checked instead. -1 when it leads nowhere or out.
int OpenBeneath(const std::string& root, const std::string& relative) {
  int folder = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  // Not blocking: a FIFO put in the folder must not hold the thread.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
    fd = openat(folder, relative.c_str(), flags);
    if (fd >= 0 && !OpenedInside(fd, root)) {
      close(fd);
      fd = -1;
    }
  }
  close(folder);
  return fd;
}

}  // namespace

bool IsWebPath(std::string_view path) {
  return path == kPlayPath.substr(0, kPlayPath.size() - 1) || path.substr(0, kPlayPath.size()) == kPlayPath;
}

const char* WebContentType(std::string_view name) {
  struct Type {
    std::string_view extension;
    const char* type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".ogg", "audio/ogg"},
      {".wav", "audio/wav"},
      {".gz", "application/gzip"},
  };
  for (const Type& type : kTypes) {
    if (EndsWith(name, type.extension)) return type.type;
  }
  return "application/octet-stream";
}

bool ContentNamed(std::string_view name) {
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::size_t last_dot = name.rfind('.');
  if (last_dot == std::string_view::npos) return false;
  name = name.substr(0, last_dot);  // the extension is never the hash
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find_first_of(".-", start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    bool hex = part.size() >= 8;
    for (char c : part) hex = hex && IsHex(c);
    if (hex) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

bool AcceptsGzip(std::string_view header) {
  // "gzip", "x-gzip" or "*", each perhaps with ";q=..."; an explicit q of 0
  // refuses it.
  bool gzip = false, any = false, gzip_named = false;
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t comma = header.find(',', start);
    std::string_view item = header.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::size_t semicolon = item.find(';');
    std::string_view coding = item.substr(0, semicolon);
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
      return s;
    };
    coding = trim(coding);
    bool refused = false;
    if (semicolon != std::string_view::npos) {
      std::string_view parameter = trim(item.substr(semicolon + 1));
      if (parameter.size() >= 2 && (parameter[0] == 'q' || parameter[0] == 'Q') && parameter[1] == '=') {
        std::string_view q = trim(parameter.substr(2));
        refused = !q.empty() && q.find_first_not_of("0.") == std::string_view::npos;
      }
    }
    auto is = [&](std::string_view name) {
      if (coding.size() != name.size()) return false;
      for (std::size_t i = 0; i < name.size(); ++i) {
        char c = coding[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
      }
      return true;
    };
    if (is("gzip") || is("x-gzip")) {
      gzip_named = true;
      gzip = gzip || !refused;
    } else if (is("*")) {
      any = !refused;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return gzip || (any && !gzip_named);
}

std::shared_ptr<const WebFiles::File> WebFiles::Find(const std::string& relative) {
  int fd = OpenBeneath(root_, relative);
  struct stat info {};
  bool regular = fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  std::lock_guard lock(mutex_);
  if (!regular) {
    if (fd >= 0) close(fd);
    files_.erase(relative);
    return nullptr;
  }
  long long modified_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  auto same = [&](const File& file) {
    return file.device == info.st_dev && file.inode == info.st_ino && file.size == static_cast<unsigned long long>(info.st_size) &&
           file.modified_ns == modified_ns;
  };
  if (auto it = files_.find(relative); it != files_.end() && same(*it->second)) {
    close(fd);
    return it->second;
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  bool ok = true;
  while (ok && got < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n <= 0) ok = false;
    else got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (!ok) return nullptr;
  auto file = std::make_shared<File>();
  file->etag = EntityTag(bytes);
  file->body = std::make_shared<const std::string>(std::move(bytes));
  file->device = info.st_dev;
  file->inode = info.st_ino;
  file->size = static_cast<unsigned long long>(info.st_size);
  file->modified_ns = modified_ns;
  files_[relative] = file;
  return file;
}

Reply WebFiles::Handle(const Request& request) {
  if (request.method != "GET" && request.method != "HEAD") return PlainReply(405, "Use GET.");
  if (request.path.size() < kPlayPath.size()) {
    Reply reply = PlainReply(301, "Moved to " + std::string(kPlayPath) + ".");
    reply.headers = "Location: " + std::string(kPlayPath) + "\r\n";
    return reply;
  }
  std::string relative = request.path.substr(kPlayPath.size());
  if (relative.empty() || relative.back() == '/') relative += "index.html";
  if (!PlainNames(relative)) return PlainReply(404, "Not found.");
  std::shared_ptr<const File> file = Find(relative);
  if (!file) return PlainReply(404, "Not found.");
  std::shared_ptr<const File> packed = EndsWith(relative, ".gz") ? nullptr : Find(relative + ".gz");

  Reply reply;
  reply.content_type = WebContentType(relative);
  reply.cache_control = ContentNamed(relative) ? "public, max-age=31536000, immutable" : "no-cache";
  reply.headers = "Content-Security-Policy: " + std::string(kWebContentSecurityPolicy) + "\r\n";
  if (relative == kServiceWorkerFile) reply.headers += "Service-Worker-Allowed: " + std::string(kPlayPath) + "\r\n";
  if (packed) reply.headers += "Vary: Accept-Encoding\r\n";
  const File& sent = packed && AcceptsGzip(request.accept_encoding) ? *packed : *file;
  if (&sent == packed.get()) reply.headers += "Content-Encoding: gzip\r\n";
  reply.etag = sent.etag;
  if (IfNoneMatchNames(request.if_none_match, reply.etag)) {
    reply.status = 304;
    return reply;
  }
  reply.body = sent.body;
  return reply;
}

}  // namespace cylindrix::server
