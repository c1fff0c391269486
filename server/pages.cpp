// pages.cpp - the score list and the leaderboard page.
#include "server/pages.h"

#include <algorithm>

#include "server/form.h"

namespace cylindrix::server {

namespace {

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

}  // namespace

std::shared_ptr<const TopList> MakeTopList(std::vector<ScoreRow> rows, Bans bans, int64_t season) {
  if (rows.size() > static_cast<std::size_t>(kListLength)) rows.resize(kListLength);
  auto top = std::make_shared<TopList>();
  std::string list = "bof\n";
  for (const ScoreRow& row : rows) list += row.name + "," + std::to_string(row.score) + "\n";
  top->list = std::make_shared<const std::string>(std::move(list));
  top->page = std::make_shared<const std::string>(LeaderboardPage(rows));
  top->rows = std::move(rows);
  top->bans = std::move(bans);
  top->season = season;
  return top;
}

std::vector<ScoreRow> MergeTop(const std::vector<ScoreRow>& best, const std::vector<ScoreRow>& added) {
  std::vector<ScoreRow> rows = best;
  rows.insert(rows.end(), added.begin(), added.end());
  // Stable: among equal scores the rows already listed stay first.
  std::stable_sort(rows.begin(), rows.end(), [](const ScoreRow& a, const ScoreRow& b) { return a.score > b.score; });
  if (rows.size() > static_cast<std::size_t>(kListLength)) rows.resize(kListLength);
  return rows;
}

std::string LeaderboardPage(const std::vector<ScoreRow>& rows) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Cylindrix high scores</title>\n<style>\n"
      "body{margin:0;padding:1rem;background:#0b0d1a;color:#e6e6f0;font-family:system-ui,sans-serif}\n"
      "main{max-width:34rem;margin:0 auto}\nh1{font-size:1.5rem;text-align:center}\n"
      "table{width:100%;border-collapse:collapse;font-variant-numeric:tabular-nums}\n"
      "th,td{padding:.4rem .6rem;border-bottom:1px solid #2a2d45;text-align:left}\n"
      "th{color:#9ba0c8}\n.rank,.score{text-align:right}\n.rank{width:1%;white-space:nowrap}\n"
      "td.name{font-family:ui-monospace,monospace;word-break:break-all}\n"
      "tbody tr:nth-child(odd){background:#13162a}\n</style>\n</head>\n<body>\n<main>\n"
      "<h1>Cylindrix high scores</h1>\n";
  if (rows.empty()) {
    page += "<p>No scores yet.</p>\n";
  } else {
    page +=
        "<table>\n<thead><tr><th class=\"rank\">#</th><th class=\"name\">Name</th><th class=\"score\">Score</th></tr>"
        "</thead>\n<tbody>\n";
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
