// http_server.h - the network side: accepting connections, reading requests
// with deadlines, writing replies, closing gracefully.
#pragma once

#include <functional>
#include <string>

#include "server/keeper.h"
#include "server/metrics.h"
#include "server/scoreboard.h"
#include "server/settings.h"

namespace cylindrix::server {

// Listens as the settings say and serves until SIGTERM or SIGINT, then stops
// accepting, lets open requests finish (a few seconds at most) and returns 0.
// `on_listening` gets the port actually bound (useful with Port = 0).
// Returns 1 with a message on stderr when the address cannot be bound.
// Stops the keeper before it returns. Also answers /healthz (200 while the
// store's database answers, else 503) and /metrics (`metrics`, in the
// Prometheus text format).
int RunHttpServer(const Settings& settings, Scoreboard& scoreboard, ScoreKeeper& keeper, ScoreStore& store,
                  Metrics& metrics, const std::function<void(unsigned short port)>& on_listening);

}  // namespace cylindrix::server
