// web_files.cpp - serving the browser edition's files.
#include "server/web_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  std::string root = Resolved(root_);
  std::string path = root.empty() ? std::string() : Resolved(root + "/" + relative);
  struct stat info {};
  bool inside = !path.empty() && path.compare(0, root.size() + 1, root + "/") == 0;
  std::lock_guard lock(mutex_);
  if (!inside || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    files_.erase(relative);
    return nullptr;
  }
  long long modified_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  auto same = [&](const File& file) {
    return file.device == info.st_dev && file.inode == info.st_ino && file.size == static_cast<unsigned long long>(info.st_size) &&
           file.modified_ns == modified_ns;
  };
  if (auto it = files_.find(relative); it != files_.end() && same(*it->second)) return it->second;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat opened {};
  std::string bytes;
  bool ok = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  if (ok) bytes.resize(static_cast<std::size_t>(opened.st_size));
  std::size_t got = 0;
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
  file->device = opened.st_dev;
  file->inode = opened.st_ino;
  file->size = static_cast<unsigned long long>(opened.st_size);
  file->modified_ns = static_cast<long long>(opened.st_mtim.tv_sec) * 1000000000LL + opened.st_mtim.tv_nsec;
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
