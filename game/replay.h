// replay.h - a game recorded as its seed and every answer the core got from
// the input and the clock, and its playback.
//
// A recording runs from the game's start to the moment its result is known
// (after the game-over pause and the name entry, which go on earning
// points). It also holds what the game takes over from before it: the
// effects still alive, the name last entered and the flip schedule. Played
// back from the same state, the same answers make the same game: the same
// board and score every frame, the same pixels.
//
// The answers are coded against a prediction (the last pointer position, no
// presses, the clock where the game last slept until), so only what
// changed costs bytes: a run of predicted answers, then the difference of
// the one that was not.
//
// The bytes (all integers LEB128 unless said otherwise):
//   "CYRP", format version (1 byte), rules version,
//   seed (4 bytes LE), flip due (4 bytes LE), flip remainder (1 byte),
//   previous name (length byte, up to 20 characters 32-126),
//   effect count, each effect: kind (1 byte: 0 spark, 1 label), x, y, alpha
//     (IEEE floats, 4 bytes LE each), tint (zigzag), then a spark's speed
//     (float) or a label's value (zigzag),
//   frames, score, local rank, online rank (a table's size: not ranked),
//   name (length byte, up to 20 characters 32-126),
//   answer steps: count, each run and zigzag difference (never 0), then the
//     final run,
//   CRC-32 of everything before it (4 bytes LE).
// The decoder refuses anything else, with a reason.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/answer_tap.h"
#include "platform/clock.h"

namespace cylindrix {

struct Program;

// Rules version of the game as replays record it; bumped whenever the draws
// or the rules change (a fingerprint test pins them).
inline constexpr uint32_t kReplayRulesVersion = 1;
inline constexpr uint8_t kReplayFormatVersion = 1;
inline constexpr uint32_t kReplayMaxFrames = 2 * 60 * 60 * 30;  // two hours at 30 frames a second
// The questions one frame can ask of the input and the clock, at most
// (with room): a replay with more answers than its frames can ask for is
// refused before it is played.
inline constexpr uint32_t kMaxAnswersPerFrame = 1024;
inline constexpr size_t kReplayMaxBytes = 16 * 1024 * 1024;
inline constexpr uint32_t kReplayMaxEffects = 20000;

struct ReplayEffect {
  enum class Kind : uint8_t { Spark, Label };
  Kind kind = Kind::Spark;
  float x = 0.0f, y = 0.0f, alpha = 0.0f;
  int32_t tint = 0;
  float speed = 0.0f;  // a spark's
  int32_t value = 0;   // a label's
};

// One answer that differed from its prediction, after `run` that did not.
struct ReplayStep {
  uint32_t run = 0;
  int32_t difference = 0;  // answer minus prediction, as 32-bit wrapping integers; never 0
};

struct Replay {
  uint32_t rules = kReplayRulesVersion;
  uint32_t seed = 0;
  // Taken over from before the game.
  uint32_t flip_due = 0;
  int flip_remainder = 0;
  std::string previous_name;
  std::vector<ReplayEffect> effects;
  // The result.
  uint32_t frames = 0;      // frames presented from the game's start to its result
  int32_t score = 0;        // the running score at the result
  int local_rank = 0;       // as RankState; a table's size when not ranked there
  int online_rank = 0;
  std::string name;         // the name entered; empty when neither table was reached
  // The answers.
  std::vector<ReplayStep> steps;
  uint32_t final_run = 0;   // predicted answers after the last step
};

std::vector<uint8_t> EncodeReplay(const Replay& replay);
// False with a one-line reason for anything but a replay this build can play.
bool DecodeReplay(std::span<const uint8_t> bytes, Replay& replay, std::string& reason);

struct ReplayCheck {
  bool reached = false;     // the playback ran to the recorded result
  std::string reason;       // why not, for the operator (one line), when !reached
  int64_t score = 0;        // the score of the result the playback recorded
  std::string name;         // the entry's 20-character name text, as stored in ScoreEntry
  std::string entry;        // the 28-character unscrambled ScoreEntry the playback made (optional use)
  uint32_t frames = 0;
};

// Decodes strictly and plays the game back with drawing off (fast check).
// keep_going is polled every few hundred frames; returning false stops the
// check with reached=false and reason "time limit".
ReplayCheck CheckReplay(std::span<const uint8_t> bytes, const std::function<bool()>& keep_going = {});

// Plays the replay back on the program's platform, frame by frame as it was
// played, drawing or not as the canvas is set. The program is one that has
// started up (or a fresh one with the drawing state start-up leaves); its
// effects, name and flip schedule are replaced by the replay's.
ReplayCheck PlayReplay(Program& program, const Replay& replay, const std::function<bool()>& keep_going = {});

// What the next answers are expected to be; both ends of a recording keep
// one and feed it the same answers and waits.
class AnswerModel {
 public:
  uint32_t Predict(Query query, int arg) const;
  void Update(Query query, int arg, uint32_t answer);
  // The game slept until `due` (a clock reading) or for `ms`.
  void SleptUntil(uint32_t due);
  void Slept(uint32_t ms) { millis_ += ms; }
  uint32_t Millis() const { return millis_; }

