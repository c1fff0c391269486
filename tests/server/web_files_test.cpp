// The browser edition's files under /play/: names, types, caching, gzip and
// the folder's bounds, first on WebFiles over a scratch folder, then through
// the real server process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "live_server.h"
#include "server/web_files.h"

namespace cylindrix::server::testing {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, so nested names such as root/sub/page.css can be written in
// one call. It truncates, so rewriting index.html later replaces its contents. Binary mode keeps
// the NUL bytes of the wasm strings.
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The value of a header line in `headers` (CR LF separated), or "".
std::string HeaderValue(const std::string& headers, const std::string& name) {
  // Prefixing "\r\n" lets the first header match the same way as the others. `at` indexes the
  // prefixed string, so the value starts at at+2+name.size()+2 there, which is at+name.size()+2 in
  // `headers`. Example: "Vary: Accept-Encoding" with name "Vary" gives at=0 and start=6. The last
  // line has no CR LF, so find gives npos and substr takes the rest. Matching is case-sensitive.
  std::size_t at = ("\r\n" + headers).find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  std::size_t start = at + name.size() + 2;
  return headers.substr(start, headers.find("\r\n", start) - start);
}

// Gzip is chosen when gzip, x-gzip or the wildcard is listed with a nonzero q. Any spelling of q=0
// refuses it. A token that only begins with "gzip" does not count.
TEST(WebFiles, AcceptEncodingTable) {
  struct Row {
    const char* header;
    bool gzip;
  };
  const Row rows[] = {
      {"", false},
      {"gzip", true},
      {"GZIP", true},
      {"x-gzip", true},
      {"gzip, deflate, br", true},
      {"deflate, gzip;q=1.0", true},
      {"gzip;q=0.5", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"identity", false},
      {"br", false},
      {"*", true},
      {"br, *;q=0.1", true},
      {"*;q=0", false},
      {"gzip;q=0, *", false},  // named and refused: the wildcard does not bring it back
      {"gzipx", false},
  };
  for (const Row& row : rows) {
    // Tags each failure with its header, since one test covers every row.
    SCOPED_TRACE(row.header);
    EXPECT_EQ(AcceptsGzip(row.header), row.gzip);
  }
}

// Each row checks both whether the name counts as content-named and which Content-Type it gets.
// Only the file's own name is looked at, not a folder above it.
TEST(WebFiles, NamesTable) {
  struct Row {
    const char* name;
    bool content_named;
    const char* type;
  };
  const Row rows[] = {
      {"index.html", false, "text/html; charset=utf-8"},
      {"cylindrix.js", false, "text/javascript; charset=utf-8"},
      {"cylindrix.wasm", false, "application/wasm"},
      {"cylindrix.3f9a0c1e.wasm", true, "application/wasm"},
      {"cylindrix-3F9A0C1E77.js", true, "text/javascript; charset=utf-8"},
      {"sub/style.0123abcd.css", true, "text/css; charset=utf-8"},
      {"0123abcd.json", true, "application/json"},
      {"cylindrix.3f9a0c1.wasm", false, "application/wasm"},  // 7 digits: a word, not a hash
      {"cylindrix.3f9a0c1g.wasm", false, "application/wasm"},
      {"0123abcd", false, "application/octet-stream"},  // the extension is never the hash
      {"0123abcd.dir/index.html", false, "text/html; charset=utf-8"},
      {"clips.ogg", false, "audio/ogg"},
      {"cylindrix.wasm.gz", false, "application/gzip"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ContentNamed(row.name), row.content_named);
    EXPECT_STREQ(WebContentType(row.name), row.type);
  }
  // A path counts only if it is /play itself or has a slash right after it, so "/playground" is
  // not a web path.
  EXPECT_TRUE(IsWebPath("/play"));
  EXPECT_TRUE(IsWebPath("/play/"));
  EXPECT_TRUE(IsWebPath("/play/x.js"));
  EXPECT_FALSE(IsWebPath("/playground"));
  EXPECT_FALSE(IsWebPath("/pla"));
  EXPECT_FALSE(IsWebPath("/"));
}

// A web root with a page, a script, a content-named wasm file with its
// gzip beside it, a sub-folder, a hidden file, links in and out, and
// secrets beside the root that must never be served.
struct WebFolder {
  // The links are relative, so they resolve from inside root. "private" leads to play-private,
  // whose path begins with root's own path, so a plain string-prefix check on paths would wrongly
  // take it as inside.
  WebFolder() {
    Write(root / "index.html", kPage);
    Write(root / "cylindrix.js", "console.log('cylindrix');\n");
    Write(root / "cylindrix.0123abcd.wasm", kWasm);
    Write(root / "cylindrix.0123abcd.wasm.gz", kPacked);
    Write(root / "sub" / "page.css", "body{}\n");
    Write(root / ".hidden", "hidden\n");
    Write(fs::path(scratch.path) / "secret.txt", "secret\n");
    Write(fs::path(scratch.path) / "outside" / "secret.txt", "secret\n");
    fs::create_symlink("../secret.txt", root / "out.txt");
    fs::create_symlink("../outside", root / "outdir");
    fs::create_symlink("cylindrix.js", root / "in.js");
    // A sibling whose name begins with the root's: outside all the same.
    Write(fs::path(scratch.path) / "play-private" / "secret.txt", "secret\n");
    fs::create_symlink("../play-private", root / "private");
  }

