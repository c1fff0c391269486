// web_files.h - the browser edition's files, served under /play/ from the
// folder the WebRoot setting names.
//
//   /play          301 to /play/
//   /play/         index.html
//   /play/NAME     the file NAME in the folder (sub-folders too)
//
// Only GET and HEAD. A name is served only when every part of its path is
// made of letters, digits, ".", "-" and "_" and none starts with a dot, and
// when it opens, beneath the folder, as a regular file: no "..", no encoded
// characters, no hidden files, no folder listings, no way out through a
// link (links that stay inside by a relative path are followed), even when
// a file or folder is swapped for one while it is opened: the file read is
// the file checked. Everything else is 404, as is everything while the
// folder is missing.
//
// Every file carries an ETag (a hash of its bytes; If-None-Match gets 304)
// and a Content-Security-Policy that lets the page run only its own script
// and WebAssembly and talk only to this server. A file whose name holds a
// hash (a part of 8 or more hex digits between dots or dashes, as in
// "cylindrix.3f9a0c1e.wasm") never changes under that name and may be kept
// for a year; any other (index.html) is revalidated on every use.
// When FILE.gz lies beside FILE and the client accepts gzip, its bytes are
// sent instead, with "Content-Encoding: gzip".
//
// Files are read on first use and kept in memory; a file changed on disk
// (another size, time or inode) is read again, so an upgrade of the files
// needs no restart. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/request.h"
#include "server/scoreboard.h"

namespace cylindrix::server {

inline constexpr std::string_view kWebContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self'; style-src 'self'; "
    "img-src 'self' data:; worker-src 'self' blob:; media-src 'self'; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'; form-action 'self'";

// Whether the path is the browser edition's: /play or below /play/.
bool IsWebPath(std::string_view path);

// The Content-Type of a file by its name's extension.
const char* WebContentType(std::string_view name);

// Whether a file name holds a content hash (see above).
bool ContentNamed(std::string_view name);

// Whether an Accept-Encoding header accepts gzip (not refused with q=0).
bool AcceptsGzip(std::string_view accept_encoding);

class WebFiles {
 public:
  explicit WebFiles(std::string root) : root_(std::move(root)) {}

  // Answers a request whose path IsWebPath.
  Reply Handle(const Request& request);

 private:
  struct File {
    std::shared_ptr<const std::string> body;
    std::string etag;
    // What the file was when read: a change of any means read it again.
    unsigned long long device = 0, inode = 0, size = 0;
    long long modified_ns = 0;
  };
  // The file at `relative` (a checked name) inside the folder, or null.
  std::shared_ptr<const File> Find(const std::string& relative);

  const std::string root_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const File>> files_;
};

}  // namespace cylindrix::server
