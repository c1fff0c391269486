// admin.cpp - list, hide, unhide, delete, ban, unban, the audit, backup and restore.
#include "server/admin.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>

#include "server/backup.h"
#include "server/form.h"
#include "server/replays.h"
#include "server/store.h"

namespace cylindrix::server {

// RunAdmin prints this after "usage:" on every usage error. Each form listed here is one that
// RunAdmin dispatches.
std::string AdminUsage() {
  return "  cylindrix-server [--config FILE] admin list [--name TEXT] [--season N] [--limit N] [--offset N]\n"
         "  cylindrix-server [--config FILE] admin hide|unhide|delete ID --reason TEXT\n"
         "  cylindrix-server [--config FILE] admin ban|unban name|prefix VALUE --reason TEXT\n"
         "  cylindrix-server [--config FILE] admin audit [--limit N]\n"
         "  cylindrix-server [--config FILE] admin verify ID        (check the entry's replay again now)\n"
         "  cylindrix-server [--config FILE] admin replay ID FILE   (write its replay, for cylindrix --replay FILE)\n"
         "  cylindrix-server [--config FILE] admin backup FILE\n"
         "  cylindrix-server [--config FILE] admin restore FILE   (with the server stopped)\n";
}

namespace {

// Takes only a text that is wholly a base-10 integer within [low, high]. from_chars refuses a
// leading "+" or blank, and the end check refuses "12x". On failure *out is left as it was.
bool ToInt(const std::string& text, int64_t low, int64_t high, int64_t* out) {
  int64_t value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < low || value > high) return false;
  *out = value;
  return true;
}

// Only ASCII a-z change. Every other byte, UTF-8 included, passes unchanged.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// An address or network given by the operator as the network prefix the
// server keeps ("203.0.113.7" or "203.0.113.0/24" -> "203.0.113.0/24"). A
// network is taken only at the length a ban covers, /24 or /64: any other
// would ban more or less than it says.
bool PrefixOf(const std::string& text, std::string* prefix) {
  std::size_t slash = text.find('/');
  std::string address = text.substr(0, slash);
  *prefix = NetworkPrefix(address);
  // NetworkPrefix giving back its input unchanged is taken as "not an address", and the text is
  // refused. A plain address with no slash is accepted as its network.
  if (*prefix == address) return false;
  if (slash == std::string::npos) return true;
  // "::ffff:192.0.2.0/24" would read as a /24 of IPv6: only the family's own form.
  bool same_family = (address.find(':') == std::string::npos) == (prefix->find(':') == std::string::npos);
  return same_family && text.substr(slash) == prefix->substr(prefix->find('/'));
}

// Text from the database as one printable field: control bytes, bytes that
// are not UTF-8, C1 controls and the backslash written as escapes, so that a
// stored reason can neither start a line of its own nor reach the terminal
// as a command.
std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Writes "\x" and two lowercase hex digits: byte 0x1B becomes "\x1b".
  auto escape = [&](unsigned char byte) {
    out.append("\\x").push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
  };
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') {
      out.append("\\\\");
    } else if (byte == '\n') {
      out.append("\\n");
    } else if (byte == '\t') {
      out.append("\\t");
    } else if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
    } else if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else {
      // A whole UTF-8 sequence passes unless it is a C1 control (U+0080-U+009F).
      std::size_t length = byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3 : byte >= 0xF0 && byte <= 0xF4 ? 4 : 0;
      bool whole = length > 0 && i + length <= text.size();
      // The sequence must fit in the text, and each following byte must have the form 10xxxxxx.
      for (std::size_t k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      // C2 80 to C2 9F encode the C1 controls. Only the lead byte is escaped here; the loop
      // resumes at the next byte, which length 0 then escapes on its own too.
      if (whole && length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) whole = false;
      if (whole) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
      escape(byte);
    }
    ++i;
  }
  return out;
}

// Says where the setting came from, so that a settings file naming a list
// elsewhere (or a relative one, found from the working folder) shows.
std::string MissingDatabase(const std::string& database, const SettingsSource& source) {
  std::string line = "cylindrix-server: admin: no database at " + database;
  // An empty database_from means the path is the built-in default. Otherwise the message names the
  // settings file, and for a relative path also the folder it was resolved from.
  if (source.database_from.empty()) {
    line += " (the built-in default: name the server's settings with --config FILE)";
  } else {
    line += " (Database in " + source.database_from;
    // getcwd(nullptr, 0) allocates the name, hence the free. A null result just leaves that part
    // out.
    char* folder = database.starts_with("/") ? nullptr : getcwd(nullptr, 0);
    if (folder) line += std::string(", from the working folder ") + folder;
    std::free(folder);
    line += "; the server makes it when it starts)";
  }
  return line + "\n";
}

