// settings.cpp - reading the settings.
#include "server/settings.h"

#include <charconv>
#include <functional>

#include "build_settings.h"
#include "server/proxy.h"

namespace cylindrix::server {

namespace {

// Only a whole match counts: the end check refuses "80x", and an empty text fails the parse, so
// `out` is left alone unless all the text is a number.
template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, out);
  return result.ec == std::errc() && result.ptr == end;
}

bool IntIn(std::string_view text, int low, int high, int& out) {
  int value = 0;
  // `out` is written only after the range check passes, so a refused value leaves the earlier
  // setting in place.
  if (!ParseNumber(text, value) || value < low || value > high) return false;
  out = value;
  return true;
}

bool RateIn(std::string_view text, double& out) {
  double value = 0;
  // `!(value > 0)` also refuses NaN, which from_chars can parse and which fails every comparison;
  // infinity fails the 1e9 bound.
  if (!ParseNumber(text, value) || !(value > 0) || value > 1e9) return false;
  out = value;
  return true;
}

// A solution constant: signed or unsigned 32-bit decimal, kept as its 32 bits.
bool Constant(std::string_view text, int32_t& out) {
  int64_t value = 0;
  // Both spellings of a 32-bit pattern are taken: "4294967295" and "-1" both end as the bits
  // 0xFFFFFFFF, that is -1 as int32_t.
  if (!ParseNumber(text, value) || value < INT32_MIN || value > UINT32_MAX) return false;
  out = static_cast<int32_t>(static_cast<uint32_t>(value));
  return true;
}

// The same prefix marks environment-file lines in a settings file, builds each key's variable name
// and picks out unknown variables.
constexpr std::string_view kEnvironmentPrefix = "CYLINDRIX_SERVER_";

// One setting: its name as written in a file, and a function that stores a value into Settings and
// returns whether the value is accepted.
struct Key {
  const char* name;
  std::function<bool(std::string_view, Settings&)> apply;
};

