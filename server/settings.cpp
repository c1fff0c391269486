// settings.cpp - reading the settings.
#include "server/settings.h"

#include <charconv>
#include <functional>
#include <sstream>

#include "build_settings.h"
#include "server/proxy.h"

namespace cylindrix::server {

namespace {

template <typename T>
bool ParseNumber(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  auto result = std::from_chars(text.data(), end, out);
  return result.ec == std::errc() && result.ptr == end;
}

bool IntIn(std::string_view text, int low, int high, int& out) {
  int value = 0;
  if (!ParseNumber(text, value) || value < low || value > high) return false;
  out = value;
  return true;
}

bool RateIn(std::string_view text, double& out) {
  double value = 0;
  if (!ParseNumber(text, value) || !(value > 0) || value > 1e9) return false;
  out = value;
  return true;
}

// A solution constant: signed or unsigned 32-bit decimal, kept as its 32 bits.
bool Constant(std::string_view text, int32_t& out) {
  int64_t value = 0;
  if (!ParseNumber(text, value) || value < INT32_MIN || value > UINT32_MAX) return false;
  out = static_cast<int32_t>(static_cast<uint32_t>(value));
  return true;
}

constexpr std::string_view kEnvironmentPrefix = "CYLINDRIX_SERVER_";

struct Key {
  const char* name;
  std::function<bool(std::string_view, Settings&)> apply;
};

const std::vector<Key>& Keys() {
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
         std::string ignored;
         s.trusted_proxies = std::string(v);
         return TrustedPeers().Parse(v, &ignored);
       }},
      {"Listing",
       [](std::string_view v, Settings& s) {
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
  std::string name(kEnvironmentPrefix);
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (i > 0 && c >= 'A' && c <= 'Z') name.push_back('_');
    name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return name;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

Settings DefaultSettings() {
  Settings settings;
  settings.solution_multiplier = cylindrix::settings::kSolutionMultiplier;
  settings.solution_addend = cylindrix::settings::kSolutionAddend;
  return settings;
}

bool ApplyConfigText(const std::string& text, Settings& settings, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    std::string_view rest = line;
    rest = Trim(rest.substr(0, rest.find('#')));
    if (rest.empty()) continue;
    std::size_t eq = rest.find('=');
    std::string_view key = Trim(rest.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view() : Trim(rest.substr(eq + 1));
    // The package's settings file is read by systemd as an environment
    // file: CYLINDRIX_SERVER_*=value lines, a value perhaps in quotes.
    const bool environment_line = key.starts_with(kEnvironmentPrefix);
    if (environment_line && value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    const Key* found = nullptr;
    for (const Key& k : Keys()) {
      if (environment_line ? key == EnvironmentName(k.name) : key == k.name) found = &k;
    }
    if (eq == std::string_view::npos || !found || !found->apply(value, settings)) {
      *error = "config line " + std::to_string(number) + ": " +
               (found ? "bad value for " + std::string(found->name)
                     : "not a known \"Key = value\" or CYLINDRIX_SERVER_KEY=value line");
      return false;
    }
  }
  return true;
}

bool ApplyEnvironment(const std::vector<std::string>& environment, Settings& settings, std::string* error) {
  for (const Key& key : Keys()) {
    std::string prefix = EnvironmentName(key.name) + "=";
    for (const std::string& entry : environment) {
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
