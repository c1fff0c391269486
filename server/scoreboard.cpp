// scoreboard.cpp - the endpoints and the leaderboard page.
#include "server/scoreboard.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <future>

#include "server/form.h"
#include "server/replays.h"
#include "server/web_files.h"

namespace cylindrix::server {
// The game's icon at 32 x 32, drawn at build time.
extern const unsigned char kFavicon[];
// The icon's length in bytes; Handle wraps kFavicon with this count into one shared string.
extern const std::size_t kFaviconSize;
}  // namespace cylindrix::server

namespace cylindrix::server {

namespace {

// Reason phrase for the status line; a status not listed gets the generic "Error", so any status
// passed to PlainReply still yields a complete status line.
const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 417: return "Expectation Failed";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// Wraps a body so replies can share it: the keeper's prepared lists and cached views go to many
// replies by pointer.
std::shared_ptr<const std::string> Text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

// Builds the head in a fixed order: status line, Content-Type, Content-Length (left out of a 304),
// Cache-Control, an optional ETag, nosniff, the reply's extra lines, then Connection and the empty
// line.
std::string ResponseHead(const Reply& reply, int version, bool keep_alive) {
  // A version of 11 or above is answered as HTTP/1.1, anything lower as HTTP/1.0.
  std::string head = version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  head += std::to_string(reply.status);
  head += ' ';
  head += StatusText(reply.status);
  head += "\r\nContent-Type: ";
  head += reply.content_type;
  if (reply.status != 304) {
    head += "\r\nContent-Length: ";
    // A reply without a body states a length of 0.
    head += std::to_string(reply.body ? reply.body->size() : 0);
  }
  head += "\r\nCache-Control: ";
  head += reply.cache_control;
  if (!reply.etag.empty()) head += "\r\nETag: " + reply.etag;
  head += "\r\nX-Content-Type-Options: nosniff\r\n";
  head += reply.headers;
  // reply.headers must already end each line in CR LF, since the Connection line is appended right
  // after it.
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

// The newline is added here, so "Not found." goes out as an 11-byte body.
Reply PlainReply(int status, std::string text) {
  Reply reply;
  reply.status = status;
  reply.body = Text(std::move(text) + "\n");
  return reply;
}

// The game's wire form: "bof", then the enum's number, e.g. NotMet gives "bof\n6\n"; the status
// stays 200 whatever the result.
Reply PostReply(PostResult result) {
  Reply reply;
  reply.body = Text("bof\n" + std::to_string(static_cast<int>(result)) + "\n");
  return reply;
}

// challenge_lifetime_s is read as whole seconds; only total is converted to size_t, the
// per-address and per-prefix counts are copied as they are.
ChallengeLimits ChallengeLimitsOf(const Settings& settings) {
  ChallengeLimits limits;
  limits.lifetime = std::chrono::seconds(settings.challenge_lifetime_s);
  limits.per_address = settings.open_challenges_per_address;
  limits.per_prefix = settings.open_challenges_per_prefix;
  limits.total = static_cast<std::size_t>(settings.open_challenges_total);
  return limits;
}

// The solution's multiplier and addend are narrowed to 32 bits once here, for Meets to use on
// every post; each rate limiter gets its per-minute rate and burst.
Scoreboard::Scoreboard(ScoreKeeper& keeper, ChallengePool& challenges, const Settings& settings)
    : keeper_(keeper),
      challenges_(challenges),
      multiplier_(static_cast<uint32_t>(settings.solution_multiplier)),
      addend_(static_cast<uint32_t>(settings.solution_addend)),
      challenge_rate_(settings.challenges_per_minute, settings.challenge_burst),
      post_rate_(settings.posts_per_minute, settings.post_burst),
      view_rate_(settings.views_per_minute, settings.view_burst),
      web_(std::make_unique<WebFiles>(settings.web_root)),
      verified_only_(settings.listing_verified) {}

Scoreboard::~Scoreboard() = default;

// The four list and challenge paths share one method check, so anything but GET or HEAD gets 405
// before any rate limit or list is touched; the game's raw list comes straight from the keeper's
// memory with no rate limit, while the page and API go through ListView.
Reply Scoreboard::Handle(const Request& request, const std::string& address, SteadyTime now) {
  const std::string& path = request.path;
  bool get = request.method == "GET" || request.method == "HEAD";
  if (path == kScoresPath || path == kChallengePath || path == kPagePath || path == kApiPath) {
    if (!get) return PlainReply(405, "Use GET.");
    if (path == kChallengePath) return IssueChallenge(address, now);
    if (path != kScoresPath) return ListView(request, address, now);
    auto top = keeper_.Top();
    if (!top) return PlainReply(503, "The score list cannot be read just now.");
    Reply reply;
    reply.body = top->list;
    // Read by the game among the lines before the marker.
    if (replays_) reply.headers = "Cylindrix-Replays: 1\r\n";
    return reply;
  }
  // Replay paths are routed only after AttachReplays; without a desk they fall through to the web
  // files, the icon and 404.
  if (replays_ && (path == kReplayPath || path.starts_with(kReplaysApiPath))) return Replays(request, address, now);
  if (IsWebPath(path)) return web_->Handle(request);
  if (path == kIconPath) {
    if (!get) return PlainReply(405, "Use GET.");
    // Built on the first icon request and shared by every later reply; a function-local static is
    // initialized once even with concurrent callers.
    static const auto icon =
        std::make_shared<const std::string>(reinterpret_cast<const char*>(kFavicon), kFaviconSize);
    Reply reply;
    reply.content_type = "image/png";
    reply.body = icon;
    reply.cache_control = "public, max-age=86400";
    return reply;
  }
  // A POST here is checked and stored by the server through CheckPost.
  if (path == kPostPath) return PlainReply(405, "Use POST.");
  // Every unmatched path gets 404, whatever the method.
  return PlainReply(404, "Not found.");
}

// Mirrors the routing of Handle and ListView: replay paths once attached, and page or API views
// that parse and differ from the default view; an unparsable view is answered without the store.
bool Scoreboard::ReadsStore(const Request& request) const {
  if (replays_ && (request.path == kReplayPath || request.path.starts_with(kReplaysApiPath))) return true;
  if (request.path != kPagePath && request.path != kApiPath) return false;
  View view;
  return ParseView(request.query, &view) && !view.Default();
}

// FNV-1a over the body.
std::string EntityTag(const std::string& body) {
  // Each byte is XORed in and then multiplied, in a uint64_t that wraps modulo 2^64, so the same
  // body always gives the same tag.
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : body) hash = (hash ^ c) * 1099511628211ull;
  // Sixteen hex digits, two quotes and the terminating NUL take 19 of the 24 bytes.
  char text[24];
  std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
  return text;
}

// Splits on commas, trims blanks around each item and drops a "W/" prefix, so a weak tag also
// matches; e.g. ` W/"ab", "cd"` names the etag "cd". An empty header names nothing.
bool IfNoneMatchNames(std::string_view header, const std::string& etag) {
  if (header.empty()) return false;
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t comma = header.find(',', start);
    std::string_view item = header.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.rfind("W/", 0) == 0) item.remove_prefix(2);
    if (item == "*" || item == etag) return true;
    // The last item has no comma after it: stop rather than search past the end.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

// Parses the query, checks the season against the keeper's current list, then serves the prepared
// body for the default view or one built from the store and cached per path and query; either way
// an If-None-Match naming the tag turns the reply into a body-less 304.
Reply Scoreboard::ListView(const Request& request, const std::string& address, SteadyTime now) {
  const bool page = request.path == "/";
  View view;
  const bool parsed = ParseView(request.query, &view);
  // A failed parse is 400 at once, except on the HTML page when the failure is a refused name:
  // that case goes on, so the page can explain itself.
  if (!parsed && !(page && !view.refused_name.empty())) {
    return PlainReply(400, "Bad query: season, name, offset or limit.");
  }
  auto top = keeper_.Top();
  if (!top) return PlainReply(503, "The score list cannot be read just now.");
  // A season that never began is not an empty list.
  const bool known_season = !view.season || *view.season == top->season ||
                            std::find(top->seasons.begin(), top->seasons.end(), *view.season) != top->seasons.end();
  // Both refusals on the page keep the HTML layout with its season links: 400 for a refused name,
  // 404 for a season that is neither current nor among top->seasons.
  if (!parsed || !known_season) {
    const int status = parsed ? 404 : 400;
    if (!page) return PlainReply(status, "No such season.");
    Listing listing;
    listing.view = view;
    // After a refused name the season may be absent; value_or(0) fills it in.
    listing.season = view.current ? top->season : view.season.value_or(0);
    listing.seasons = top->seasons;
    Reply reply;
    reply.status = status;
    reply.content_type = "text/html; charset=utf-8";
    reply.body = Text(RefusalPage(listing, parsed ? "No season began at " + std::to_string(*view.season) +
                                                        ": the links above lead to those there are."
                                                  : "Names hold only letters A-Z, digits, blanks and - . / : ; "
                                                    "(20 at most), so none can hold what was searched for."));
    return reply;
  }
  std::shared_ptr<const std::string> body;
  // The default view costs no store read: the keeper's prepared page or JSON for this list.
  if (view.Default()) {
    body = page ? top->page : top->json;
  } else {
    // The key is the path and the raw query, so the same fields in another order are cached apart.
    std::string key = request.path + "?" + request.query;
    {
      std::lock_guard lock(views_mutex_);
      // The cache belongs to one list: once the keeper has a newer one, every cached view is
      // dropped before the lookup, so no view outlives the list it was read under.
      if (views_of_ != top) {
        views_.clear();
        views_of_ = top;
      }
      if (auto it = views_.find(key); it != views_.end()) body = it->second;
    }
    if (!body) {
      // Only a cache miss is charged to the address's view rate; a cached view is served without
      // charge.
      if (!view_rate_.Take(address, now)) return PlainReply(429, "Too many searches; wait a minute.");
      Listing listing;
      listing.view = view;
      listing.season = view.current ? top->season : view.season.value_or(0);
      listing.seasons = top->seasons;
      ScoreQuery query;
      if (view.current || view.season) query.season = listing.season;
      query.name = view.name;
      query.offset = view.offset;
      query.limit = view.limit;
      query.verified_only = verified_only_;
      std::string error;
      if (!keeper_.ReadView(query, &listing.rows, &error)) {
        return PlainReply(503, "The score list cannot be read just now.");
      }
      // A full page of rows is taken as a sign that more may follow; e.g. limit 50 and 50 rows
      // sets more even when exactly 50 exist.
      listing.more = listing.rows.size() == static_cast<std::size_t>(view.limit);
      body = Text(page ? LeaderboardPage(listing) : ScoresJson(listing));
      std::lock_guard lock(views_mutex_);
      // At kMostViews entries the whole cache is emptied rather than one entry evicted.
      if (views_.size() >= kMostViews) views_.clear();
      // The lock was released while reading; if the keeper's list changed meanwhile, the new body
      // is still served but not cached.
      if (views_of_ == top) views_[key] = body;
    }
  }
  Reply reply;
  reply.content_type = page ? "text/html; charset=utf-8" : "application/json";
  // Caches may keep it a few seconds, then ask again with the tag: an
  // unchanged list costs a 304 and no body.
  reply.cache_control = "public, max-age=5";
  // The tag is hashed from the body even when a 304 is sent, so it matches the tag a full reply
  // would carry.
  reply.etag = EntityTag(*body);
  if (IfNoneMatchNames(request.if_none_match, reply.etag)) {
    reply.status = 304;
    return reply;
  }
  reply.body = std::move(body);
  return reply;
}

// A POST to kReplayPath is handed to the desk and answered like a score post; a GET or HEAD below
// kReplaysApiPath must end in a positive decimal id and nothing more: ".../12" is looked up,
// ".../12x", ".../0" and ".../-3" are 404.
Reply Scoreboard::Replays(const Request& request, const std::string& address, SteadyTime now) {
  if (request.path == kReplayPath) {
    if (request.method != "POST") return PlainReply(405, "Use POST.");
    Reply reply;
    reply.body = Text("bof\n" + std::to_string(static_cast<int>(replays_->Take(request.body, address, now))) + "\n");
    return reply;
  }
  if (request.method != "GET" && request.method != "HEAD") return PlainReply(405, "Use GET.");
  std::string_view id_text = std::string_view(request.path).substr(kReplaysApiPath.size());
  int64_t id = 0;
  auto parsed = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
  if (parsed.ec != std::errc() || parsed.ptr != id_text.data() + id_text.size() || id <= 0) {
    return PlainReply(404, "No such replay.");
  }
  // Charged only once the id parses, and to the same per-address rate as list searches.
  if (!view_rate_.Take(address, now)) return PlainReply(429, "Too many requests; wait a minute.");
  std::vector<uint8_t> bytes;
  bool found = false;
  std::string error;
  // A failed read (503) and an absent replay (404) are told apart by the return value and found.
  if (!replays_->Serve(id, &bytes, &found, &error)) return PlainReply(503, "The replays cannot be read just now.");
  if (!found) return PlainReply(404, "No such replay: the entry is not verified, or its replay is no longer kept.");
  Reply reply;
  reply.content_type = "application/octet-stream";
  // A verified replay never changes.
  reply.cache_control = "public, max-age=86400";
  reply.body = Text(std::string(bytes.begin(), bytes.end()));
  return reply;
}

Reply Scoreboard::IssueChallenge(const std::string& address, SteadyTime now) {
  // The rate is checked before the pool; when the pool gives nothing, 503 if its store cannot be
  // reached, otherwise 429 for its open-challenge limits.
  if (!challenge_rate_.Take(address, now)) return PlainReply(429, "Too many challenges; wait a minute.");
  auto challenge = challenges_.Issue(address, now);
  if (!challenge && !challenges_.Reachable()) return PlainReply(503, "No challenges just now; try again shortly.");
  if (!challenge) return PlainReply(429, "Too many open challenges; wait a minute.");
  Reply reply;
  reply.body = Text("bof\n" + challenge->record_id + "\n" + std::to_string(challenge->value) + "\n");
  return reply;
}

Scoreboard::Verdict Scoreboard::CheckPost(const std::string& body, const std::string& address, SteadyTime now) {
  // Every record id the body names is used up first, so a post that fails
  // for any reason, a broken form included, cannot be tried again with it.
  Verdict verdict;
  uint32_t challenge = 0;
  auto outcome = ChallengePool::Outcome::Unknown;
  std::vector<std::string> named = RecordIdsNamed(body);
  if (challenges_.InStore()) {
    verdict.post.claims = std::move(named);  // used up in the transaction that stores the post
  } else {
    for (const std::string& id : named) {
      uint32_t value = 0;
      // Every named id is redeemed, open or not; when several are open the last one's value is the
      // challenge judged.
      if (challenges_.Redeem(id, now, &value) == ChallengePool::Outcome::Open) {
        outcome = ChallengePool::Outcome::Open;
        challenge = value;
      }
    }
  }
  // Any claims stay in the returned verdict, so NeedsStore remains true and the keeper still uses
  // those ids up although the result is a refusal.
  auto refuse = [&](PostResult result) {
    verdict.result = result;
    return verdict;  // the claims, if any, still to be used up
  };
  // The post rate is charged after the ids are used up, so a post refused as TooMany still spends
  // its record ids.
  if (!post_rate_.Take(address, now)) return refuse(PostResult::TooMany);
  auto form = ParseForm(body);
  if (!form) return refuse(PostResult::Impossible);
  auto field = [&](const char* name) -> const std::string* {
    auto it = form->find(name);
    return it == form->end() ? nullptr : &it->second;
  };
  const std::string* record_id = field("recID");
  const std::string* name = field("name");
  const std::string* score_text = field("score");
  const std::string* solution_text = field("solution");
  if (!record_id || !name || !score_text || !solution_text) return refuse(PostResult::Impossible);
  auto score = ParseScore(*score_text);
  auto solution = ParseSolution(*solution_text);
  if (!ValidName(*name) || !score || !solution) return refuse(PostResult::Impossible);
  // A banned name or network is refused for good ("2" is final to the
  // game); its record ids are still used up.
  const std::string padded = PaddedName(*name);
  // Bans are matched against the padded name, the form that is stored; when the list cannot be
  // read, no ban is checked.
  if (auto top = keeper_.Top(); top && top->bans.Refuses(padded, address)) return refuse(PostResult::Banned);
  // With claims the store's transaction judges the challenge; only without them are freshness and
  // the solution judged here.
  if (verdict.post.claims.empty()) {
    if (outcome != ChallengePool::Outcome::Open) return refuse(PostResult::Stale);
    if (!Meets(challenge, *solution)) return refuse(PostResult::NotMet);
  }
  verdict.result = PostResult::Stored;
  verdict.post.row = ScoreRow{padded, *score, address};
  verdict.post.row->record_id = *record_id;  // a replay names its post by it
  verdict.post.solution = *solution;
  return verdict;
}

// Anything but the value ExpectedSolution derives from the challenge and the two settings fails.
bool Scoreboard::Meets(uint32_t challenge, uint32_t solution) const {
  return solution == ExpectedSolution(challenge, multiplier_, addend_);
}

// A verdict without a row keeps its own result: e.g. a TooMany refusal carrying claims reports
// TooMany whatever the store settles. With a row, the keeper's outcome decides, and Unknown
// becomes Unconfirmed (5).
PostResult Scoreboard::Result(const Verdict& verdict, Settled settled) {
  if (!verdict.post.row) return verdict.result;
  switch (settled) {
    case Settled::Stored: return PostResult::Stored;
    case Settled::Stale: return PostResult::Stale;
    case Settled::NotMet: return PostResult::NotMet;
    case Settled::Unknown: return PostResult::Unconfirmed;
    case Settled::NotStored: break;
  }
  // NotStored falls out of the switch to 8, a code the game retries.
  return PostResult::NotStored;
}

namespace {

// Hands the outcome of a commit to a thread waiting for it; a waiter dropped
// unanswered (the keeper stopped) reads as not stored.
class PromiseWaiter : public ScoreKeeper::Waiter {
 public:
  // Keeps a reference: the promise must outlive the waiter, as in Post, where it lives on the
  // stack until the future's get() returns.
  explicit PromiseWaiter(std::promise<Settled>& promise) : promise_(promise) {}
  ~PromiseWaiter() override {
    // A waiter dropped unanswered still sets the value once, so a thread waiting on the future is
    // not left blocked.
    if (!answered_) promise_.set_value(Settled::NotStored);
  }
  void Done(Settled settled) override {
    // Set before set_value, so the destructor does not try to set the value a second time.
    answered_ = true;
    promise_.set_value(settled);
  }

 private:
  std::promise<Settled>& promise_;
  bool answered_ = false;
};

}  // namespace

// Runs both steps on the calling thread: a verdict needing no store returns at once; otherwise the
// thread blocks until the keeper settles the commit or drops the waiter.
PostResult Scoreboard::Post(const std::string& body, const std::string& address, SteadyTime now) {
  Verdict verdict = CheckPost(body, address, now);
  if (!verdict.NeedsStore()) return verdict.result;
  std::promise<Settled> promise;
  std::future<Settled> settled = promise.get_future();
  keeper_.Commit(verdict.post, std::make_unique<PromiseWaiter>(promise));
  return Result(verdict, settled.get());
}

}  // namespace cylindrix::server
