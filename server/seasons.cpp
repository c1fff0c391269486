// seasons.cpp - season boundaries and dates, in UTC.
#include "server/seasons.h"

#include <ctime>

namespace cylindrix::server {

namespace {
// Every UTC day is taken as exactly 86400 seconds, as gmtime_r counts them, so day boundaries are
// plain multiples of kDay.
constexpr int64_t kDay = 86400;
constexpr int64_t kFirstMonday = 4 * kDay;  // 1970-01-05 00:00 UTC

// Division that rounds toward minus infinity where C++ `/` rounds toward zero: FloorDiv(-1, 86400)
// computes 0, sees a nonzero remainder with differing signs and gives -1, so a second before 1970
// falls in the day starting at -86400.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::tm Utc(int64_t at) {
  std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}
}  // namespace

bool ParseSeasonSchedule(std::string_view text, SeasonSchedule* schedule) {
  if (text == "none") *schedule = SeasonSchedule::None;
  else if (text == "daily") *schedule = SeasonSchedule::Daily;
  else if (text == "weekly") *schedule = SeasonSchedule::Weekly;
  else if (text == "monthly") *schedule = SeasonSchedule::Monthly;
  else return false;
  return true;
}

int64_t SeasonOf(SeasonSchedule schedule, int64_t now) {
  switch (schedule) {
    case SeasonSchedule::None: return 0;
    case SeasonSchedule::Daily: return FloorDiv(now, kDay) * kDay;
    // Weeks are counted from the first Monday: now = kFirstMonday + 10 days gives FloorDiv = 1, so
    // the season starts at kFirstMonday + 7 days, a Monday at 00:00.
    case SeasonSchedule::Weekly: return kFirstMonday + FloorDiv(now - kFirstMonday, 7 * kDay) * 7 * kDay;
    case SeasonSchedule::Monthly: {
      std::tm tm = Utc(now);
      // Midnight of today less (day of month - 1) days: 15 March 10:00 gives midnight of the 15th
      // minus 14 days, the 1st at 00:00.
      return FloorDiv(now, kDay) * kDay - static_cast<int64_t>(tm.tm_mday - 1) * kDay;
    }
  }
  return 0;
}

std::string DateOf(int64_t at) {
  std::tm tm = Utc(at);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

std::string IsoTimeOf(int64_t at) {
  std::tm tm = Utc(at);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string DateTimeOf(int64_t at) {
  std::tm tm = Utc(at);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
  return text;
}

}  // namespace cylindrix::server
