// form.cpp - form fields and their checks.
#include "server/form.h"

namespace cylindrix::server {

namespace {

// The -1 result is how Decode tells that a %-sequence is broken.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For example, "A%2FB+C" decodes to "A/B C". "%4" at the end, or "%zz", gives nothing, and one
// broken field fails the whole form.
std::optional<std::string> Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int high = HexValue(text[i + 1]);
      int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Unsigned decimal digits only, at most max_digits of them.
std::optional<int64_t> Digits(std::string_view text, std::size_t max_digits) {
  // Checking the length first bounds the value: even 12 digits stay below 10^12, which fits int64.
  // An empty text is refused.
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Calls visit(raw key, raw value) for every non-empty "key=value" piece of
// the body, in order, until it returns false; returns what the last call did.
// Trailing CR and LF bytes of the body are not part of its last value.
template <typename Visit>
bool ForEachField(std::string_view body, Visit visit) {
  while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.remove_suffix(1);
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t amp = body.find('&', pos);
    std::size_t end = amp == std::string_view::npos ? body.size() : amp;
    std::string_view pair = body.substr(pos, end - pos);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      // A piece without "=" is visited with an empty value. Empty pieces, as in "a=1&&b=2", are
      // skipped.
      if (!visit(pair.substr(0, eq), eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1))) {
        return false;
      }
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return true;
}

}  // namespace

std::optional<std::map<std::string, std::string>> ParseForm(std::string_view body) {
  std::map<std::string, std::string> fields;
  bool ok = ForEachField(body, [&](std::string_view raw_key, std::string_view raw_value) {
    auto key = Decode(raw_key);
    auto value = Decode(raw_value);
    // emplace returns false for a key already seen, which stops the walk, and ParseForm then
    // returns nothing.
    return key && value && fields.emplace(std::move(*key), std::move(*value)).second;
  });
  if (!ok) return std::nullopt;
  return fields;
}

std::vector<std::string> RecordIdsNamed(std::string_view body) {
  std::vector<std::string> ids;
  ForEachField(body, [&](std::string_view raw_key, std::string_view raw_value) {
    // Because the lambda always returns true, every piece is visited. A value that cannot be
    // decoded is kept as it was sent.
    if (Decode(raw_key) == "recID") ids.push_back(Decode(raw_value).value_or(std::string(raw_value)));
    return true;
  });
  return ids;
}

bool ValidName(std::string_view name) {
  // The length is counted in bytes; lower-case letters fall outside both tests and are refused.
  if (name.size() > kNameLength) return false;
  for (char c : name) {
    bool letter = c >= 'A' && c <= 'Z';
    bool other = c == ' ' || (c >= '-' && c <= ';');  // - . / 0-9 : ;
    if (!letter && !other) return false;
  }
  return true;
}

std::string PaddedName(std::string_view name) {
  std::string padded(name);
  // "ACE" becomes "ACE" followed by 17 dots; a 20-character name is left as it is.
  if (padded.size() < kNameLength) padded.append(kNameLength - padded.size(), '.');
  return padded;
}

std::string_view ShownName(std::string_view stored) {
  while (!stored.empty() && stored.back() == '.') stored.remove_suffix(1);
  return stored;
}

std::optional<int32_t> ParseScore(std::string_view text) {
  // Up to 10 digits are read, so a value as large as 9,999,999,999 fits before the kMaxScore test.
  // A sign is refused.
  auto value = Digits(text, 10);
  if (!value || *value > kMaxScore) return std::nullopt;
  return static_cast<int32_t>(*value);
}

std::optional<uint32_t> ParseSolution(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  auto value = Digits(text, 12);
  if (!value) return std::nullopt;
  // A negative text may go down to -2147483648 (a magnitude of 2^31); a positive one may go up to
  // 4294967295.
  if (negative ? *value > 0x80000000LL : *value > 0xFFFFFFFFLL) return std::nullopt;
  // "-5" gives 4294967296 - 5 = 4294967291, the same bits as the unsigned text. "-0" gives 2^32,
  // which the mask turns into 0.
  uint64_t bits = negative ? (uint64_t{1} << 32) - static_cast<uint64_t>(*value) : static_cast<uint64_t>(*value);
  return static_cast<uint32_t>(bits & 0xFFFFFFFFu);
}

uint32_t ExpectedSolution(uint32_t challenge, uint32_t multiplier, uint32_t addend) {
  return challenge * multiplier + addend;  // unsigned arithmetic wraps in 32 bits
}

}  // namespace cylindrix::server