// backup FILE, restore FILE: SQLite only; PostgreSQL has its own tools.
int Copy(const std::string& database, const SettingsSource& source, bool backup, const std::string& file,
         std::ostream& out, std::ostream& err) {
  // Exit 2 for PostgreSQL, like a usage error; 1 for a failed copy.
  if (IsPostgresUri(database)) {
    err << "cylindrix-server: admin: the list is in PostgreSQL: back it up with pg_dump and restore it with "
           "pg_restore (see the server's README)\n";
    return 2;
  }
  std::string error, summary;
  if (backup) {
    // Only backup checks for the file here. RestoreSqlite may create a database that is not there
    // yet, taking its owner from the folder.
    if (access(database.c_str(), F_OK) != 0) {
      err << MissingDatabase(database, source);
      return 1;
    }
    if (!BackupSqlite(database, file, &error)) {
      err << "cylindrix-server: admin: backup: " << error << "\n";
      return 1;
    }
    out << "backed up " << database << " to " << file << "\n";
    return 0;
  }
  if (!RestoreSqlite(file, database, &summary, &error)) {
    err << "cylindrix-server: admin: restore: " << error << "\n";
    return 1;
  }
  out << "restored " << file << " as " << summary << "\n";
  return 0;
}

// verify ID, replay ID FILE: on the entry's replay as the store keeps it.
int ReplayCommand(const Settings& settings, ScoreStore& store, const std::vector<std::string>& words,
                  std::ostream& out, std::ostream& err) {
  int64_t id = 0;
  // RunAdmin has already checked words[0] against the same bounds, so the result is not looked at
  // again.
  ToInt(words[0], 1, INT64_MAX, &id);
  std::string error;
  // One word means verify; replay comes with two.
  if (words.size() == 1) {
    ReplayVerdict verdict;
    if (!CheckStoredReplay(store, id, ReplayLimitsOf(settings), &verdict, &error)) {
      err << "cylindrix-server: admin: verify: " << error << "\n";
      return 1;
    }
    out << "entry " << id << ": " << (verdict.verified ? "verified" : "refused: " + Printable(verdict.reason)) << "\n";
    return 0;
  }
  ScoreRow row;
  StoredReplay replay;
  bool found = false;
  if (!store.ReadReplay(id, &row, &replay, &found, &error)) {
    err << "cylindrix-server: admin: replay: " << error << "\n";
    return 1;
  }
  // An absent entry, a text that does not decode and an empty decode all end in the same failure.
  // The message only tells found from not found.
  auto bytes = found ? Base64UrlDecode(replay.replay) : std::nullopt;
  if (!bytes || bytes->empty()) {
    err << "cylindrix-server: admin: replay: entry " << id << (found ? "'s replay is no longer kept" : " has no replay")
        << "\n";
    return 1;
  }
  // trunc overwrites a file already there. Checking the stream after close catches a failed open
  // as well as a failed write, because writing to an unopened stream sets failbit.
  std::ofstream file(words[1], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  file.close();
  if (!file) {
    err << "cylindrix-server: admin: replay: cannot write " << words[1] << "\n";
    return 1;
  }
  out << "wrote the replay of entry " << id << " (" << replay.state << ", " << bytes->size() << " bytes) to "
      << words[1] << "\n";
  return 0;
}

// One line when no server serves the list just changed, or when that
// cannot be told: the operator may have meant another list.
void NoteUnserved(const std::string& database, std::ostream& err) {
  // For SQLite this asks whether any process holds the file's lock bytes; for PostgreSQL, whether
  // a server session is connected. The note goes to err and leaves the exit status at 0.
  if (!IsPostgresUri(database)) {
    if (!SqliteInUse(database)) {
      err << "cylindrix-server: admin: note: no server runs on " << database
          << " now: the change shows once one starts on it\n";
    }
    return;
  }
  std::string why;
  switch (PostgresServerConnected(database, &why)) {
    case Served::Yes:
      return;
    case Served::No:
      err << "cylindrix-server: admin: note: no server is connected to " << LoggableDatabase(database)
          << " now: the change shows once one starts on it\n";
      return;
    case Served::Unknown:
      err << "cylindrix-server: admin: note: cannot tell whether a server is connected to "
          << LoggableDatabase(database) << " (" << why << ")\n";
      return;
  }
}

}  // namespace

