// exchange.h - the requests to the score server, carried out on the
// program's platform.
//
// FetchScores and PostEntry block the program's only thread; while they wait
// the screen keeps showing the last frame shown. Each response is read up to
// its 200th line (kListLines), the most any of its lists keeps; the rest is
// never read, so neither memory nor standard output grows with what a server
// sends. When the server cannot be
// reached they run RetryPrompt (online/screens.h) and return its answer.
#pragma once

#include <array>
#include <string>

#include "build_settings.h"
#include "online/protocol.h"
#include "scores/score_file.h"

namespace cylindrix {

struct Program;

// The result of FetchScores, PostEntry and RetryPrompt. The values are the
// ones the synchronisation prints.
enum class ExchangeResult { GivenUp = 0, Done = 1, Retry = 2 };

// Where FetchScores puts the list; the value is the mode it prints.
enum class FetchInto {
  FetchedTable = 1,  // stored as received, for the synchronisation to compare
  OnlineTable = 2,   // replaces the leading entries of the online table
};

// The list is as long as the online table, which it may replace.
inline constexpr int kFetchedRows = kOnlineEntries;
inline constexpr int kPostAttempts = 5;
// The network time one synchronisation may take, its connections together:
// a server that answers without end, or never quite finishes a line, cannot
// hold the game longer.
inline constexpr int kSyncNetMillis = 120000;

// The server's list as received by the first fetch of a synchronisation.
// Rows the last fetch did not reach keep what they held.
struct FetchedTable {
  std::array<FetchedRow, kFetchedRows> rows;
  // Where the score server is. The game always uses port 80; tests point it
  // at a server of their own.
  std::string host = settings::kScoreServerHost;
  int port = 80;
  int sync_net_millis = kSyncNetMillis;  // tests shorten it
  bool wants_replays = false;  // the last list response asked for replays (AsksForReplays)
};

// Reads the server's list into `into`. Done, or RetryPrompt's answer when the
// server could not be reached or sent nothing.
ExchangeResult FetchScores(Program& program, FetchInto into);

// Posts online table entry index (0-99) after a challenge, up to five attempts
// while the server refuses. Changes nothing in the tables. When the post is
// answered "0" and the list asked for replays, the entry's kept replay
// follows in one more request, whose answer is read and let go.
ExchangeResult PostEntry(Program& program, int index);

}  // namespace cylindrix