const std::vector<Key>& Keys() {
  // Built once on first use; names are matched exactly and case-sensitively, and the string keys
  // store their value before reporting whether it was empty.
  static const std::vector<Key> keys = {
      {"Address", [](std::string_view v, Settings& s) { s.address = std::string(v); return !v.empty(); }},
      {"Port", [](std::string_view v, Settings& s) { return IntIn(v, 0, 65535, s.port); }},
      {"PortFile", [](std::string_view v, Settings& s) { s.port_file = std::string(v); return true; }},
      {"Database", [](std::string_view v, Settings& s) { s.database = std::string(v); return !v.empty(); }},
      {"BusyTimeout", [](std::string_view v, Settings& s) { return IntIn(v, 0, 600000, s.busy_timeout_ms); }},
      {"SolutionMultiplier", [](std::string_view v, Settings& s) { return Constant(v, s.solution_multiplier); }},
      {"SolutionAddend", [](std::string_view v, Settings& s) { return Constant(v, s.solution_addend); }},
      {"ChallengeLifetime", [](std::string_view v, Settings& s) { return IntIn(v, 1, 86400, s.challenge_lifetime_s); }},
      {"OpenChallengesPerAddress",
       [](std::string_view v, Settings& s) { return IntIn(v, 1, 1000000, s.open_challenges_per_address); }},
      {"OpenChallengesPerPrefix",
       [](std::string_view v, Settings& s) { return IntIn(v, 1, 100000000, s.open_challenges_per_prefix); }},
      {"OpenChallengesTotal",
       [](std::string_view v, Settings& s) { return IntIn(v, 1, 100000000, s.open_challenges_total); }},
      {"ChallengesPerMinute", [](std::string_view v, Settings& s) { return RateIn(v, s.challenges_per_minute); }},
      {"ChallengeBurst", [](std::string_view v, Settings& s) { return RateIn(v, s.challenge_burst); }},
      {"PostsPerMinute", [](std::string_view v, Settings& s) { return RateIn(v, s.posts_per_minute); }},
      {"PostBurst", [](std::string_view v, Settings& s) { return RateIn(v, s.post_burst); }},
      {"ViewsPerMinute", [](std::string_view v, Settings& s) { return RateIn(v, s.views_per_minute); }},
      {"ViewBurst", [](std::string_view v, Settings& s) { return RateIn(v, s.view_burst); }},
      {"MaxConnections", [](std::string_view v, Settings& s) { return IntIn(v, 1, 1000000, s.max_connections); }},
      {"MaxConnectionsPerAddress",
       [](std::string_view v, Settings& s) { return IntIn(v, 1, 1000000, s.max_connections_per_address); }},
      {"MaxConnectionsPerPrefix",
       [](std::string_view v, Settings& s) { return IntIn(v, 1, 1000000, s.max_connections_per_prefix); }},
      {"RequestTimeout", [](std::string_view v, Settings& s) { return IntIn(v, 1, 3600, s.request_timeout_s); }},
      {"Threads", [](std::string_view v, Settings& s) { return IntIn(v, 1, 256, s.threads); }},
      {"Seasons", [](std::string_view v, Settings& s) { return ParseSeasonSchedule(v, &s.seasons); }},
      {"AddressRetention",
       [](std::string_view v, Settings& s) { return IntIn(v, 0, 36500, s.address_retention_days); }},
      {"WebRoot", [](std::string_view v, Settings& s) { s.web_root = std::string(v); return !v.empty(); }},
      {"TrustedProxies",
       [](std::string_view v, Settings& s) {
         // The text is stored as given, and whether it is accepted is left to
         // TrustedPeers().Parse, whose message is not passed on.
         std::string ignored;
         s.trusted_proxies = std::string(v);
         return TrustedPeers().Parse(v, &ignored);
       }},
      {"Listing",
       [](std::string_view v, Settings& s) {
         // Any value other than "verified" clears listing_verified, and "all" is the only other
         // value accepted.
         s.listing_verified = v == "verified";
         return v == "all" || v == "verified";
       }},
      {"ReplayBytes", [](std::string_view v, Settings& s) { return IntIn(v, 1, 700 * 1024, s.replay_bytes); }},
      {"ReplaysPerMinute", [](std::string_view v, Settings& s) { return RateIn(v, s.replays_per_minute); }},
      {"ReplayBurst", [](std::string_view v, Settings& s) { return RateIn(v, s.replay_burst); }},
      {"ReplayQueue", [](std::string_view v, Settings& s) { return IntIn(v, 0, 1000000, s.replay_queue); }},
      {"ReplayCheckTime", [](std::string_view v, Settings& s) { return IntIn(v, 1, 3600000, s.replay_check_ms); }},
      {"ReplayCheckers", [](std::string_view v, Settings& s) { return IntIn(v, 0, 256, s.replay_checkers); }},
      {"ReplaysKept", [](std::string_view v, Settings& s) { return IntIn(v, 0, 100000000, s.replays_kept); }},
  };
  return keys;
}

// "SolutionMultiplier" -> "CYLINDRIX_SERVER_SOLUTION_MULTIPLIER"
std::string EnvironmentName(std::string_view key) {
  // Each capital after the first gets a "_" before it and lower case is raised: "PortFile" gives
  // CYLINDRIX_SERVER_PORT_FILE.
  std::string name(kEnvironmentPrefix);
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (i > 0 && c >= 'A' && c <= 'Z') name.push_back('_');
    name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return name;
}

// A trailing '\r' is dropped as well, so a line from a CRLF file loses its carriage return; a
// leading '\r' is kept.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// One line of a settings file (or, in the environment file's form, the
// lines one value spans): the key and its value as read.
struct Assignment {
  std::string key;
  std::string value;
  int line = 0;              // where it starts, from 1
  bool environment = false;  // a CYLINDRIX_SERVER_*= line
  bool complete = true;      // false: no "=" on the line
};

bool NewLine(char c) { return c == '\n' || c == '\r'; }
bool Blank(char c) { return c == ' ' || c == '\t'; }

