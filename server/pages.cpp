// pages.cpp - the score list and the leaderboard page.
#include "server/pages.h"

#include <algorithm>
#include <charconv>

#include "server/form.h"
#include "server/paths.h"
#include "server/seasons.h"

namespace cylindrix::server {

namespace {

// Escapes the five characters that matter in HTML text and quoted attributes. It is used for
// names, searches and refusal text, all of which can come from the query or from stored entries.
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

// The list, page and JSON are all built once, from rows cut to kListLength first so that they
// agree. The page and JSON use a default View: current season, no name, offset 0, full limit.
std::shared_ptr<const TopList> MakeTopList(std::vector<ScoreRow> rows, Bans bans, int64_t season,
                                           std::vector<int64_t> seasons) {
  if (rows.size() > static_cast<std::size_t>(kListLength)) rows.resize(kListLength);
  auto top = std::make_shared<TopList>();
  // The game's format is a "bof" line followed by one NAME,SCORE line per row; names are written
  // as stored, without escaping.
  std::string list = "bof\n";
  for (const ScoreRow& row : rows) list += row.name + "," + std::to_string(row.score) + "\n";
  top->list = std::make_shared<const std::string>(std::move(list));
  Listing listing;
  listing.season = season;
  // These are copies: rows and seasons are moved into top only after the page and JSON are
  // rendered. Moving them earlier would render from empty vectors.
  listing.seasons = seasons;
  listing.rows = rows;
  // This is true whenever the list is full, even when exactly kListLength entries exist and
  // nothing lies beyond.
  listing.more = rows.size() == static_cast<std::size_t>(kListLength);
  top->page = std::make_shared<const std::string>(LeaderboardPage(listing));
  top->json = std::make_shared<const std::string>(ScoresJson(listing));
  top->rows = std::move(rows);
  top->bans = std::move(bans);
  top->season = season;
  top->seasons = std::move(seasons);
  return top;
}

// Added rows go after best so that the stable sort keeps them below existing rows with an equal
// score. For example, an added 500 ranks under a listed 500. Duplicates are not removed.
std::vector<ScoreRow> MergeTop(const std::vector<ScoreRow>& best, const std::vector<ScoreRow>& added) {
  std::vector<ScoreRow> rows = best;
  rows.insert(rows.end(), added.begin(), added.end());
  // Stable: among equal scores the rows already listed stay first.
  std::stable_sort(rows.begin(), rows.end(), [](const ScoreRow& a, const ScoreRow& b) { return a.score > b.score; });
  if (rows.size() > static_cast<std::size_t>(kListLength)) rows.resize(kListLength);
  return rows;
}

bool ParseView(std::string_view query, View* view) {
  *view = {};
  auto form = ParseForm(query);
  if (!form) return false;
  auto number = [](const std::string& text, int64_t low, int64_t high, int64_t* out) {
    int64_t value = 0;
    // from_chars must consume the whole text, so "12x", "" and "+5" are refused along with values
    // outside [low, high].
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < low || value > high) return false;
    *out = value;
    return true;
  };
  bool names_ok = true;
  // Another field malformed: the query is no search at all.
  auto refuse = [view] {
    view->refused_name.clear();
    return false;
  };
  for (const auto& [key, value] : *form) {
    int64_t n = 0;
    if (key == "season") {
      // An empty value or "current" keeps the default. "all" leaves current false with no season,
      // which means all time.
      if (value.empty() || value == "current") continue;
      view->current = false;
      if (value == "all") continue;
      if (!number(value, INT64_MIN / 2, INT64_MAX / 2, &n)) return refuse();
      view->season = n;
    } else if (key == "name") {
      std::string name = value;
      // ASCII letters are upper-cased and trailing blanks cut before validation; for example, "ace
      // " becomes "ACE". A refused name keeps the raw value so the page can show it as typed.
      for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      while (!name.empty() && name.back() == ' ') name.pop_back();
      if (!ValidName(name)) {
        view->refused_name = value;
        names_ok = false;
        // Reading continues with the remaining fields after a refused name, and the result is
        // false at the end.
        continue;
      }
      view->name = name;
    } else if (key == "offset") {
      if (!number(value, 0, 1000000, &n)) return refuse();
      view->offset = static_cast<int>(n);
    } else if (key == "limit") {
      if (!number(value, 1, kListLength, &n)) return refuse();
      view->limit = static_cast<int>(n);
    }  // other fields (a form's button) are ignored
  }
  // A repeated field overrides the earlier one, but once any name is refused names_ok stays false.
  return names_ok;
}

namespace {

// A query string for a view, its name percent-encoded.
std::string QueryOf(const View& view, int offset) {
  std::string query;
  // "&amp;" is the separator because every query built here is placed inside an HTML href
  // attribute.
  auto add = [&](const std::string& field) { query += (query.empty() ? "?" : "&amp;") + field; };
  // This mirrors ParseView: the season is omitted for the current one and written as "all" for all
  // time.
  if (!view.current) add("season=" + (view.season ? std::to_string(*view.season) : std::string("all")));
  if (!view.name.empty()) {
    std::string encoded;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : view.name) {
      // Only A–Z, digits, '-' and '.' pass as they are; anything else is percent-encoded, such as
      // a space as %20 or '&' as %26.
      if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.') {
        encoded.push_back(static_cast<char>(c));
      } else {
        encoded += '%';
        encoded.push_back(kHex[c >> 4]);
        encoded.push_back(kHex[c & 15]);
      }
    }
    add("name=" + encoded);
  }
  // A zero offset and the default limit are left out, so the default view's link is just "/".
  if (offset > 0) add("offset=" + std::to_string(offset));
  if (view.limit != kListLength) add("limit=" + std::to_string(view.limit));
  return query;
}

