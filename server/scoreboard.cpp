// scoreboard.cpp - the endpoints and the leaderboard page.
#include "server/scoreboard.h"

#include "server/form.h"

namespace cylindrix::server {

namespace {

const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
}

std::shared_ptr<const std::string> Text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

std::string ResponseHead(const Reply& reply, int version, bool keep_alive) {
  std::string head = version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  head += std::to_string(reply.status);
  head += ' ';
  head += StatusText(reply.status);
  head += "\r\nContent-Type: ";
  head += reply.content_type;
  head += "\r\nContent-Length: ";
  head += std::to_string(reply.body ? reply.body->size() : 0);
  head += "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

Reply PlainReply(int status, std::string text) {
  Reply reply;
  reply.status = status;
  reply.body = Text(std::move(text) + "\n");
  return reply;
}

Reply PostReply(PostResult result) {
  Reply reply;
  reply.body = Text("bof\n" + std::to_string(static_cast<int>(result)) + "\n");
  return reply;
}

Scoreboard::Scoreboard(ScoreStore& store, const Settings& settings)
    : store_(store),
      shared_(store.shared_challenges()),
      multiplier_(static_cast<uint32_t>(settings.solution_multiplier)),
      addend_(static_cast<uint32_t>(settings.solution_addend)),
      challenges_(std::chrono::seconds(settings.challenge_lifetime_s), settings.open_challenges_per_address,
                  static_cast<std::size_t>(settings.open_challenges_total)),
      challenge_rate_(settings.challenges_per_minute, settings.challenge_burst),
      post_rate_(settings.posts_per_minute, settings.post_burst),
      feed_(std::make_shared<Feed>()) {
  feed_->board = this;
}

Scoreboard::~Scoreboard() {
  std::lock_guard lock(feed_->mutex);
  feed_->board = nullptr;
}

void Scoreboard::FollowStore() {
  std::weak_ptr<Feed> feed = feed_;
  auto publish = [feed](std::vector<ScoreRow> rows) {
    auto alive = feed.lock();
    if (!alive) return;
    std::lock_guard lock(alive->mutex);
    if (alive->board) alive->board->Publish(std::move(rows));
  };
  std::lock_guard lock(rendered_mutex_);
  followed_ = store_.WatchTop(kListLength, publish);
}

void Scoreboard::Publish(std::vector<ScoreRow> rows) {
  Rendered fresh = Render(rows);
  std::lock_guard lock(rendered_mutex_);
  rendered_ = std::move(fresh);
  stale_ = false;
}

std::size_t Scoreboard::OpenChallenges() const { return shared_ ? shared_->open() : challenges_.open(); }

Reply Scoreboard::Handle(const Request& request, const std::string& address, SteadyTime now) {
  const std::string& path = request.path;
  bool get = request.method == "GET";
  if (path == "/cylindrix/getScores.php" || path == "/cylindrix/challenge.php" || path == "/") {
    if (!get) return PlainReply(405, "Use GET.");
    if (path == "/cylindrix/challenge.php") return IssueChallenge(address, now);
    Reply reply;
    Rendered current = Current();
    if (!current.list) return PlainReply(503, "The score list is not loaded yet; try again shortly.");
    if (path == "/") {
      reply.content_type = "text/html; charset=utf-8";
      reply.body = current.page;
    } else {
      reply.body = current.list;
    }
    return reply;
  }
  if (path == kPostPath) {
    if (request.method != "POST") return PlainReply(405, "Use POST.");
    return PostReply(Post(request.body, address, now));
  }
  return PlainReply(404, "Not found.");
}

Reply Scoreboard::IssueChallenge(const std::string& address, SteadyTime now) {
  if (!challenge_rate_.Take(address, now)) return PlainReply(429, "Too many challenges; wait a minute.");
  std::optional<Challenge> challenge;
  if (shared_) {
    bool capped = false;
    challenge = shared_->Issue(address, &capped);
    if (!challenge && !capped) return PlainReply(503, "The score list cannot issue challenges now; try again.");
  } else {
    challenge = challenges_.Issue(address, now);
  }
  if (!challenge) return PlainReply(429, "Too many open challenges; wait a minute.");
  Reply reply;
  reply.body = Text("bof\n" + challenge->record_id + "\n" + std::to_string(challenge->value) + "\n");
  return reply;
}

Scoreboard::Verdict Scoreboard::CheckPost(const std::string& body, const std::string& address, SteadyTime now) {
  Verdict verdict;  // kImpossible, nothing to store
  auto form = ParseForm(body);
  if (!form) return verdict;
  auto field = [&](const char* name) -> const std::string* {
    auto it = form->find(name);
    return it == form->end() ? nullptr : &it->second;
  };
  // The record id is used up first, so a post that fails for any reason
  // cannot be tried again with it. With a shared book that happens in the
  // store's transaction (see StoreAll).
  uint32_t challenge = 0;
  auto outcome = ChallengeBook::Outcome::kUnknown;
  const std::string* record_id = field("recID");
  if (record_id && shared_) verdict.claim = *record_id;
  if (record_id && !shared_) outcome = challenges_.Redeem(*record_id, now, &challenge);

  if (!post_rate_.Take(address, now)) {
    verdict.result = PostResult::kTooMany;
    return verdict;
  }
  const std::string* name = field("name");
  const std::string* score_text = field("score");
  const std::string* solution_text = field("solution");
  if (!record_id || !name || !score_text || !solution_text) return verdict;
  auto score = ParseScore(*score_text);
  auto solution = ParseSolution(*solution_text);
  if (!ValidName(*name) || !score || !solution) return verdict;
  verdict.solution = *solution;
  if (!verdict.claim) {
    if (outcome != ChallengeBook::Outcome::kOpen) {
      verdict.result = PostResult::kStale;
      return verdict;
    }
    if (*solution != ExpectedSolution(challenge, multiplier_, addend_)) {
      verdict.result = PostResult::kNotMet;
      return verdict;
    }
  }
  verdict.result = PostResult::kStored;
  verdict.row = ScoreRow{PaddedName(*name), *score};
  return verdict;
}

PostResult Scoreboard::Judge(const Verdict& verdict, const Claim& claim) const {
  if (!verdict.row) return verdict.result;
  if (claim.outcome != ChallengeBook::Outcome::kOpen) return PostResult::kStale;
  if (verdict.solution != ExpectedSolution(claim.value, multiplier_, addend_)) return PostResult::kNotMet;
  return PostResult::kStored;
}

std::vector<PostResult> Scoreboard::StoreAll(const std::vector<Verdict>& verdicts) {
  auto start = std::chrono::steady_clock::now();
  std::vector<PostResult> results;
  bool ok = false;
  if (shared_) {
    std::vector<Claim> claims;
    for (const Verdict& verdict : verdicts) claims.push_back({verdict.claim.value_or(""), {}, 0});
    ok = shared_->Settle(claims, [&](const std::vector<Claim>& settled) {
      results.clear();
      std::vector<ScoreRow> rows;
      for (std::size_t i = 0; i < verdicts.size(); ++i) {
        results.push_back(Judge(verdicts[i], settled[i]));
        if (results.back() == PostResult::kStored) rows.push_back(*verdicts[i].row);
      }
      return rows;
    });
    if (!ok) {
      results.clear();
      for (const Verdict& verdict : verdicts) results.push_back(verdict.row ? PostResult::kNotStored : verdict.result);
    }
  } else {
    std::vector<ScoreRow> rows;
    for (const Verdict& verdict : verdicts) {
      if (verdict.row) rows.push_back(*verdict.row);
    }
    ok = rows.empty() || store_.AddAll(rows);
    for (const Verdict& verdict : verdicts) {
      results.push_back(verdict.row ? (ok ? PostResult::kStored : PostResult::kNotStored) : verdict.result);
    }
  }
  metrics_.TimeStore(std::chrono::steady_clock::now() - start);
  if (ok && !followed_) {
    std::lock_guard lock(rendered_mutex_);
    stale_ = true;
  }
  return results;
}

PostResult Scoreboard::Post(const std::string& body, const std::string& address, SteadyTime now) {
  Verdict verdict = CheckPost(body, address, now);
  if (!verdict.NeedsStore()) return verdict.result;
  return StoreAll({verdict}).front();
}

Scoreboard::Rendered Scoreboard::Current() {
  std::lock_guard lock(rendered_mutex_);
  if (stale_ && !followed_) {
    // Cleared before reading, under the lock, so a post stored meanwhile
    // marks the rendering stale again.
    stale_ = false;
    rendered_ = Render(store_.Top(kListLength));
  }
  return rendered_;
}

Scoreboard::Rendered Scoreboard::Render(const std::vector<ScoreRow>& rows) {
  std::string list = "bof\n";
  for (const ScoreRow& row : rows) list += row.name + "," + std::to_string(row.score) + "\n";
  return {Text(std::move(list)), Text(LeaderboardPage(rows))};
}

std::string LeaderboardPage(const std::vector<ScoreRow>& rows) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Cylindrix high scores</title>\n<style>\n"
      "body{margin:0;padding:1rem;background:#0b0d1a;color:#e6e6f0;font-family:system-ui,sans-serif}\n"
      "main{max-width:34rem;margin:0 auto}\nh1{font-size:1.5rem;text-align:center}\n"
      "table{width:100%;border-collapse:collapse;font-variant-numeric:tabular-nums}\n"
      "th,td{padding:.4rem .6rem;border-bottom:1px solid #2a2d45}\n"
      "th{text-align:left;color:#9ba0c8}\ntd.rank,td.score,th.score{text-align:right}\n"
      "td.name{font-family:ui-monospace,monospace;word-break:break-all}\n"
      "tbody tr:nth-child(odd){background:#13162a}\n</style>\n</head>\n<body>\n<main>\n"
      "<h1>Cylindrix high scores</h1>\n";
  if (rows.empty()) {
    page += "<p>No scores yet.</p>\n";
  } else {
    page += "<table>\n<thead><tr><th>#</th><th>Name</th><th class=\"score\">Score</th></tr></thead>\n<tbody>\n";
    int rank = 0;
    for (const ScoreRow& row : rows) {
      page += "<tr><td class=\"rank\">" + std::to_string(++rank) + "</td><td class=\"name\">";
      AppendEscaped(page, ShownName(row.name));
      page += "</td><td class=\"score\">" + std::to_string(row.score) + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n";
  }
  page += "</main>\n</body>\n</html>\n";
  return page;
}

}  // namespace cylindrix::server
