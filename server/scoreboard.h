// scoreboard.h - what the server answers: the three game endpoints and the
// leaderboard page. No sockets here; http_server.cpp carries the bytes.
//
//   GET  /cylindrix/getScores.php     "bof" line, then NAME,SCORE lines, best first
//   GET  /cylindrix/challenge.php     "bof" line, record id line, challenge line
//   POST /cylindrix/updateScores.php  "bof" line, result code line (table below)
//   GET  /                            the top 100 as an HTML page
//
// The game finds its lines after the first line holding "bof", so no header
// line may hold those letters (see ResponseHead).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/challenges.h"
#include "server/limits.h"
#include "server/metrics.h"
#include "server/request.h"
#include "server/settings.h"
#include "server/store.h"

namespace cylindrix::server {

// Result codes of a post. The game retries (with a new challenge) on codes
// above "5" and stops on "5" and below.
enum class PostResult {
  kStored = 0,       // on disk
  kTooMany = 1,      // too many posts from this address: refused, nothing more to try
  kNotMet = 6,       // wrong solution: the game retries with a new challenge
  kStale = 7,        // record id unknown, used or expired: retry with a new challenge
  kNotStored = 8,    // the database failed: retry
  kImpossible = 9,   // no genuine game sends this (missing field, bad name or score)
};

inline constexpr int kListLength = 100;  // entries served and shown

struct Reply {
  int status = 200;
  const char* content_type = "text/plain; charset=iso-8859-1";
  std::shared_ptr<const std::string> body;
};

// The status line and headers of a reply, ending with the empty line.
std::string ResponseHead(const Reply& reply, int version, bool keep_alive);

// A reply with a short plain-text body, for errors.
Reply PlainReply(int status, std::string text);

// The reply to a post: the marker line and the result code.
Reply PostReply(PostResult result);

inline constexpr char kPostPath[] = "/cylindrix/updateScores.php";

class Scoreboard {
 public:
  Scoreboard(ScoreStore& store, const Settings& settings);
  ~Scoreboard();
  Scoreboard(const Scoreboard&) = delete;
  Scoreboard& operator=(const Scoreboard&) = delete;

  // For a store shared with other servers: the list is kept current by the
  // store's watcher from now on (reads never touch the database), and
  // answered 503 until a first list has arrived.
  void FollowStore();

  // Answers every request but the post of a result (see below), which it
  // answers too, storing synchronously.
  Reply Handle(const Request& request, const std::string& address, SteadyTime now);

  // A post in two steps, so the server can store posts in groups: the
  // checks (which use the record id up), giving either a final result or
  // the row to store; then, once the row is stored or not, the result.
  //
  // With a shared challenge book the record id is used up in the store's
  // transaction instead: the verdict then names it in `claim`, with the
  // solution sent, and the outcome and the solution are judged there.
  struct Verdict {
    PostResult result = PostResult::kImpossible;
    std::optional<ScoreRow> row;  // to be stored; the result then follows from that
    std::optional<std::string> claim;  // record id still to be used up
    uint32_t solution = 0;
    bool NeedsStore() const { return row || claim; }
  };
  Verdict CheckPost(const std::string& body, const std::string& address, SteadyTime now);
  // Settles a group of verdicts that need the store, in one transaction;
  // the result of each, in order.
  std::vector<PostResult> StoreAll(const std::vector<Verdict>& verdicts);
  // Both steps at once.
  PostResult Post(const std::string& body, const std::string& address, SteadyTime now);

  // Whether issuing a challenge waits for a database (then keep it off the
  // network threads).
  bool ChallengesBlock() const { return shared_ != nullptr; }
  std::size_t OpenChallenges() const;
  bool Healthy() { return store_.Reachable(); }
  Metrics& metrics() { return metrics_; }

 private:
  struct Rendered {
    std::shared_ptr<const std::string> list;  // getScores.php body
    std::shared_ptr<const std::string> page;  // the leaderboard page
  };
  Rendered Current();
  static Rendered Render(const std::vector<ScoreRow>& rows);
  Reply IssueChallenge(const std::string& address, SteadyTime now);
  PostResult Judge(const Verdict& verdict, const Claim& claim) const;
  void Publish(std::vector<ScoreRow> rows);

  ScoreStore& store_;
  SharedChallenges* const shared_;
  Metrics metrics_;
  const uint32_t multiplier_;
  const uint32_t addend_;
  ChallengeBook challenges_;
  RateLimiter challenge_rate_;
  RateLimiter post_rate_;

  std::mutex rendered_mutex_;
  bool stale_ = true;  // a post was stored since the last rendering
  bool followed_ = false;  // the store publishes the list (FollowStore)
  Rendered rendered_;
  // What the store's watcher calls; cut loose when the scoreboard goes.
  struct Feed {
    std::mutex mutex;
    Scoreboard* board;
  };
  std::shared_ptr<Feed> feed_;
};

// The leaderboard page for these rows (names shown without padding dots).
std::string LeaderboardPage(const std::vector<ScoreRow>& rows);

}  // namespace cylindrix::server
