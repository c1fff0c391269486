// scoreboard.h - what the server answers: the three game endpoints and the
// leaderboard page. No sockets here; http_server.cpp carries the bytes.
//
//   GET  /cylindrix/getScores.php     "bof" line, then NAME,SCORE lines, best first
//   GET  /cylindrix/challenge.php     "bof" line, record id line, challenge line
//   POST /cylindrix/updateScores.php  "bof" line, result code line (table below)
//   GET  /                            the list as an HTML page (season, name, offset, limit)
//   GET  /api/v1/scores               the same as JSON
//   GET  /play/...                    the browser edition's files (web_files.h)
//   POST /cylindrix/replay.php        "bof" line, replay result code line (replays.h)
//   GET  /api/v1/replays/ID           a verified entry's replay bytes
//
// HEAD is answered as GET (the server leaves the body out). Only a post
// waits for the database; the lists come from the keeper's memory and
// challenges from the pool.
//
// The game finds its lines after the first line holding "bof", so no header
// line may hold those letters (see ResponseHead).
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <string>

#include "server/challenges.h"
#include "server/keeper.h"
#include "server/limits.h"
#include "server/pages.h"
#include "server/paths.h"
#include "server/request.h"
#include "server/settings.h"
#include "server/store.h"

namespace cylindrix::server {

// Result codes of a post. The game retries (with a new challenge) on codes
// above "5" and stops on "5" and below.
enum class PostResult {
  Stored = 0,      // on disk
  TooMany = 1,     // too many posts from this address: refused, nothing more to try
  Banned = 2,      // the name or the network is banned by the operator: final
  // The database did not confirm the commit in time: it may be stored. The
  // game stops, so a stored entry is not posted twice; should it be missing
  // from the list, the game's next synchronisation posts it again.
  Unconfirmed = 5,
  NotMet = 6,      // wrong solution: the game retries with a new challenge
  Stale = 7,       // record id unknown, used or expired: retry with a new challenge
  NotStored = 8,   // the database failed: retry
  Impossible = 9,  // no genuine game sends this (missing field, bad name or score)
};

struct Reply {
  int status = 200;
  const char* content_type = "text/plain; charset=iso-8859-1";
  std::shared_ptr<const std::string> body;
  const char* cache_control = "no-store";
  std::string etag;  // with its quotes; none when empty
  std::string headers;  // further header lines, each ending in CR LF
};

// The status line and headers of a reply, ending with the empty line.
std::string ResponseHead(const Reply& reply, int version, bool keep_alive);

// A strong validator of a body: a hash of its bytes, quoted.
std::string EntityTag(const std::string& body);

// Whether an If-None-Match header names `etag` (or is "*").
bool IfNoneMatchNames(std::string_view header, const std::string& etag);

// A reply with a short plain-text body, for errors.
Reply PlainReply(int status, std::string text);

// The reply to a post: the marker line and the result code.
Reply PostReply(PostResult result);

// The pool limits the settings ask for.
ChallengeLimits ChallengeLimitsOf(const Settings& settings);

class WebFiles;
class ReplayDesk;

class Scoreboard {
 public:
  Scoreboard(ScoreKeeper& keeper, ChallengePool& challenges, const Settings& settings);
  ~Scoreboard();

  // Answers every request but the post of a result (see below): the server
  // routes a POST to the post's path through CheckPost and Result, so here
  // that path only meets other methods, which get 405.
  Reply Handle(const Request& request, const std::string& address, SteadyTime now);

  // A post in two steps, so the server can store posts in groups: the
  // checks (which use the record id up), giving either a final result or
  // the row to store; then, once the row is stored or not, the result.
  // With the challenge pool in the store the record ids are used up, and
  // the solution judged, in the transaction that stores the row: the
  // verdict then names them in `post.claims`.
  struct Verdict {
    PostResult result = PostResult::Impossible;
    PendingPost post;  // for the keeper, when NeedsStore()
    bool NeedsStore() const { return post.row || !post.claims.empty(); }
  };
  Verdict CheckPost(const std::string& body, const std::string& address, SteadyTime now);
  // The result once the keeper has settled the verdict's post.
  static PostResult Result(const Verdict& verdict, Settled settled);
  // Both steps at once.
  PostResult Post(const std::string& body, const std::string& address, SteadyTime now);

  // Whether issuing a challenge waits for a database (then keep it off the
  // network threads).
  bool ChallengesBlock() const { return challenges_.InStore(); }
  // Whether answering the request may read the database (a view of the
  // list not kept in memory): then keep it off the network threads too.
  bool ReadsStore(const Request& request) const;
  std::size_t OpenChallenges() const { return challenges_.Open(); }
  // Before serving: takes replays at kReplayPath and serves verified ones,
  // and the game's list announces that it wants them.
  void AttachReplays(ReplayDesk* desk) { replays_ = desk; }
  // Whether `solution` meets `challenge` (for the keeper).
  bool Meets(uint32_t challenge, uint32_t solution) const;

 private:
  Reply IssueChallenge(const std::string& address, SteadyTime now);
  Reply ListView(const Request& request, const std::string& address, SteadyTime now);
  Reply Replays(const Request& request, const std::string& address, SteadyTime now);

  // Views read from the store, kept while the list they were read under is
  // the keeper's current one.
  static constexpr std::size_t kMostViews = 256;
  std::mutex views_mutex_;
  std::shared_ptr<const TopList> views_of_;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> views_;

  ScoreKeeper& keeper_;
  ChallengePool& challenges_;
  const uint32_t multiplier_;
  const uint32_t addend_;
  RateLimiter challenge_rate_;
  RateLimiter post_rate_;
  RateLimiter view_rate_;  // views read from the store, per address
  std::unique_ptr<WebFiles> web_;
  ReplayDesk* replays_ = nullptr;
  const bool verified_only_;  // Listing = verified
};

}  // namespace cylindrix::server