// A season as the page names it: the day it began, or for the entries
// posted while the server had no seasons, that.
std::string SeasonName(int64_t season) { return season == 0 ? "Before seasons" : DateOf(season); }

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {  // stored bytes are not promised to be UTF-8: Latin-1 code points
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out += '"';
}

// Everything above the list: the style, the heading naming the view, the
// season links and the name search, which keeps what was typed.
// `began`: false for a season asked for that never began, headed by its
// number (it has no date to show).
std::string PageTop(const Listing& listing, bool began = true) {
  const View& view = listing.view;
  // The server counts as having seasons if any season has entries or the listed season is nonzero.
  const bool seasons = !listing.seasons.empty() || listing.season != 0;
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Cylindrix high scores</title>\n<link rel=\"icon\" href=\"/favicon.ico\" type=\"image/png\">\n"
      "<style>\n"
      "body{margin:0;padding:1rem;background:#0b0d1a;color:#e6e6f0;font-family:system-ui,sans-serif}\n"
      "main{max-width:38rem;margin:0 auto}\nh1{font-size:1.5rem;text-align:center;margin-bottom:.2rem}\n"
      "p.what{text-align:center;color:#9ba0c8;margin-top:0}\n"
      "nav{display:flex;flex-wrap:wrap;gap:.4rem;justify-content:center;margin:.6rem 0}\n"
      "nav a,nav strong{padding:.2rem .5rem;border:1px solid #2a2d45;border-radius:.3rem;color:#b8bcff;"
      "text-decoration:none;font-size:.9rem}\nnav strong{background:#2a2d45;color:#fff}\n"
      "form{display:flex;gap:.4rem;margin:.6rem 0}\n"
      "input{flex:1;min-width:0;padding:.4rem;background:#13162a;color:#e6e6f0;border:1px solid #2a2d45;"
      "border-radius:.3rem;font:inherit}\nbutton{padding:.4rem .8rem;font:inherit}\n"
      "table{width:100%;border-collapse:collapse;font-variant-numeric:tabular-nums}\n"
      "th,td{padding:.4rem .6rem;border-bottom:1px solid #2a2d45;text-align:left}\n"
      "th{color:#9ba0c8}\n.rank,.score{text-align:right}\n.rank{width:1%;white-space:nowrap}\n"
      ".date{white-space:nowrap;color:#9ba0c8}\n"
      ".proof{white-space:nowrap;text-align:center}\n.proof a{text-decoration:none}\n"
      // A name breaks only at its blanks: its 20 characters fit a phone.
      "td.name{font-family:ui-monospace,monospace;overflow-wrap:normal;word-break:normal}\n"
      "p.notice{text-align:center;margin:1.2rem 0}\n"
      "tbody tr:nth-child(odd){background:#13162a}\na{color:#b8bcff}\ntable+p.what,nav+p.what{margin-top:.8rem}\n"
      "p.play{text-align:center;margin:.4rem 0 .8rem}\n"
      "p.play a{display:inline-block;padding:.35rem 1.4rem;border-radius:.3rem;background:#3a3fa0;color:#fff;"
      "font-weight:600;text-decoration:none}\n"
      "@media (max-width:30rem){body{padding:1rem .5rem}th,td{padding:.35rem .25rem}td.name{font-size:.85rem}"
      ".date{font-size:.75rem}.date .y,.proof .w{display:none}.proof{padding-left:0}}\n</style>\n</head>\n<body>\n<main>\n"
      "<h1>Cylindrix high scores</h1>\n"
      "<p class=\"play\"><a href=\"/play/\">Play</a></p>\n";
  page += "<p class=\"what\">";
  // With neither the current season nor a chosen one, the view is all time.
  if (!view.current && !view.season) {
    page += "All time";
  } else if (seasons) {
    page += listing.season == 0 ? SeasonName(0)
            : !began            ? "Season " + std::to_string(listing.season)
                                : std::string(view.current ? "This season" : "Season") + ", from " +
                                      DateOf(listing.season);
  } else {
    page += "All time";
  }
  if (!view.name.empty()) {
    page += " &middot; names with &ldquo;";
    AppendEscaped(page, view.name);
    page += "&rdquo;";
  }
  page += "</p>\n";
  if (seasons) {
    page += "<nav>";
    auto link = [&](bool here, const std::string& href, const std::string& text) {
      // The entry for the view being shown is a plain <strong> marker instead of a link.
      page += here ? "<strong>" + text + "</strong>" : "<a href=\"/" + href + "\">" + text + "</a>";
    };
    // "This season" is marked only on the plain default view; with a name or an offset it links
    // back to that view.
    link(view.current && view.name.empty() && view.offset == 0, "", "This season");
    int shown = 0;
    for (int64_t season : listing.seasons) {
      // The current season is skipped because "This season" already links it, and at most 12 other
      // seasons are linked.
      if (season == listing.season && view.current) continue;
      if (++shown > 12) break;
      link(!view.current && view.season && *view.season == season, "?season=" + std::to_string(season),
           SeasonName(season));
    }
    link(!view.current && !view.season, "?season=all", "All time");
    page += "</nav>\n";
  }
  page += "<form method=\"get\" action=\"/\" role=\"search\">";
  // A hidden season field keeps a name search within the season being viewed.
  if (!view.current) {
    page += "<input type=\"hidden\" name=\"season\" value=\"" +
            (view.season ? std::to_string(*view.season) : std::string("all")) + "\">";
  }
  page += "<input type=\"search\" name=\"name\" maxlength=\"20\" placeholder=\"Find a name\" aria-label=\"Name\" value=\"";
  // A refused search is shown as typed so the visitor can correct it.
  AppendEscaped(page, view.refused_name.empty() ? view.name : view.refused_name);
  page += "\"><button type=\"submit\">Find</button></form>\n";
  return page;
}

