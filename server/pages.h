// pages.h - what is served from the best entries: the game's score list
// and the leaderboard page, rendered once for every change of the list and
// then shared by every request.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "server/store.h"

namespace cylindrix::server {

inline constexpr int kListLength = 100;  // entries served and shown

struct TopList {
  std::vector<ScoreRow> rows;               // best first, kListLength at most
  std::shared_ptr<const std::string> list;  // getScores.php: "bof", then NAME,SCORE lines
  std::shared_ptr<const std::string> page;  // the leaderboard page
  std::shared_ptr<const std::string> json;  // the same list for /api/v1/scores
  Bans bans;                                // names and networks whose posts are refused
  int64_t season = 0;                       // the season listed
  std::vector<int64_t> seasons;             // every season with entries, newest first (none without seasons)
};

// What the page or the API is asked to show: its query's fields season
// (a season's number, or "all"), name, offset and limit.
struct View {
  bool current = true;            // the current season, as the game gets it
  std::optional<int64_t> season;  // else this season, or none: all time
  std::string name;               // names holding this text (upper case)
  int offset = 0;
  int limit = kListLength;
  // A name search holding characters no name can have, as typed (the view
  // is then refused, and the page says why with the search kept).
  std::string refused_name;
  bool Default() const { return current && name.empty() && offset == 0 && limit == kListLength; }
};

// Reads a query string; false when a field is malformed or out of range.
// A name no name can match still sets view->refused_name, with the other
// fields read.
bool ParseView(std::string_view query, View* view);

// The rows of a view, with the seasons to link to.
struct Listing {
  View view;
  int64_t season = 0;  // the season shown when view.current or view.season
  std::vector<int64_t> seasons;
  std::vector<ScoreRow> rows;
  bool more = false;  // rows follow past these
};

// The leaderboard page: rank, name (escaped, without padding dots), score
// and date; a Play link to the browser edition; links to the seasons and the
// all-time list; a name search. No scripts.
std::string LeaderboardPage(const Listing& listing);
// The page for a view that lists nothing, saying why (escaped here).
std::string RefusalPage(const Listing& listing, std::string_view why);
// The same as JSON.
std::string ScoresJson(const Listing& listing);

std::shared_ptr<const TopList> MakeTopList(std::vector<ScoreRow> rows, Bans bans = {}, int64_t season = 0,
                                           std::vector<int64_t> seasons = {});

// The best kListLength of `best` and rows stored after them: an added row
// ranks after the rows of `best` with its score, as it would in the store.
std::vector<ScoreRow> MergeTop(const std::vector<ScoreRow>& best, const std::vector<ScoreRow>& added);


}  // namespace cylindrix::server
