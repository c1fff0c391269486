// paths.h - the paths the server answers.
//
// The first three are what the game asks for and must stay as they are; the
// others are for browsers, tools, the load balancer and monitoring.
#pragma once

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

}  // namespace cylindrix::server
