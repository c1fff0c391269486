// store.cpp - what both databases do the same way: reading entries, bans,
// the operators' actions and their audit, forgetting old addresses.
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "server/store.h"

namespace cylindrix::server {

namespace {

int64_t Number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

SqlStore::Param Num(int64_t value) { return {std::to_string(value), true}; }

}  // namespace

bool Bans::Refuses(const std::string& name, const std::string& address) const {
  if (std::find(names.begin(), names.end(), name) != names.end()) return true;
  if (address.empty()) return false;
  return std::find(prefixes.begin(), prefixes.end(), NetworkPrefix(address)) != prefixes.end();
}

const char* ActionName(Moderation::Action action) {
  switch (action) {
    case Moderation::Action::Hide: return "hide";
    case Moderation::Action::Unhide: return "unhide";
    case Moderation::Action::Delete: return "delete";
    case Moderation::Action::BanName: return "ban-name";
    case Moderation::Action::UnbanName: return "unban-name";
    case Moderation::Action::BanPrefix: return "ban-prefix";
    case Moderation::Action::UnbanPrefix: return "unban-prefix";
  }
  return "?";
}

// Added to the scores of the first step: where each entry came from, when
// (already there), in which season, and whether an operator hid it; the
// bans and the audit of the operators' actions.
const char* const SqlStore::kModerationStep =
    "ALTER TABLE scores ADD COLUMN address TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE scores ADD COLUMN prefix TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE scores ADD COLUMN season BIGINT NOT NULL DEFAULT 0;"
    "ALTER TABLE scores ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX scores_season ON scores(season, score DESC, id ASC);"
    "CREATE TABLE bans (kind TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (kind, value));";

// The ranking indexes, for a season and for all time, widened to hold
// everything a read of the list looks at, so that reads of any page or
// name search walk an index only. They replace the narrow ones: a post
// still updates two indexes.
const char* const SqlStore::kViewStep =
    "DROP INDEX scores_rank;"
    "DROP INDEX scores_season;"
    "CREATE INDEX scores_season_rank ON scores(season, score DESC, id, hidden, name, prefix);"
    "CREATE INDEX scores_rank_all ON scores(score DESC, id, hidden, name, prefix);";

bool SqlStore::Read(const ScoreQuery& query, std::vector<ScoreRow>* rows, std::string* error) {
  return ReadThrough(query, rows, error, [this](const auto& body, std::string* e) { return Transact(false, body, e); });
}

bool SqlStore::ReadView(const ScoreQuery& query, std::vector<ScoreRow>* rows, std::string* error) {
  return ReadThrough(query, rows, error, [this](const auto& body, std::string* e) { return View(body, e); });
}

bool SqlStore::ReadThrough(
    const ScoreQuery& query, std::vector<ScoreRow>* rows, std::string* error,
    const std::function<bool(const std::function<bool(const Exec&)>&, std::string*)>& run) {
  // The entries are picked from an index that holds all a moderated read
  // looks at (kViewStep), without touching the table: skipping to the
  // 500,000th costs a walk along the index, and a name search reads the
  // index's names, not the rows. Only the page's own rows are read whole.
  std::string sql = "SELECT id FROM scores s WHERE 1 = 1";
  std::vector<Param> params;
  auto next = [&](Param param) {
    params.push_back(std::move(param));
    return "?" + std::to_string(params.size());
  };
  if (query.season) sql += " AND season = " + next(Num(*query.season));
  if (!query.name.empty()) sql += std::string(" AND ") + Find() + "(name, " + next({query.name}) + ") > 0";
  if (query.verified_only) sql += " AND verified = 1";
  if (query.moderated) {
    // One lookup of the bans' key each: PostgreSQL then also knows how
    // few entries they leave out, and walks the index.
    sql +=
        " AND hidden = 0 AND NOT EXISTS (SELECT 1 FROM bans b WHERE b.kind = 'name' AND b.value = s.name)"
        " AND NOT EXISTS (SELECT 1 FROM bans b WHERE b.kind = 'prefix' AND b.value = s.prefix)";
  }
  sql += " ORDER BY score DESC, id ASC LIMIT " + next(Num(std::max(0, query.limit)));
  sql += " OFFSET " + next(Num(std::max(0, query.offset)));
  sql = "SELECT id, name, score, address, posted_at, season, hidden, verified FROM scores WHERE id IN (" + sql +
        ") ORDER BY score DESC, id ASC";
  Rows result;
  if (!run([&](const Exec& exec) { return exec(sql, params, &result, nullptr); }, error)) return false;
  rows->clear();
  for (const auto& r : result) {
    ScoreRow& row = rows->emplace_back(r[1], static_cast<int32_t>(Number(r[2])), r[3]);
    row.posted_at = Number(r[4]);
    row.season = Number(r[5]);
    row.id = Number(r[0]);
    row.hidden = Number(r[6]) != 0;
    row.verified = Number(r[7]) != 0;
  }
  return true;
}

bool SqlStore::ReadBans(Bans* bans, std::string* error) {
  Rows result;
  if (!Transact(false, [&](const Exec& exec) { return exec("SELECT kind, value FROM bans", {}, &result, nullptr); },
                error)) {
    return false;
  }
  *bans = {};
  for (const auto& r : result) (r[0] == "name" ? bans->names : bans->prefixes).push_back(r[1]);
  return true;
}

bool SqlStore::Moderate(const Moderation& moderation, int* affected, std::string* error) {
  std::string sql;
  switch (moderation.action) {
    case Moderation::Action::Hide: sql = "UPDATE scores SET hidden = 1 WHERE id = ?1 AND hidden = 0"; break;
    case Moderation::Action::Unhide: sql = "UPDATE scores SET hidden = 0 WHERE id = ?1 AND hidden <> 0"; break;
    case Moderation::Action::Delete: sql = "DELETE FROM scores WHERE id = ?1"; break;
    case Moderation::Action::BanName:
      sql = "INSERT INTO bans(kind, value) VALUES ('name', ?1) ON CONFLICT DO NOTHING";
      break;
    case Moderation::Action::BanPrefix:
      sql = "INSERT INTO bans(kind, value) VALUES ('prefix', ?1) ON CONFLICT DO NOTHING";
      break;
    case Moderation::Action::UnbanName: sql = "DELETE FROM bans WHERE kind = 'name' AND value = ?1"; break;
    case Moderation::Action::UnbanPrefix: sql = "DELETE FROM bans WHERE kind = 'prefix' AND value = ?1"; break;
  }
  bool by_id = moderation.action == Moderation::Action::Hide || moderation.action == Moderation::Action::Unhide ||
               moderation.action == Moderation::Action::Delete;
  if (by_id && (moderation.target.empty() ||
                !std::all_of(moderation.target.begin(), moderation.target.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                moderation.target.size() > 18)) {
    *error = "an entry is named by its id (a number)";
    return false;
  }
  *affected = 0;
  return Transact(
      true,
      [&](const Exec& exec) {
        if (!exec(sql, {{moderation.target, by_id}}, nullptr, affected)) return false;
        if (*affected == 0) return true;
        return exec("INSERT INTO audit(at, action, target, reason) VALUES (?1, ?2, ?3, ?4)",
                    {Num(static_cast<int64_t>(std::time(nullptr))), {ActionName(moderation.action)},
                     {moderation.target}, {moderation.reason}},
                    nullptr, nullptr);
      },
      error);
}

bool SqlStore::ReadAudit(int limit, std::vector<AuditLine>* lines, std::string* error) {
  Rows result;
  if (!Transact(false,
                [&](const Exec& exec) {
                  return exec("SELECT at, action, target, reason FROM audit ORDER BY id DESC LIMIT ?1", {Num(limit)},
                              &result, nullptr);
                },
                error)) {
    return false;
  }
  lines->clear();
  for (const auto& r : result) lines->push_back({Number(r[0]), r[1], r[2], r[3]});
  return true;
}

bool SqlStore::Forget(int64_t before, std::string* error) {
  return Transact(
      false,
      [&](const Exec& exec) {
        return exec("UPDATE scores SET address = prefix WHERE posted_at < ?1 AND address <> prefix", {Num(before)},
                    nullptr, nullptr);
      },
      error);
}

bool SqlStore::ReadSeasons(std::vector<int64_t>* seasons, std::string* error) {
  Rows result;
  if (!Transact(false,
                [&](const Exec& exec) {
                  return exec("SELECT DISTINCT season FROM scores ORDER BY season DESC", {}, &result, nullptr);
                },
                error)) {
    return false;
  }
  seasons->clear();
  for (const auto& r : result) seasons->push_back(Number(r[0]));
  return true;
}

}  // namespace cylindrix::server
