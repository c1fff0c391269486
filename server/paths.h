// paths.h - the paths the server answers.
//
// The first three are what the game asks for and must stay as they are; the
// others are for browsers, tools, the load balancer and monitoring.
#pragma once

#include <cstddef>
#include <string_view>

namespace cylindrix::server {

inline constexpr std::string_view kScoresPath = "/cylindrix/getScores.php";
inline constexpr std::string_view kChallengePath = "/cylindrix/challenge.php";
inline constexpr std::string_view kPostPath = "/cylindrix/updateScores.php";
inline constexpr std::string_view kPagePath = "/";
inline constexpr std::string_view kApiPath = "/api/v1/scores";
inline constexpr std::string_view kHealthPath = "/healthz";
inline constexpr std::string_view kMetricsPath = "/metrics";
inline constexpr std::string_view kPlayPath = "/play/";  // the browser edition
inline constexpr std::string_view kIconPath = "/favicon.ico";  // the game's icon, a PNG
// A game's replay of a result it posted, and the replays of verified entries
// (followed by the entry's id).
inline constexpr std::string_view kReplayPath = "/cylindrix/replay.php";
inline constexpr std::string_view kReplaysApiPath = "/api/v1/replays/";
// The largest body a replay's post may have: ReplayBytes at its largest, in
// base64url, with the rest of the form.
inline constexpr std::size_t kReplayBodyLimit = 1024 * 1024;  // bytes

}  // namespace cylindrix::server
