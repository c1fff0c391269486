// replay_store.cpp - the replays in the database, written once for both
// stores: each entry's replay as the game sent it, its state and the reason
// a check refused it, and the entry's verified mark.
#include <cstdlib>
#include <ctime>

#include "server/store.h"

namespace cylindrix::server {

namespace {

int64_t Number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

SqlStore::Param Num(int64_t value) { return {std::to_string(value), true}; }

}  // namespace

// Each entry keeps the record id of the post that stored it (a replay names
// its post by that) and its verified mark, which the ranking indexes hold
// too, so that a list of verified entries only still walks an index alone.
// A replay is kept as the base64url text the game sent.
const char* const SqlStore::kReplayStep =
    "ALTER TABLE scores ADD COLUMN record_id TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE scores ADD COLUMN verified INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX scores_record ON scores(record_id);"
    "DROP INDEX scores_season_rank;"
    "DROP INDEX scores_rank_all;"
    "CREATE INDEX scores_season_rank ON scores(season, score DESC, id, hidden, verified, name, prefix);"
    "CREATE INDEX scores_rank_all ON scores(score DESC, id, hidden, verified, name, prefix);"
    "CREATE TABLE replays (entry_id BIGINT PRIMARY KEY, replay TEXT NOT NULL, state TEXT NOT NULL,"
    " reason TEXT NOT NULL DEFAULT '', received_at BIGINT NOT NULL, checked_at BIGINT NOT NULL DEFAULT 0);";

// A queued replay's claim: when a server began its check (0: none has).
// A claim lapses (replays.cpp), so a replay whose server stopped or failed
// halfway is taken up by another.
const char* const SqlStore::kReplayClaimStep =
    "ALTER TABLE replays ADD COLUMN claimed_at BIGINT NOT NULL DEFAULT 0;"
    "CREATE INDEX replays_queued ON replays(received_at, entry_id) WHERE state = 'queued';";

bool SqlStore::FindByRecordId(const std::string& record_id, ScoreRow* row, bool* found, std::string* error) {
  Rows result;
  *found = false;
  if (record_id.empty()) return true;  // entries stored before replays have none
  if (!Transact(false,
                [&](const Exec& exec) {
                  return exec("SELECT id, name, score, season FROM scores WHERE record_id = ?1 LIMIT 1", {{record_id}},
                              &result, nullptr);
                },
                error)) {
    return false;
  }
  if (result.empty()) return true;
  *found = true;
  *row = ScoreRow(result[0][1], static_cast<int32_t>(Number(result[0][2])));
  row->id = Number(result[0][0]);
  row->season = Number(result[0][3]);
  row->record_id = record_id;
  return true;
}

bool SqlStore::AddReplay(int64_t entry_id, const std::string& replay, bool* added, std::string* error) {
  int changed = 0;
  if (!Transact(false,
                [&](const Exec& exec) {
                  return exec(
                      "INSERT INTO replays(entry_id, replay, state, received_at) VALUES (?1, ?2, 'queued', ?3) "
                      "ON CONFLICT DO NOTHING",
                      {Num(entry_id), {replay}, Num(static_cast<int64_t>(std::time(nullptr)))}, nullptr, &changed);
                },
                error)) {
    return false;
  }
  *added = changed == 1;
  return true;
}

bool SqlStore::ReadReplay(int64_t entry_id, ScoreRow* row, StoredReplay* replay, bool* found, std::string* error) {
  Rows result;
  if (!Transact(false,
                [&](const Exec& exec) {
                  return exec(
                      "SELECT s.name, s.score, s.season, s.verified, r.replay, r.state, r.reason FROM scores s "
                      "JOIN replays r ON r.entry_id = s.id WHERE s.id = ?1",
                      {Num(entry_id)}, &result, nullptr);
                },
                error)) {
    return false;
  }
  *found = !result.empty();
  if (!*found) return true;
  const auto& r = result[0];
  *row = ScoreRow(r[0], static_cast<int32_t>(Number(r[1])));
  row->id = entry_id;
  row->season = Number(r[2]);
  row->verified = Number(r[3]) != 0;
  *replay = {r[4], r[5], r[6]};
  return true;
}

bool SqlStore::MarkReplay(int64_t entry_id, bool verified, const std::string& reason, int kept, std::string* error) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  return Transact(
      true,
      [&](const Exec& exec) {
        return exec("UPDATE replays SET state = ?2, reason = ?3, checked_at = ?4 WHERE entry_id = ?1",
                    {Num(entry_id), {verified ? "verified" : "refused"}, {verified ? std::string() : reason},
                     Num(now)},
                    nullptr, nullptr) &&
               exec("UPDATE scores SET verified = ?2 WHERE id = ?1", {Num(entry_id), Num(verified ? 1 : 0)}, nullptr,
                    nullptr) &&
               // Past the best `kept` of the season only the state and
               // the reason stay; a deleted entry's replay goes. Replays
               // still waiting for their check keep their bytes until it
               // is done: it ranks them with the rest.
               exec("UPDATE replays SET replay = '' WHERE entry_id IN (SELECT entry_id FROM (SELECT r.entry_id AS "
                    "entry_id, ROW_NUMBER() OVER (ORDER BY s.score DESC, s.id ASC) AS n FROM replays r JOIN scores s "
                    "ON s.id = r.entry_id WHERE s.season = (SELECT season FROM scores WHERE id = ?1) AND "
                    "r.replay <> '' AND r.state <> 'queued') ranked WHERE n > ?2)",
                    {Num(entry_id), Num(kept)}, nullptr, nullptr) &&
               exec("DELETE FROM replays WHERE NOT EXISTS (SELECT 1 FROM scores WHERE id = replays.entry_id)", {},
                    nullptr, nullptr);
      },
      error);
}