 private:
  int pointer_x_ = 0, pointer_y_ = 0;
  bool button_held_[2] = {};
  bool key_held_[256] = {};
  uint32_t millis_ = 0;
};

// The tap the game's input and clock answer through: off, recording or
// playing back.
class ReplayTape : public AnswerTap {
 public:
  enum class Mode { Off, Record, Play };

  uint32_t Answer(Query query, int arg, uint32_t live) override;
  void SleptUntil(uint32_t due) { if (mode_ != Mode::Off) model_.SleptUntil(due); }
  void Slept(uint32_t ms) { if (mode_ != Mode::Off) model_.Slept(ms); }

  Mode CurrentMode() const { return mode_; }
  void Record();
  // The recording so far; the tape goes off.
  void TakeRecording(std::vector<ReplayStep>& steps, uint32_t& final_run);
  // Plays the answers back; `frames` counts the frames presented, and the
  // playback stops once it passes `frame_limit` of them.
  void Play(const Replay& replay, const uint32_t* frames, const std::function<bool()>* keep_going);
  // Whether every recorded answer was asked for; the reason when the
  // playback stopped early.
  bool PlayedAll() const { return stopped_.empty() && step_ == steps_->size() && run_left_ == 0; }
  const std::string& StopReason() const { return stopped_; }
  uint32_t AnswersLeft() const;
  void Off() { mode_ = Mode::Off; }

 private:
  // Past the end, every loop of the game is brought to its end: presses
  // come, Enter is typed, the window is asked to close.
  uint32_t EndingAnswer(Query query, int arg) const;
  void Stop(std::string reason);

  Mode mode_ = Mode::Off;
  AnswerModel model_;
  // Recording.
  std::vector<ReplayStep> recorded_;
  uint32_t run_ = 0;
  // Playing.
  const std::vector<ReplayStep>* steps_ = nullptr;
  uint32_t final_run_ = 0;
  size_t step_ = 0;
  uint32_t run_left_ = 0;
  const uint32_t* frames_ = nullptr;
  uint32_t first_frame_ = 0;
  uint32_t frame_limit_ = 0;
  uint32_t polled_ = 0;
  const std::function<bool()>* keep_going_ = nullptr;
  std::string stopped_;
};

// The platform's clock as the game reads it: through the tape. In a
// playback its waits keep the recorded pace (times `speed`) on the real
// clock.
class TapClock : public Clock {
 public:
  TapClock(Clock& real, ReplayTape& tape) : real_(real), tape_(tape) {}
  uint32_t Millis() override;
  void Sleep(uint32_t ms) override;
  void SleepUntil(uint32_t due) override;
  // Playback speed, 1 = as played; takes effect at the next wait.
  void SetSpeed(double speed) {
    speed_ = speed;
    paced_ = false;
  }

 private:
  Clock& real_;
  ReplayTape& tape_;
  double speed_ = 1.0;
  bool paced_ = false;       // base_* hold a matching pair of moments
  uint32_t base_game_ = 0;   // a moment on the recorded clock
  uint32_t base_real_ = 0;   // the real clock at that moment of the playback
};

// The state a game takes over from before it, and the recording's start.
void StartRecording(Program& program, uint32_t seed);
// Ends the recording at the game's result: the replay's bytes go to
// program.replays.last. Drops it when the game was not ranked.
void FinishRecording(Program& program);
// Ends a recording without a result (the game was quit).
void DropRecording(Program& program);

}  // namespace cylindrix