int RunAdmin(const Settings& settings, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const SettingsSource& source) {
  if (args.empty()) {
    err << "usage:\n" << AdminUsage();
    return 2;
  }
  const std::string& command = args[0];
  std::vector<std::string> words;         // positional words after the command
  std::map<std::string, std::string> options;  // --name value
  // A word starting with "--" always takes the next argument as its value, even another "--" word.
  // A repeated option keeps its last value. A trailing option with no value is a usage error.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) == 0) {
      if (i + 1 >= args.size()) {
        err << "usage:\n" << AdminUsage();
        return 2;
      }
      options[args[i].substr(2)] = args[i + 1];
      ++i;
    } else {
      words.push_back(args[i]);
    }
  }
  auto option = [&](const char* key) -> const std::string* {
    auto it = options.find(key);
    return it == options.end() ? nullptr : &it->second;
  };
  // One list of option names serves every command, so for example --name on hide is accepted and
  // ignored. Backup, restore, verify and replay refuse any option further down.
  for (const auto& [key, value] : options) {
    if (key != "name" && key != "season" && key != "limit" && key != "offset" && key != "reason") {
      err << "cylindrix-server: admin: unknown option --" << key << "\nusage:\n" << AdminUsage();
      return 2;
    }
  }

  Moderation moderation;
  // Stays true only for hide, unhide, delete, ban and unban. Only these need --reason and go
  // through store->Moderate.
  bool moderating = true;
  if (command == "hide" || command == "unhide" || command == "delete") {
    if (words.size() != 1) {
      err << "usage:\n" << AdminUsage();
      return 2;
    }
    moderation.action = command == "hide" ? Moderation::Action::Hide
                        : command == "unhide" ? Moderation::Action::Unhide
                                              : Moderation::Action::Delete;
    moderation.target = words[0];
    int64_t id = 0;
    // The id is parsed only to refuse a non-number or one below 1; the target keeps the text as
    // typed.
    if (!ToInt(words[0], 1, INT64_MAX, &id)) {
      err << "cylindrix-server: admin: an entry is named by its id, a number (see admin list)\n";
      return 2;
    }
  } else if (command == "ban" || command == "unban") {
    if (words.size() != 2 || (words[0] != "name" && words[0] != "prefix")) {
      err << "usage:\n" << AdminUsage();
      return 2;
    }
    bool ban = command == "ban";
    if (words[0] == "name") {
      std::string name = Upper(words[1]);
      // An empty name would be stored as twenty dots: a name nobody typed.
      if (name.empty() || !ValidName(name)) {
        err << "cylindrix-server: admin: not a name the game can send (up to 20 of A-Z, blank, -./0-9:;)\n";
        return 2;
      }
      moderation.action = ban ? Moderation::Action::BanName : Moderation::Action::UnbanName;
      moderation.target = PaddedName(name);
    } else {
      if (!PrefixOf(words[1], &moderation.target)) {
        err << "cylindrix-server: admin: not an IPv4 or IPv6 address, or a /24 (IPv4) or /64 (IPv6) network\n";
        return 2;
      }
      moderation.action = ban ? Moderation::Action::BanPrefix : Moderation::Action::UnbanPrefix;
    }
  } else if (command == "backup" || command == "restore") {
    // Backup and restore return before any store is opened: Copy works on the SQLite file
    // directly.
    if (words.size() != 1 || !options.empty()) {
      err << "usage:\n" << AdminUsage();
      return 2;
    }
    return Copy(settings.database, source, command == "backup", words[0], out, err);
  } else if (command == "verify" || command == "replay") {
    moderating = false;
    int64_t id = 0;
    if (words.size() != (command == "verify" ? 1u : 2u) || !options.empty()) {
      err << "usage:\n" << AdminUsage();
      return 2;
    }
    if (!ToInt(words[0], 1, INT64_MAX, &id)) {
      err << "cylindrix-server: admin: an entry is named by its id, a number (see admin list)\n";
      return 2;
    }
  } else if (command == "list" || command == "audit") {
    moderating = false;
    if (!words.empty()) {
      err << "usage:\n" << AdminUsage();
      return 2;
    }
  } else {
    err << "usage:\n" << AdminUsage();
    return 2;
  }
  if (moderating) {
    const std::string* reason = option("reason");
    if (!reason || reason->empty()) {
      err << "cylindrix-server: admin: say why with --reason TEXT (kept in the audit table)\n";
      return 2;
    }
    moderation.reason = *reason;
  }

  std::string error;
  std::unique_ptr<ScoreStore> store;
  // A SQLite path that is absent gets the missing-database message rather than a new empty file. A
  // PostgreSQL URI goes straight to its store.
  if (!IsPostgresUri(settings.database) && access(settings.database.c_str(), F_OK) != 0) {
    err << MissingDatabase(settings.database, source);
    return 1;
  }
  // Opening a list creates its schema: only in a file that holds one.
  if (!IsPostgresUri(settings.database) && !IsScoreDatabase(settings.database, &error)) {
    err << "cylindrix-server: admin: " << error << "\n";
    return 1;
  }
  if (IsPostgresUri(settings.database)) {
    PostgresOptions pg;
    pg.uri = settings.database;
    pg.application_name = kAdminApplicationName;
    store = OpenPostgresStore(pg);
  } else {
    store = OpenSqliteStore({settings.database, settings.busy_timeout_ms}, &error);
  }
  if (!store) {
    err << "cylindrix-server: " << LoggableDatabase(settings.database) << ": " << error << "\n";
    return 1;
  }

  if (moderating) {
    int affected = 0;
    if (!store->Moderate(moderation, &affected, &error)) {
      err << "cylindrix-server: admin: " << error << "\n";
      return 1;
    }
    // Zero affected rows is exit 1, for example when hiding an entry already hidden.
    if (affected == 0) {
      err << "cylindrix-server: admin: nothing to " << command << " (no such entry, or already so)\n";
      return 1;
    }
    out << ActionName(moderation.action) << " " << moderation.target << ": done\n";
    NoteUnserved(settings.database, err);
    return 0;
  }

  if (command == "verify" || command == "replay") return ReplayCommand(settings, *store, words, out, err);

  // limit defaults to 100 and offset to 0. season is used only when --season is given. The ranges
  // checked here keep limit and offset within int for the casts below.
  int64_t limit = 100, offset = 0, season = 0;
  if ((option("limit") && !ToInt(*option("limit"), 1, 100000, &limit)) ||
      (option("offset") && !ToInt(*option("offset"), 0, INT32_MAX, &offset)) ||
      (option("season") && !ToInt(*option("season"), INT64_MIN, INT64_MAX, &season))) {
    err << "cylindrix-server: admin: --limit, --offset and --season take numbers\n";
    return 2;
  }
  if (command == "audit") {
    std::vector<AuditLine> lines;
    // Audit uses only --limit; --offset, --season and --name are parsed but play no part.
    if (!store->ReadAudit(static_cast<int>(limit), &lines, &error)) {
      err << "cylindrix-server: admin: " << error << "\n";
      return 1;
    }
    out << "time (UTC)\taction\ttarget\treason\n";
    for (const AuditLine& line : lines) {
      out << DateTimeOf(line.at) << "\t" << Printable(line.action) << "\t" << Printable(line.target) << "\t"
          << Printable(line.reason) << "\n";
    }
    return 0;
  }
  ScoreQuery query;
  query.moderated = false;  // the operator sees everything, marked
  query.limit = static_cast<int>(limit);
  query.offset = static_cast<int>(offset);
  if (option("season")) query.season = season;
  if (option("name")) query.name = Upper(*option("name"));
  std::vector<ScoreRow> rows;
  Bans bans;
  // The || stops at the first failure, so error holds that call's message.
  if (!store->Read(query, &rows, &error) || !store->ReadBans(&bans, &error)) {
    err << "cylindrix-server: admin: " << error << "\n";
    return 1;
  }
  std::vector<int64_t> ids;
  for (const ScoreRow& row : rows) ids.push_back(row.id);
  std::vector<std::pair<int64_t, StoredReplay>> replays;
  // States are fetched only for the ids on this page of rows.
  if (!store->ReadReplayStates(ids, &replays, &error)) {
    err << "cylindrix-server: admin: " << error << "\n";
    return 1;
  }
  out << "id\tposted (UTC)\tseason\tscore\tname\taddress\tstate\treplay\n";
  for (const ScoreRow& row : rows) {
    // The replay's state, and why a check refused it.
    std::string replay = "-";
    // Each row scans the whole list. A row with no replay state shows "-".
    for (const auto& [id, stored] : replays) {
      if (id == row.id) replay = stored.state == "refused" ? "refused: " + Printable(stored.reason) : stored.state;
    }
    // Hidden wins over banned: a hidden row under a banned name shows "hidden".
    const char* state = row.hidden ? "hidden" : bans.Refuses(row.name, row.address) ? "banned" : "shown";
    // Every stored text goes through Printable, which escapes tab and newline. Each row therefore
    // stays one line of exactly eight tab-separated fields, and an empty address shows as "-".
    out << row.id << "\t" << DateTimeOf(row.posted_at) << "\t" << row.season << "\t" << row.score << "\t"
        << Printable(ShownName(row.name)) << "\t" << (row.address.empty() ? "-" : Printable(row.address)) << "\t"
        << state << "\t" << replay << "\n";
  }
  return 0;
}

}  // namespace cylindrix::server
