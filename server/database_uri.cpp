// database_uri.cpp - the PostgreSQL connection URI as it may be printed.
//
// libpq is the judge of what a URI says: its passwords are what
// PQconninfoParse reads in the fields "password" and "sslpassword". Those
// come from two places in the text, the user information before the host
// ("user:PASSWORD@host") and query items ("?password=..."), which are
// masked where they stand; the text is then read again, and anything libpq
// still finds there puts the whole URI out of sight.
#include <libpq-fe.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "server/store.h"

namespace cylindrix::server {

namespace {

constexpr char kMask[] = "***";

struct ConninfoFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using Conninfo = std::unique_ptr<PQconninfoOption, ConninfoFree>;

// The options libpq reads in the text; null when it reads none (its message,
// which may quote the text, is dropped).
Conninfo Parse(const std::string& text) {
  char* message = nullptr;
  Conninfo options(PQconninfoParse(text.c_str(), &message));
  PQfreemem(message);
  return options;
}

bool IsPasswordField(std::string_view keyword) { return keyword == "password" || keyword == "sslpassword"; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences decoded; a malformed one is kept as it stands.
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Where the text after "scheme://" splits: the user information ends at the
// first "@" before any "/" (as libpq reads it), the query starts at the
// first "?" after that.
struct UriParts {
  std::size_t rest = 0;                   // just after "://"
  std::size_t at = std::string::npos;     // the "@" ending the user information
  std::size_t query = std::string::npos;  // the "?"
};

UriParts Split(const std::string& uri) {
  UriParts parts;
  parts.rest = uri.find("://") + 3;
  std::size_t stop = uri.find_first_of("@/", parts.rest);
  if (stop != std::string::npos && uri[stop] == '@') parts.at = stop;
  parts.query = uri.find('?', parts.at == std::string::npos ? parts.rest : parts.at);
  return parts;
}

// The hosts of an authority without user information, "host[:port],...",
// with what follows each ":" (outside an IPv6 address's brackets) given to
// `port`, which returns what stands there instead; false when it refuses.
template <typename Port>
bool EachPort(std::string_view hosts, std::string* out, Port port) {
  for (std::size_t at = 0; at <= hosts.size();) {
    std::size_t comma = std::min(hosts.find(',', at), hosts.size());
    std::string_view host = hosts.substr(at, comma - at);
    std::size_t bracket = host.starts_with('[') ? host.find(']') : 0;
    std::size_t colon = host.find(':', bracket == std::string_view::npos ? host.size() : bracket);
    out->append(host.substr(0, colon));
    if (colon != std::string_view::npos) {
      std::string replaced;
      if (!port(host.substr(colon + 1), &replaced)) return false;
      out->append(":").append(replaced);
    }
    if (comma < hosts.size()) out->append(",");
    at = comma + 1;
  }
  return true;
}

// The host part of `uri` when it has no user information, else empty.
std::string_view BareHosts(const std::string& uri, const UriParts& parts) {
  if (parts.at != std::string::npos) return {};
  std::size_t end = std::min(uri.find_first_of("/?", parts.rest), uri.size());
  return std::string_view(uri).substr(parts.rest, end - parts.rest);
}

// Every password field libpq reads in `options` is empty or the mask.
bool OnlyMasked(const Conninfo& options) {
  for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
    if (IsPasswordField(o->keyword) && o->val && *o->val && std::string_view(o->val) != kMask) return false;
  }
  return true;
}

}  // namespace

bool ReadableDatabaseUri(const std::string& database, std::string* error) {
  if (!IsPostgresUri(database)) return true;
  if (!Parse(database)) {
    *error = "Database is not a connection URI that libpq reads";
    return false;
  }
  // An "@" past the user information means a user name or password that
  // holds "/" or "@" as it stands: libpq would read part of it as the host,
  // port or database, and print it in its messages.
  UriParts parts = Split(database);
  std::size_t from = parts.at == std::string::npos ? parts.rest : parts.at + 1;
  std::size_t to = parts.query == std::string::npos ? database.size() : parts.query;
  if (database.find('@', from) < to) {
    *error = "Database: a \"/\" or \"@\" in the user name or password must be written %2F or %40";
    return false;
  }
  // Without user information, libpq reads what follows ":" as a port and
  // quotes one that is no number in its messages: a password whose "@"
  // was lost ("user:PASSWORD") would be printed.
  std::string ignored;
  if (!EachPort(BareHosts(database, parts), &ignored, [](std::string_view port, std::string*) {
        return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
      })) {
    *error = "Database: a port after \":\" must be a number (a password goes in user:PASSWORD@host)";
    return false;
  }
  return true;
}

std::string LoggableDatabase(const std::string& database) {
  if (!IsPostgresUri(database)) return database;
  const std::string hidden = database.substr(0, database.find("://") + 3) + kMask;
  std::string error;
  if (!ReadableDatabaseUri(database, &error)) return hidden;
  UriParts parts = Split(database);
  std::string out = database.substr(0, parts.rest);
  if (parts.at != std::string::npos) {
    std::string_view user_info(database.data() + parts.rest, parts.at - parts.rest);
    std::size_t colon = user_info.find(':');
    out.append(user_info.substr(0, colon));
    if (colon != std::string_view::npos) out.append(":").append(colon + 1 < user_info.size() ? kMask : "");
    out.append("@");
  }
  std::size_t host = parts.at == std::string::npos ? parts.rest : parts.at + 1;
  // What follows ":" in an authority without "@" is shown masked, port or
  // not: it could be a password that lost its "@".
  std::string_view bare = BareHosts(database, parts);
  EachPort(bare, &out, [](std::string_view, std::string* mask) {
    *mask = kMask;
    return true;
  });
  host += bare.size();
  out.append(database, host, parts.query == std::string::npos ? std::string::npos : parts.query - host);
  if (parts.query != std::string::npos) {
    out.append("?");
    std::string_view query(database.data() + parts.query + 1, database.size() - parts.query - 1);
    for (std::size_t at = 0; at <= query.size();) {
      std::size_t amp = std::min(query.find('&', at), query.size());
      std::string_view item = query.substr(at, amp - at);
      std::size_t eq = item.find('=');
      if (eq != std::string_view::npos && eq + 1 < item.size() && IsPasswordField(PercentDecoded(item.substr(0, eq)))) {
        out.append(item.substr(0, eq + 1)).append(kMask);
      } else {
        out.append(item);
      }
      if (amp < query.size()) out.append("&");
      at = amp + 1;
    }
  }
  Conninfo again = Parse(out);
  return again && OnlyMasked(again) ? out : hidden;
}

}  // namespace cylindrix::server