  // Only method, path, Accept-Encoding and If-None-Match are set. An empty `accept` means the
  // client takes no gzip.
  Reply Get(const std::string& path, const std::string& accept = "", const std::string& if_none_match = "",
            const std::string& method = "GET") {
    Request request;
    request.method = method;
    request.path = path;
    request.accept_encoding = accept;
    request.if_none_match = if_none_match;
    return files.Handle(request);
  }

  // Static, so the rows table can name WebFolder::kPage without an instance.
  static constexpr char kPage[] = "<!DOCTYPE html><title>Cylindrix</title>\n";
  // The explicit lengths keep the embedded NUL bytes, which a plain C-string constructor would
  // stop at.
  const std::string kWasm = std::string("\0asm\1\0\0\0", 8);
  const std::string kPacked = std::string("\x1f\x8b\x08\0packed", 10);
  // The order of these members matters: scratch is built first, root is made from scratch.path,
  // and files is made from root.
  ScratchDir scratch;
  fs::path root = fs::path(scratch.path) / "play";
  WebFiles files{root.string()};
};

TEST(WebFiles, ServesOnlyPlainFilesInsideTheFolder) {
  WebFolder web;
  struct Row {
    const char* path;
    int status;
    std::string body;  // when 200
  };
  // The body is compared only for 200 replies. Any "..", even one that lands back inside, is
  // refused, as are percent-encoded dots or slashes, backslashes, doubled slashes and control
  // bytes.
  const Row rows[] = {
      {"/play/", 200, WebFolder::kPage},
      {"/play/index.html", 200, WebFolder::kPage},
      {"/play/cylindrix.js", 200, "console.log('cylindrix');\n"},
      {"/play/sub/page.css", 200, "body{}\n"},
      {"/play/in.js", 200, "console.log('cylindrix');\n"},  // a link that stays inside
      {"/play/missing.js", 404, ""},
      {"/play/sub", 404, ""},   // a folder: no listing
      {"/play/sub/", 404, ""},  // no index.html there
      {"/play/.hidden", 404, ""},
      {"/play/../secret.txt", 404, ""},
      {"/play/sub/../../secret.txt", 404, ""},
      {"/play/sub/../index.html", 404, ""},
      {"/play/%2e%2e/secret.txt", 404, ""},
      {"/play/..%2fsecret.txt", 404, ""},
      {"/play/index%2ehtml", 404, ""},
      {"/play/sub\\..\\..\\secret.txt", 404, ""},
      {"/play//index.html", 404, ""},
      {"/play/out.txt", 404, ""},            // a link out of the folder
      {"/play/outdir/secret.txt", 404, ""},  // through a linked folder
      {"/play/private/secret.txt", 404, ""},  // to "play-private", beside "play"
      {"/play/index.html\x01", 404, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    Reply reply = web.Get(row.path);
    EXPECT_EQ(reply.status, row.status);
    if (row.status == 200) {
      ASSERT_TRUE(reply.body);
      EXPECT_EQ(*reply.body, row.body);
      EXPECT_EQ(HeaderValue(reply.headers, "Content-Security-Policy"), kWebContentSecurityPolicy);
    } else {
      // A refusal may carry a body, but it must never carry the secret files' contents.
      EXPECT_EQ(reply.body ? reply.body->find("secret") : std::string::npos, std::string::npos);
    }
  }

  // The bare folder name redirects to the slash form rather than serving the page.
  Reply moved = web.Get("/play");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(HeaderValue(moved.headers, "Location"), "/play/");
  // Methods other than GET and HEAD get 405.
  EXPECT_EQ(web.Get("/play/", "", "", "POST").status, 405);
  EXPECT_EQ(web.Get("/play/", "", "", "HEAD").status, 200);

  // A root that does not exist is not an error when WebFiles is built; requests just get 404.
  WebFiles nowhere((fs::path(web.scratch.path) / "not-there").string());
  Request request;
  request.method = "GET";
  request.path = "/play/";
  EXPECT_EQ(nowhere.Handle(request).status, 404);
}

TEST(WebFiles, CachingAndGzipFollowTheNameAndTheClient) {
  WebFolder web;
  // With gzip accepted but no index.html.gz beside it, the page goes out plain and carries no Vary
  // header.
  Reply page = web.Get("/play/", "gzip");
  EXPECT_STREQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_STREQ(page.cache_control, "no-cache");
  EXPECT_EQ(HeaderValue(page.headers, "Content-Encoding"), "");  // no index.html.gz
  EXPECT_EQ(HeaderValue(page.headers, "Vary"), "");

  // "gzip;q=0" refuses gzip even though the client lists it. Both replies carry the year-long
  // immutable caching of a content-named file. Both carry Vary, because a .gz copy exists and the
  // choice depends on the client.
  Reply plain = web.Get("/play/cylindrix.0123abcd.wasm", "br, gzip;q=0");
  Reply packed = web.Get("/play/cylindrix.0123abcd.wasm", "gzip, deflate");
  for (const Reply* reply : {&plain, &packed}) {
    EXPECT_EQ(reply->status, 200);
    EXPECT_STREQ(reply->content_type, "application/wasm");
    EXPECT_STREQ(reply->cache_control, "public, max-age=31536000, immutable");
    EXPECT_EQ(HeaderValue(reply->headers, "Vary"), "Accept-Encoding");
  }
  ASSERT_TRUE(plain.body && packed.body);
  EXPECT_EQ(*plain.body, web.kWasm);
  EXPECT_EQ(HeaderValue(plain.headers, "Content-Encoding"), "");
  EXPECT_EQ(*packed.body, web.kPacked);
  EXPECT_EQ(HeaderValue(packed.headers, "Content-Encoding"), "gzip");
  // The plain and gzip bodies carry different tags, so a cache cannot swap one for the other.
  EXPECT_NE(plain.etag, packed.etag);

  // Each representation revalidates against its own tag only.
  EXPECT_EQ(web.Get("/play/cylindrix.0123abcd.wasm", "gzip", packed.etag).status, 304);
  // The plain copy's tag does not match the gzip reply, so the full gzip body is sent again.
  EXPECT_EQ(web.Get("/play/cylindrix.0123abcd.wasm", "gzip", plain.etag).status, 200);
  Reply unchanged = web.Get("/play/", "", page.etag);
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_FALSE(unchanged.body);
  EXPECT_EQ(unchanged.etag, page.etag);

  // A new file under the same name is read again, with a new tag.
  Write(web.root / "index.html", "<!DOCTYPE html><title>Cylindrix, new</title>\n");
  Reply fresh = web.Get("/play/", "", page.etag);
  EXPECT_EQ(fresh.status, 200);
  ASSERT_TRUE(fresh.body);
  EXPECT_EQ(*fresh.body, "<!DOCTYPE html><title>Cylindrix, new</title>\n");
  EXPECT_NE(fresh.etag, page.etag);
  // Once the file is gone, the next request is a 404 rather than a copy kept from before.
  fs::remove(web.root / "index.html");
  EXPECT_EQ(web.Get("/play/").status, 404);
}

// The page's service worker is allowed /play/ and no more, and is checked
// for a new version on every visit; no other file carries the permission.
TEST(WebFiles, TheServiceWorkerIsAllowedThePlayFolderOnly) {
  WebFolder web;
  Write(web.root / "service_worker.js", "self.addEventListener('fetch', () => {});\n");
  Write(web.root / "sub" / "service_worker.js", "// not the page's\n");
  Reply worker = web.Get("/play/service_worker.js");
  EXPECT_EQ(worker.status, 200);
  EXPECT_STREQ(worker.content_type, "text/javascript; charset=utf-8");
  EXPECT_STREQ(worker.cache_control, "no-cache");
  EXPECT_EQ(HeaderValue(worker.headers, "Service-Worker-Allowed"), "/play/");
  // The copy in sub/ shares the name but not the header, so the permission goes only to the file
  // at the folder's top.
  for (const char* path : {"/play/", "/play/cylindrix.js", "/play/sub/service_worker.js"}) {
    SCOPED_TRACE(path);
    Reply other = web.Get(path);
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(HeaderValue(other.headers, "Service-Worker-Allowed"), "");
  }
}

// Someone with write access to the folder swaps a file, or a folder, with a
// link out of it, back and forth as fast as they can, while it is asked
// for: every answer is the file inside or a 404, never what the link names.
TEST(WebFiles, ALinkSwappedInWhileServingIsNeverFollowedOut) {
  // The link names begin with a dot, so the links themselves are never served as hidden files.
  WebFolder web;
  Write(web.root / "swap.txt", "inside\n");
  Write(web.root / "swapdir" / "page.txt", "inside\n");
  Write(fs::path(web.scratch.path) / "outside" / "page.txt", "secret\n");
  fs::create_symlink("../secret.txt", web.root / ".swap-link");
  fs::create_symlink("../outside", web.root / ".swapdir-link");
  struct Row {
    const char* path;
    fs::path swapped, link;
  } rows[] = {
      {"/play/swap.txt", web.root / "swap.txt", web.root / ".swap-link"},
      {"/play/swapdir/page.txt", web.root / "swapdir", web.root / ".swapdir-link"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    // renameat2 with RENAME_EXCHANGE swaps the two names in one atomic step, so the served name is
    // always either the real file or the link. The lambda uses row, stop and swaps by reference,
    // which is why join comes before they go out of scope.
    std::thread swapper([&] {
      while (!stop) {
        if (renameat2(AT_FDCWD, row.swapped.c_str(), AT_FDCWD, row.link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
      }
    });
    int inside = 0, leaked = 0;
    auto give_up = Clock::now() + std::chrono::seconds(2);
    // Requests keep going until there have been 1000 inside answers and 1000 swaps, or until two
    // seconds pass.
    while (Clock::now() < give_up && (inside < 1000 || swaps < 1000)) {
      Reply reply = web.Get(row.path);
      // A 404 while the link sits under the name is allowed. Only a 200 with other contents counts
      // as a leak.
      if (reply.status != 200) continue;
      ASSERT_TRUE(reply.body);
      if (*reply.body == "inside\n") ++inside;
      else ++leaked;
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(leaked, 0);
    // Both counts must be above zero, so the race really took place and the test did not pass with
    // nothing to check.
    EXPECT_GT(inside, 0);
    EXPECT_GT(swaps, 0);
  }
}

TEST(WebFiles, TheRealServerServesThePlayFolder) {
  WebFolder web;
  ScratchDir dir;
  LiveServer server(dir.path, {{"WebRoot", web.root.string()}});
  ASSERT_TRUE(server.Start()) << server.Log();
  // A valid folder gives no startup message naming WebRoot. The next test shows that a missing
  // folder does.
  EXPECT_EQ(server.Log().find("WebRoot"), std::string::npos) << server.Log();

  Answer page = Exchange(server.Port(), "GET /play/ HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Status(page), 200) << page.bytes;
  std::string head = Head(page);
  EXPECT_NE(head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Security-Policy: " + std::string(kWebContentSecurityPolicy) + "\r\n"),
            std::string::npos)
      << head;
  // The body is everything after the first blank line.
  EXPECT_EQ(page.bytes.substr(page.bytes.find("\r\n\r\n") + 4), WebFolder::kPage);

  Answer packed = Exchange(server.Port(),
                           "GET /play/cylindrix.0123abcd.wasm HTTP/1.1\r\nHost: localhost\r\n"
                           "Accept-Encoding: gzip, deflate\r\nConnection: close\r\n\r\n");
  head = Head(packed);
  EXPECT_NE(head.find("\r\nContent-Type: application/wasm\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos) << head;
  // Content-Length must be the gzip file's size, not the plain file's.
  EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(web.kPacked.size()) + "\r\n"), std::string::npos) << head;
  EXPECT_EQ(packed.bytes.substr(packed.bytes.find("\r\n\r\n") + 4), web.kPacked);

  Answer moved = Exchange(server.Port(), "GET /play HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Status(moved), 301);
  EXPECT_NE(Head(moved).find("\r\nLocation: /play/"), std::string::npos) << moved.bytes;
  Answer escape =
      Exchange(server.Port(), "GET /play/%2e%2e/secret.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Status(escape), 404);

  // The leaderboard page offers the game.
  Answer list = Exchange(server.Port(), "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Status(list), 200);
  EXPECT_NE(list.bytes.find("<a href=\"/play/\">Play</a>"), std::string::npos);
}

TEST(WebFiles, AMissingFolderIsSaidAtStartAndAnswers404) {
  ScratchDir dir;
  // The server still starts with a WebRoot that does not exist.
  LiveServer server(dir.path, {{"WebRoot", dir.path + "/no-such-folder"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  EXPECT_NE(server.Log().find("no folder at WebRoot " + dir.path + "/no-such-folder"), std::string::npos)
      << server.Log();
  Answer page = Exchange(server.Port(), "GET /play/ HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(Status(page), 404) << page.bytes;
  // Other routes keep working: an HTTP/1.0 request with no Host still gets the scores.
  Answer list = Exchange(server.Port(), "GET /cylindrix/getScores.php HTTP/1.0\r\n\r\n");
  EXPECT_EQ(Status(list), 200);
}

}  // namespace
}  // namespace cylindrix::server::testing