// The value of a CYLINDRIX_SERVER_*= line from just after its "=", read as
// systemd (252, Debian 12's) reads an EnvironmentFile=: blanks before it
// dropped; '...' taken as it stands and "..." with \" \\ \` \$ escaped,
// both perhaps over several lines; outside quotes, a backslash escapes the
// next character or joins the next line, trailing blanks go, and "#" is
// part of the value. Quoted and plain pieces next to each other join up.
std::string EnvironmentValue(const std::string& text, std::size_t& i, int& line) {
  // Before: between pieces, where blanks are skipped and a quote opens; Plain: inside unquoted
  // text; Single and Double: inside quotes.
  enum class State { Before, Plain, Single, Double } state = State::Before;
  std::string value;
  std::size_t trailing = std::string::npos;  // where trailing blanks of a plain piece start
  // On return `i` is at the newline or '\r' that ended the value, or at the end of the text, and
  // `line` has counted every newline inside the value.
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // A newline ends the value only outside quotes; inside quotes it is kept and counted.
    if (c == '\n' && state != State::Single && state != State::Double) break;
    if (c == '\n') ++line;
    if (c == '\r' && (state == State::Before || state == State::Plain)) break;
    switch (state) {
      case State::Before:
      case State::Plain:
        // A quote opens only between pieces: after plain text the state is Plain, so a'b' keeps
        // its quotes as characters.
        if (state == State::Before && c == '\'') {
          state = State::Single;
        } else if (state == State::Before && c == '"') {
          state = State::Double;
        } else if (c == '\\') {
          state = State::Plain;
          trailing = std::string::npos;
          if (i + 1 < text.size()) {
            ++i;
            if (text[i] == '\n') ++line;
            if (!NewLine(text[i])) value.push_back(text[i]);
          }
        } else if (state == State::Plain || !Blank(c)) {
          state = State::Plain;
          if (!Blank(c)) {
            trailing = std::string::npos;
          } else if (trailing == std::string::npos) {
            trailing = value.size();
          }
          value.push_back(c);
        }
        break;
      case State::Single:
        if (c == '\'') {
          // Back to Before rather than Plain, so a following quote can open a new piece: 'a'"b"
          // gives ab.
          state = State::Before;
        } else {
          value.push_back(c);
        }
        break;
      case State::Double:
        if (c == '"') {
          state = State::Before;
        } else if (c == '\\' && i + 1 < text.size()) {
          const char next = text[++i];
          if (next == '\n') ++line;
          if (next == '"' || next == '\\' || next == '`' || next == '$') {
            value.push_back(next);
          } else if (next != '\n') {
            value.push_back('\\');
            value.push_back(next);
          }
        } else {
          value.push_back(c);
        }
        break;
    }
  }
  // Only trailing blanks of a final plain piece are cut: `a  ` gives "a", while `'a  '` keeps its
  // blanks.
  if (state == State::Plain && trailing != std::string::npos) value.resize(trailing);
  return value;
}

// The assignments of a settings file, in order. Blank lines and lines
// starting with "#" or ";" are skipped. A "Key = value" line ends at a "#"
// that starts the value or follows a blank (so "/x/a#b" is one value); a
// CYLINDRIX_SERVER_*= line is read as systemd reads it (EnvironmentValue).
// False with a message for a comment continued by a backslash, which
// systemd versions read differently.
bool SplitSettingsText(const std::string& text, std::vector<Assignment>* out, std::string* error) {
  // Line numbers start at 1 and move on at each '\n', here and inside EnvironmentValue through the
  // reference, so each assignment reports where it starts.
  int line = 1;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (Blank(c) || NewLine(c)) {
      if (c == '\n') ++line;
      ++i;
      continue;
    }
    Assignment assignment;
    assignment.line = line;
    // A comment runs to the end of its line; a backslash skips the character after it, so only a
    // backslash right before a line end is refused, and a doubled one is not.
    if (c == '#' || c == ';') {
      for (++i; i < text.size() && !NewLine(text[i]); ++i) {
        if (text[i] != '\\') continue;
        if (i + 1 < text.size() && NewLine(text[i + 1])) {
          *error = "config line " + std::to_string(line) + ": a comment ending in \\ (remove the \\)";
          return false;
        }
        ++i;
      }
      continue;
    }
    // The key is everything up to the first '=' on the line, trimmed, so "Port = 80" gives "Port".
    std::size_t key_start = i;
    while (i < text.size() && text[i] != '=' && !NewLine(text[i])) ++i;
    assignment.key = std::string(Trim(std::string_view(text).substr(key_start, i - key_start)));
    assignment.environment = assignment.key.starts_with(kEnvironmentPrefix);
    // A line with no '=' is still kept, marked incomplete, so that ApplyConfigText reports it with
    // its line number.
    if (i == text.size() || text[i] != '=') {
      assignment.complete = false;
    } else if (assignment.environment) {
      ++i;
      assignment.value = EnvironmentValue(text, i, line);
    } else {
      std::size_t value_start = ++i;
      while (i < text.size() && !NewLine(text[i])) ++i;
      std::string_view value = std::string_view(text).substr(value_start, i - value_start);
      // A '#' starts a comment when only blanks come before it or a blank is right before it: in "
      // /x/a#b # note" the first '#' follows 'a' and stays, and the second cuts the value to
      // "/x/a#b". Checking the empty prefix first keeps `hash - 1` from being read at 0.
      for (std::size_t hash = value.find('#'); hash != std::string_view::npos; hash = value.find('#', hash + 1)) {
        if (Trim(value.substr(0, hash)).empty() || Blank(value[hash - 1])) {
          value = value.substr(0, hash);
          break;
        }
      }
      assignment.value = std::string(Trim(value));
    }
    // Assignments keep file order, so when applied a later line for the same key overrides an
    // earlier one.
    out->push_back(std::move(assignment));
  }
  return true;
}

}  // namespace