constexpr char kPageEnd[] = "</main>\n</body>\n</html>\n";

}  // namespace

std::string RefusalPage(const Listing& listing, std::string_view why) {
  const View& view = listing.view;
  // This is false only when a specific season was asked for and is missing from listing.seasons,
  // and then the heading shows just its number.
  const bool began = view.current || !view.season ||
                     std::find(listing.seasons.begin(), listing.seasons.end(), *view.season) != listing.seasons.end();
  std::string page = PageTop(listing, began) + "<p class=\"notice\">";
  AppendEscaped(page, why);
  return page + "</p>\n" + kPageEnd;
}

std::string LeaderboardPage(const Listing& listing) {
  const View& view = listing.view;
  std::string page = PageTop(listing);
  if (listing.rows.empty()) {
    // Said so that it holds whatever the reason: entries may be hidden.
    if (!view.name.empty()) {
      page += "<p class=\"notice\">No name here holds &ldquo;";
      AppendEscaped(page, view.name);
      page += "&rdquo;.</p>\n";
    } else if (view.offset > 0) {
      page += "<p class=\"notice\">Nothing past entry " + std::to_string(view.offset) + ".</p>\n";
    } else {
      page += "<p class=\"notice\">No scores to show.</p>\n";
    }
  } else {
    page +=
        "<table>\n<thead><tr><th class=\"rank\">#</th><th class=\"name\">Name</th><th class=\"score\">Score</th>"
        "<th class=\"date\">Date</th><th class=\"proof\"><span class=\"w\">Replay</span></th></tr></thead>\n<tbody>\n";
    // The rank continues from the offset; for example, offset 100 makes the first row 101.
    int rank = view.offset;
    for (const ScoreRow& row : listing.rows) {
      page += "<tr><td class=\"rank\">" + std::to_string(++rank) + "</td><td class=\"name\">";
      AppendEscaped(page, ShownName(row.name));
      page += "</td><td class=\"score\">" + std::to_string(row.score) + "</td><td class=\"date\">";
      // A phone shows the day without its year: room for the verified mark.
      if (std::string date = row.posted_at > 0 ? DateOf(row.posted_at) : std::string(); date.size() > 5) {
        page += "<span class=\"y\">" + date.substr(0, 5) + "</span>" + date.substr(5);
      } else {
        page += date;
      }
      page += "</td><td class=\"proof\">";
      // A verified entry's game can be watched in the browser edition.
      if (row.verified) {
        // The watch link carries the entry's id to the play path.
        page += "<a href=\"" + std::string(kPlayPath) + "?watch=" + std::to_string(row.id) +
                "\" title=\"Verified: its replay reaches this score. Watch it.\" aria-label=\"Watch (verified)\">&#10003;"
                "<span class=\"w\"> Watch</span></a>";
      }
      page += "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n";
  }
  if (view.offset > 0 || listing.more) {
    page += "<nav>";
    // Previous goes back one limit, clamped at 0; for example, offset 30 with limit 50 gives 0.
    // Next advances by one limit.
    if (view.offset > 0) page += "<a href=\"/" + QueryOf(view, std::max(0, view.offset - view.limit)) + "\">Previous</a>";
    if (listing.more) page += "<a href=\"/" + QueryOf(view, view.offset + view.limit) + "\">Next</a>";
    page += "</nav>\n";
  }
  // The JSON link repeats this view's query at the same offset.
  page += "<p class=\"what\"><a href=\"" + std::string(kApiPath) + QueryOf(view, view.offset) + "\">As JSON</a></p>\n";
  return page + kPageEnd;
}

std::string ScoresJson(const Listing& listing) {
  const View& view = listing.view;
  std::string out = "{\"season\":";
  // The season is null for all time. season_start is also null for season 0, which has no start
  // day.
  out += (!view.current && !view.season) ? std::string("null") : std::to_string(listing.season);
  out += ",\"season_start\":";
  out += (!view.current && !view.season) || listing.season == 0 ? std::string("null")
                                                                 : "\"" + DateOf(listing.season) + "\"";
  out += ",\"name\":";
  AppendJsonString(out, view.name);
  out += ",\"offset\":" + std::to_string(view.offset) + ",\"limit\":" + std::to_string(view.limit);
  out += std::string(",\"more\":") + (listing.more ? "true" : "false") + ",\"seasons\":[";
  for (std::size_t i = 0; i < listing.seasons.size(); ++i) {
    out += (i ? "," : "") + std::to_string(listing.seasons[i]);
  }
  out += "],\"scores\":[";
  // Positions continue from the offset, the same as the page's ranks.
  int position = view.offset;
  for (std::size_t i = 0; i < listing.rows.size(); ++i) {
    const ScoreRow& row = listing.rows[i];
    out += i ? ",{" : "{";
    out += "\"position\":" + std::to_string(++position) + ",\"name\":";
    AppendJsonString(out, ShownName(row.name));
    out += ",\"score\":" + std::to_string(row.score) + ",\"posted\":";
    if (row.posted_at > 0) {
      out += "\"" + IsoTimeOf(row.posted_at) + "\"";
    } else {
      out += "null";
    }
    // The id names a verified entry's replay. Others go without: an entry
    // just posted is listed before its id is read back, and every server
    // of a group must give the same answer.
    out += ",\"id\":" + (row.verified && row.id > 0 ? std::to_string(row.id) : std::string("null"));
    out += std::string(",\"verified\":") + (row.verified ? "true" : "false");
    out += "}";
  }
  out += "]}\n";
  return out;
}

}  // namespace cylindrix::server
