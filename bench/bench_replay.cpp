// bench_replay - a recorded game of ten minutes and more checked with drawing
// off, beside its full playback with every pixel drawn.
//
//   build/bench/bench_replay --benchmark_min_time=2
//
// `check_per_played` is the seconds of one core a check takes per second the
// game was played; we aim for at most 0.001. `played_s` is the game's length.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "game/program.h"
#include "game/replay.h"
#include "platform/headless/headless.h"
#include "tests/game/recorded_games.h"

namespace cylindrix {
namespace {

// The greedy player clicks for ten minutes of frames, then lets the game end.
const std::vector<uint8_t>& TenMinuteGame() {
  static const std::vector<uint8_t> bytes = [] {
    const auto games = testing::RecordGames(7, 1, testing::Player::Greedy, 10 * 60 * 30, false);
    if (games.size() != 1) throw std::runtime_error("the greedy game did not finish");
    return games[0].bytes;
  }();
  return bytes;
}

void Report(benchmark::State& state, const Replay& replay) {
  const double played = replay.frames / 30.0;
  state.counters["played_s"] = played;
  state.counters["bytes"] = static_cast<double>(TenMinuteGame().size());
  state.counters["check_per_played"] =
      benchmark::Counter(played * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CheckReplay(benchmark::State& state) {
  const auto& bytes = TenMinuteGame();
  Replay replay;
  std::string reason;
  if (!DecodeReplay(bytes, replay, reason)) throw std::runtime_error(reason);
  for (auto _ : state) {
    const ReplayCheck check = CheckReplay(bytes);
    if (!check.reached) state.SkipWithError(check.reason.c_str());
    benchmark::DoNotOptimize(check.score);
  }
  Report(state, replay);
}
BENCHMARK(BM_CheckReplay)->Unit(benchmark::kMillisecond);

// The same game drawn frame by frame on the headless display.
void BM_FullPlayback(benchmark::State& state) {
  const auto& bytes = TenMinuteGame();
  Replay replay;
  std::string reason;
  if (!DecodeReplay(bytes, replay, reason)) throw std::runtime_error(reason);
  for (auto _ : state) {
    HeadlessPlatform hp;
    hp.display.max_frames = 1000000;
    auto program = std::make_unique<Program>(hp.Lend());
    PrepareForPlayback(*program);
    const ReplayCheck check = PlayReplay(*program, replay);
    if (!check.reached) state.SkipWithError(check.reason.c_str());
  }
  Report(state, replay);
}
BENCHMARK(BM_FullPlayback)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace cylindrix