bool SqlStore::ReadReplayStates(const std::vector<int64_t>& ids, std::vector<std::pair<int64_t, StoredReplay>>* states,
                                std::string* error) {
  states->clear();
  for (int64_t id : ids) {
    Rows result;
    if (!Transact(false,
                  [&](const Exec& exec) {
                    return exec("SELECT state, reason FROM replays WHERE entry_id = ?1", {Num(id)}, &result, nullptr);
                  },
                  error)) {
      return false;
    }
    if (!result.empty()) states->push_back({id, {std::string(), result[0][0], result[0][1]}});
  }
  return true;
}

bool SqlStore::ReadQueuedReplays(int64_t claimed_before, int limit, std::vector<int64_t>* ids, std::string* error) {
  Rows result;
  ids->clear();
  if (!Transact(false,
                [&](const Exec& exec) {
                  return exec("SELECT entry_id FROM replays WHERE state = 'queued' AND claimed_at < ?1 "
                              "ORDER BY received_at, entry_id LIMIT ?2",
                              {Num(claimed_before), Num(limit)}, &result, nullptr);
                },
                error)) {
    return false;
  }
  for (const auto& r : result) ids->push_back(Number(r[0]));
  return true;
}

bool SqlStore::ClaimReplay(int64_t entry_id, int64_t now, int64_t claimed_before, bool* claimed, std::string* error) {
  int changed = 0;
  // One statement: of two servers claiming at once, the second finds the
  // first's claim once it waited for its row.
  if (!Transact(false,
                [&](const Exec& exec) {
                  return exec("UPDATE replays SET claimed_at = ?2 WHERE entry_id = ?1 AND state = 'queued' AND "
                              "claimed_at < ?3",
                              {Num(entry_id), Num(now), Num(claimed_before)}, nullptr, &changed);
                },
                error)) {
    return false;
  }
  *claimed = changed == 1;
  return true;
}

bool SqlStore::ReleaseReplay(int64_t entry_id, std::string* error) {
  return Transact(
      false,
      [&](const Exec& exec) {
        return exec("UPDATE replays SET claimed_at = 0 WHERE entry_id = ?1 AND state = 'queued'", {Num(entry_id)},
                    nullptr, nullptr);
      },
      error);
}

}  // namespace cylindrix::server
