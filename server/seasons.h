// seasons.h - when the list starts afresh.
//
// A season is named by the second (UTC, since 1970) it began; with no
// schedule every entry is in season 0, the all-time list. Entries keep the
// season they were posted in, so a season that has ended is an archive
// nobody writes to any more.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cylindrix::server {

enum class SeasonSchedule { None, Daily, Weekly, Monthly };

// "none", "daily", "weekly" (from Monday 00:00 UTC), "monthly" (from the
// 1st, 00:00 UTC).
bool ParseSeasonSchedule(std::string_view text, SeasonSchedule* schedule);

// The season running at `now` (seconds since 1970, UTC).
int64_t SeasonOf(SeasonSchedule schedule, int64_t now);

// "2026-12-07" for the day holding `at` (UTC).
std::string DateOf(int64_t at);
// "2026-12-07 14:03" (UTC).
std::string DateTimeOf(int64_t at);
// "2026-12-07T14:03:09Z".
std::string IsoTimeOf(int64_t at);

}  // namespace cylindrix::server
