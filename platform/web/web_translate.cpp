/*
 * Turns browser-side input into the game's terms. Key names become game key codes or typed
 * characters, and the keys the game read on a frame become bits for a touch screen's buttons. The
 * game's request lines become one BrowserRequest a page can send. ShownKeys keeps the previous
 * frame's bits, so the page changes only after two equal frames in a row.
 */
#include "platform/web/web_translate.h"

#include <cctype>

namespace cylindrix::web {

namespace {

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips only spaces and tabs. Header names and values are matched and kept without them.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The one code point of UTF-8 text, or -1 when the text is not exactly one
// well-formed code point.
int32_t OneCodePoint(std::string_view text) {
  if (text.empty()) return -1;
  const auto lead = static_cast<uint8_t>(text[0]);
  size_t length = 0;
  uint32_t cp = 0;
  if (lead < 0x80) {
    length = 1, cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07u;
  } else {
    return -1;
  }
  // Extra or missing bytes reject the text: "ab" has a one-byte lead but size 2, so it gives -1.
  if (text.size() != length) return -1;
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if ((byte & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (byte & 0x3Fu);
  }
  constexpr uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms, such as C0 80, which decodes to 0 although two bytes need at least
  // 0x80. It also rejects values past 0x10FFFF.
  if (cp < kMinForLength[length] || cp > 0x10FFFF) return -1;
  return static_cast<int32_t>(cp);
}

}  // namespace

int GameKey(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    // 'q' gives 'Q' (81).
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return c;
    return -1;
  }
  struct Named {
    std::string_view name;
    int code;
  };
  constexpr Named kNamed[] = {{"Backspace", 8}, {"Tab", 9}, {"Enter", 13}, {"Escape", 27}, {"Esc", 27}};
  for (const Named& n : kNamed) {
    if (key == n.name) return n.code;
  }
  return -1;
}

uint16_t TypedChar(std::string_view key) {
  if (key == "Enter") return 13;
  if (key == "Backspace") return 8;
  const int32_t cp = OneCodePoint(key);
  // Control characters and the -1 for bad text give 0. "Tab" is no single code point, so it types
  // nothing; "é" (C3 A9) gives 0xE9.
  if (cp < 0x20 || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return static_cast<uint16_t>(cp);
}

int ScreenKeys(const Input& input) {
  const bool pause = input.KeyRead(Key::Letter('P'));
  const bool quit = input.KeyRead(Key::Escape);
  int shown = 0;
  if (input.KeyRead(Key::Letter('S'))) shown |= kShowSync;
  // P together with Escape marks play, so it shows Pause; P alone marks the pause, so it shows
  // Resume.
  if (pause) shown |= quit ? kShowPause : kShowResume;
  if (quit) shown |= kShowQuit;
  if (input.KeyRead(Key::Letter('Y'))) shown |= kShowYes;
  if (input.KeyRead(Key::Letter('N'))) shown |= kShowNo;
  if (input.CharsRead()) shown |= kShowNameEntry;
  return shown;
}

int ShownKeys::AfterFrame(int read) {
  const bool steady = read == last_read_;
  last_read_ = read;
  // ScreenKeys never returns -1, so the first frame is never steady. Reads A, A, A return -1, A,
  // -1.
  if (!steady || read == shown_) return -1;
  shown_ = read;
  return read;
}

bool ToBrowserRequest(const std::vector<std::string>& lines, BrowserRequest& out) {
  if (lines.empty()) return false;
  // "METHOD TARGET VERSION", single spaces as the game writes it.
  const std::string_view request = lines[0];
  const size_t first = request.find(' ');
  // Searches for the second space only when a first one exists; npos passes through and fails
  // below.
  const size_t second = first == std::string_view::npos ? first : request.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  out = BrowserRequest{};
  out.method = std::string(request.substr(0, first));
  // On failure `out` is already reset and partly filled.
  if (out.method != "GET" && out.method != "POST") return false;
  std::string_view target = request.substr(first + 1, second - first - 1);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && SameNoCase(target.substr(0, scheme.size()), scheme)) {
      target.remove_prefix(scheme.size());
      const size_t path = target.find_first_of("/?");
      target = path == std::string_view::npos ? std::string_view() : target.substr(path);
      break;
    }
  }
  // An empty or query-only target gets a leading '/': "?x" becomes "/?x".
  if (target.empty() || target[0] == '?') out.path.push_back('/');
  out.path += target;
  // A relative target such as "a/b" is refused here.
  if (out.path[0] != '/') return false;

  // The head ends at an empty line; the game's lone-LF line is one too on
  // the wire (LF, then the CR LF that follows it is never read as body).
  size_t i = 1;
  for (; i < lines.size() && !lines[i].empty() && lines[i] != "\n"; ++i) {
    const std::string_view header = lines[i];
    const size_t colon = header.find(':');
    if (colon != std::string_view::npos && SameNoCase(Trim(header.substr(0, colon)), "Content-Type")) {
      out.content_type = std::string(Trim(header.substr(colon + 1)));
    }
  }
  if (out.method == "POST") {
    // The ++i skips the blank line, and every later line, the last included, gets CR LF. With no
    // blank line, i passes the end and the body stays empty.
    for (++i; i < lines.size(); ++i) out.body.append(lines[i]).append("\r\n");
  }
  return true;
}

}  // namespace cylindrix::web