Settings DefaultSettings() {
  Settings settings;
  // Replaces the zeros in Settings with the game's build constants.
  settings.solution_multiplier = cylindrix::settings::kSolutionMultiplier;
  settings.solution_addend = cylindrix::settings::kSolutionAddend;
  return settings;
}

// Lines are applied in order into `settings` itself, so when a later line fails, the earlier lines
// have already taken effect.
bool ApplyConfigText(const std::string& text, Settings& settings, std::string* error) {
  std::vector<Assignment> assignments;
  if (!SplitSettingsText(text, &assignments, error)) return false;
  for (const Assignment& assignment : assignments) {
    const Key* found = nullptr;
    for (const Key& k : Keys()) {
      // The loop does not stop at a match, but names are distinct so at most one key matches; an
      // environment-form line is matched by its derived variable name, any other by the key as
      // written.
      if (assignment.environment ? assignment.key == EnvironmentName(k.name) : assignment.key == k.name) found = &k;
    }
    if (!assignment.complete || !found || !found->apply(assignment.value, settings)) {
      *error = "config line " + std::to_string(assignment.line) + ": " +
               (found ? "bad value for " + std::string(found->name)
                     : "not a known \"Key = value\" or CYLINDRIX_SERVER_KEY=value line");
      return false;
    }
  }
  return true;
}

// Keys are the outer loop, so settings are applied in Keys() order; a variable given twice is
// applied twice, the later entry winning. Values are only trimmed, with no quote handling.
bool ApplyEnvironment(const std::vector<std::string>& environment, Settings& settings, std::string* error) {
  for (const Key& key : Keys()) {
    std::string prefix = EnvironmentName(key.name) + "=";
    for (const std::string& entry : environment) {
      // The prefix includes "=", so CYLINDRIX_SERVER_PORT does not match an entry
      // CYLINDRIX_SERVER_PORT_FILE=....
      if (entry.compare(0, prefix.size(), prefix) != 0) continue;
      if (!key.apply(Trim(std::string_view(entry).substr(prefix.size())), settings)) {
        *error = "bad value in " + EnvironmentName(key.name);
        return false;
      }
    }
  }
  return true;
}

}  // namespace cylindrix::server

namespace cylindrix::server {

std::vector<std::string> UnknownEnvironmentNames(const std::vector<std::string>& environment) {
  std::vector<std::string> unknown;
  for (const std::string& entry : environment) {
    if (!entry.starts_with(kEnvironmentPrefix)) continue;
    // The name is the text before the first '='; an entry with no '=' is taken whole. Order is
    // kept, and a repeated unknown name appears each time.
    std::string name = entry.substr(0, entry.find('='));
    bool known = false;
    for (const Key& key : Keys()) known |= name == EnvironmentName(key.name);
    if (!known) unknown.push_back(name);
  }
  return unknown;
}

}  // namespace cylindrix::server
