/*
 * Serializes replays to a checksummed byte format and parses them back strictly, and runs both
 * sides of recording. The ReplayTape sits between the game and its input and clock. In Record mode
 * it codes each answer against an AnswerModel prediction, and in Play mode it rebuilds the answers
 * from the stored steps. TapClock routes clock readings through the same tape and, during
 * playback, paces waits on the real clock. StartRecording must come before FinishRecording or
 * DropRecording, and both of those detach the tape. CheckReplay decodes the bytes and plays them
 * on a platform whose display, sound, files and network do nothing; PlayReplay then compares the
 * result with what the replay recorded.
 */
#include "game/replay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "game/board.h"
#include "game/program.h"
#include "platform/canvas.h"
#include "platform/console.h"
#include "platform/crc32.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/mixer.h"
#include "platform/net.h"
#include "present/effects.h"
#include "scores/ranking.h"
#include "scores/score_entry.h"

namespace cylindrix {

namespace {

// The first four bytes of every encoded replay; DecodeReplay rejects input that does not start
// with them before reading anything else.
constexpr char kMagic[4] = {'C', 'Y', 'R', 'P'};
constexpr uint32_t kPollFrames = 256;  // keep_going is asked this often
// The carriage-return code, answered for every NextChar once a playback has stopped, so a name
// entry still waiting for input gets ended.
constexpr uint16_t kEnterChar = 13;

// --- Writing ---

void PutVarint(std::vector<uint8_t>& out, uint32_t v) {
  // Little-endian base-128: seven bits per byte, with the high bit set on every byte but the last.
  // For example, 300 becomes 0xAC 0x02; values under 128 take one byte and the largest take five.
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

// Maps signed to unsigned so that small magnitudes stay small varints: 0 to 0, -1 to 1, 1 to 2, -2
// to 3. UnZigZag inverts it exactly for every 32-bit value.
uint32_t ZigZag(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }
int32_t UnZigZag(uint32_t v) { return static_cast<int32_t>((v >> 1) ^ (0u - (v & 1u))); }

// Least significant byte first, always four bytes.
void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Bit for bit (memcpy: the browser build's library has no std::bit_cast).
uint32_t FloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

float BitsFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void PutFloat(std::vector<uint8_t>& out, float f) { PutLe32(out, FloatBits(f)); }

// One length byte, then the raw characters; the decoder accepts only lengths up to
// kEntryNameLength and characters 32 to 126.
void PutText(std::vector<uint8_t>& out, const std::string& text) {
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// --- Reading: every Take fails once, and the first failure's reason stays ---

class Reader {
 public:
  // Reads forward through a span it does not own, so the bytes must outlive the reader.
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool Ok() const { return reason_.empty(); }
  const std::string& Reason() const { return reason_; }
  bool AtEnd() const { return pos_ == bytes_.size(); }
  // Only the first failure is kept, so the reported reason names the earliest problem rather than
  // one of its consequences.
  void Fail(std::string reason) {
    if (reason_.empty()) reason_ = std::move(reason);
  }

  uint8_t Byte() {
    // After any failure every read returns 0 without moving, so callers can keep reading
    // unconditionally and check Ok() once; loops that test Ok() end early.
    if (!Ok()) return 0;
    if (pos_ >= bytes_.size()) {
      Fail("truncated");
      return 0;
    }
    return bytes_[pos_++];
  }
  uint32_t Le32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
  }
  // LEB128, at most 5 bytes, shortest form only.
  uint32_t Varint() {
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
      const uint8_t b = Byte();
      if (!Ok()) return 0;
      // The fifth byte can carry only bits 28 to 31, so anything above 0x0F would overflow 32
      // bits.
      if (i == 4 && b > 0x0F) {
        Fail("out of bounds: a number over 32 bits");
        return 0;
      }
      v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) {
        // A zero final byte after a continuation adds nothing, so 0x80 0x00 is refused as a longer
        // spelling of 0; this keeps one encoding per value.
        if (i > 0 && b == 0) Fail("out of bounds: a number not in its shortest form");
        return v;
      }
    }
    return v;
  }
  // Reads a varint and fails if it exceeds high; the value is still returned, so callers must rely
  // on Ok() rather than the result.
  uint32_t Bounded(uint32_t high, const char* what) {
    const uint32_t v = Varint();
    if (Ok() && v > high) Fail(std::string("out of bounds: ") + what + " " + std::to_string(v));
    return v;
  }
  float Float(const char* what) {
    const float f = BitsFloat(Le32());
    // NaN and infinities are refused, so restored effect positions, alphas and speeds are always
    // finite.
    if (Ok() && !std::isfinite(f)) Fail(std::string("out of bounds: ") + what + " not finite");
    return f;
  }
  std::string Text(const char* what) {
    const uint8_t n = Byte();
    // The length is checked before any character is read, and the loop stops at the first failure,
    // so a bad length causes no further reading.
    if (Ok() && n > kEntryNameLength) Fail(std::string("out of bounds: ") + what + " longer than 20");
    std::string text;
    for (int i = 0; i < n && Ok(); ++i) {
      const uint8_t c = Byte();
      // Only printable ASCII is accepted; the offending character is still appended, but the
      // failure discards the whole replay.
      if (Ok() && (c < 32 || c > 126)) Fail(std::string("out of bounds: a character of ") + what);
      text.push_back(static_cast<char>(c));
    }
    return text;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  std::string reason_;
};

// --- A platform with nothing behind it, for the fast check ---

class NullDisplay : public Display {
 public:
  // Accepts every call and shows nothing; Open reports success so start-up can proceed.
  void SetTitle(const std::string&) override {}
  bool Open() override { return true; }
  void HidePointer() override {}
  void Present(Canvas&) override {}
};

// Time moves only when the game sleeps: Millis starts at 0 and each Sleep adds its length.
class NullClock : public Clock {
 public:
  uint32_t Millis() override { return now_; }
  void Sleep(uint32_t ms) override { now_ += ms; }

 private:
  uint32_t now_ = 0;
};

// Hands out increasing sound and channel ids so callers get distinct handles, and reports every
// channel as silent.
class NullMixer : public Mixer {
 public:
  SoundId Load(std::span<const uint8_t>, bool) override { return sounds_++; }
  ChannelId Play(SoundId) override { return NewChannel(); }
  void PlayOn(ChannelId, SoundId) override {}
  ChannelId NewChannel() override { return channels_++; }
  void Stop(ChannelId) override {}
  bool IsPlaying(ChannelId) override { return false; }
  void SetVolume(ChannelId, float) override {}
  void SetRate(ChannelId, float) override {}

 private:
  SoundId sounds_ = 0;
  ChannelId channels_ = 0;
};

// Every open returns nullptr and every delete fails, so nothing is read from or written to storage
// during a check.
class NullFiles : public Files {
 public:
  std::unique_ptr<FileReader> OpenRead(const std::string&) override { return nullptr; }
  std::unique_ptr<FileWriter> OpenWrite(const std::string&) override { return nullptr; }
  bool Delete(const std::string&) override { return false; }
};

class NullNet : public Net {
 public:
  std::unique_ptr<Connection> Open(const std::string&, int) override { return nullptr; }
};

class NullConsole : public Console {
 public:
  void Print(std::string_view) override {}
  void Debug(std::string_view) override {}
  void Error(std::string_view) override {}
};

// Bundles one of each null device, plus a real Input, to stand behind the Program that CheckReplay
// builds.
struct NullPlatform {
  NullDisplay display;
  Input input;
  NullClock clock;
  NullMixer mixer;
  NullFiles files;
  NullNet net;
  NullConsole console;
  Platform Lend() { return Platform{display, input, clock, mixer, files, net, console}; }
};

// Snapshots the effects alive before a game so a playback can start from the same ones; only
// sparks and labels are kept, each with its own extra field.
void CaptureEffects(const EffectList& list, std::vector<ReplayEffect>& out) {
  out.clear();
  for (TEffect* e = list.First(); e; e = EffectList::Next(e)) {
    ReplayEffect r;
    r.x = e->x;
    r.y = e->y;
    r.alpha = e->alpha;
    r.tint = e->tint;
    if (const auto* spark = dynamic_cast<const TFreeLine*>(e)) {
      r.kind = ReplayEffect::Kind::Spark;
      r.speed = spark->speed;
    } else if (const auto* label = dynamic_cast<const TScore*>(e)) {
      r.kind = ReplayEffect::Kind::Label;
      r.value = label->value;
    } else {
      continue;  // no other kind exists
    }
    out.push_back(r);
  }
}

// Empties the list first so only the replay's effects remain, then appends them in recorded order;
// any kind other than Spark is rebuilt as a label, the only other kind the decoder lets through.
void RestoreEffects(EffectList& list, const std::vector<ReplayEffect>& effects) {
  while (TEffect* e = list.First()) list.Remove(e);
  for (const ReplayEffect& r : effects) {
    TEffect* e = nullptr;
    if (r.kind == ReplayEffect::Kind::Spark) {
      auto& spark = list.Append<TFreeLine>();
      spark.speed = r.speed;
      e = &spark;
    } else {
      auto& label = list.Append<TScore>();
      label.value = r.value;
      e = &label;
    }
    e->x = r.x;
    e->y = r.y;
    e->alpha = r.alpha;
    e->tint = r.tint;
  }
}

std::string Mismatch(const std::string& what) { return "playback mismatch: " + what; }

}  // namespace

// Writes the fields in the order the decoder reads them; the CRC-32 is taken over everything
// before it, magic included, and appended last.
std::vector<uint8_t> EncodeReplay(const Replay& r) {
  std::vector<uint8_t> out(std::begin(kMagic), std::end(kMagic));
  out.push_back(kReplayFormatVersion);
  PutVarint(out, r.rules);
  PutLe32(out, r.seed);
  PutLe32(out, r.flip_due);
  // Stored as a single byte; the decoder accepts only values below 30.
  out.push_back(static_cast<uint8_t>(r.flip_remainder));
  PutText(out, r.previous_name);
  PutVarint(out, static_cast<uint32_t>(r.effects.size()));
  for (const ReplayEffect& e : r.effects) {
    out.push_back(static_cast<uint8_t>(e.kind));
    PutFloat(out, e.x);
    PutFloat(out, e.y);
    PutFloat(out, e.alpha);
    PutVarint(out, ZigZag(e.tint));
    // A spark carries a float speed and a label a zigzag value; the kind byte written above tells
    // the decoder which of the two follows.
    if (e.kind == ReplayEffect::Kind::Spark) PutFloat(out, e.speed);
    else PutVarint(out, ZigZag(e.value));
  }
  PutVarint(out, r.frames);
  PutVarint(out, static_cast<uint32_t>(r.score));
  PutVarint(out, static_cast<uint32_t>(r.local_rank));
  PutVarint(out, static_cast<uint32_t>(r.online_rank));
  PutText(out, r.name);
  PutVarint(out, static_cast<uint32_t>(r.steps.size()));
  for (const ReplayStep& s : r.steps) {
    PutVarint(out, s.run);
    PutVarint(out, ZigZag(s.difference));
  }
  PutVarint(out, r.final_run);
  PutLe32(out, Crc32(out.data(), out.size()));
  return out;
}

bool DecodeReplay(std::span<const uint8_t> bytes, Replay& r, std::string& reason) {
  // The output is reset at the start and again on failure, so a caller never sees a half-filled
  // replay.
  r = Replay{};
  if (bytes.size() > kReplayMaxBytes) {
    reason = "too large: " + std::to_string(bytes.size()) + " bytes";
    return false;
  }
  // An input shorter than the magic is reported as truncated; one that is long enough but starts
  // differently is not a replay at all.
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    reason = bytes.size() < sizeof kMagic ? "truncated" : "not a replay";
    return false;
  }
  Reader in(bytes.subspan(sizeof kMagic));
  const uint8_t format = in.Byte();
  if (in.Ok() && format != kReplayFormatVersion) in.Fail("unknown format version " + std::to_string(format));
  r.rules = in.Varint();
  if (in.Ok() && r.rules != kReplayRulesVersion) in.Fail("unknown rules version " + std::to_string(r.rules));
  // The version fields are read before the checksum, so that a replay of
  // other rules says so rather than failing on a layout this build does
  // not know; everything else waits for the checksum.
  if (in.Ok() && bytes.size() >= sizeof kMagic + 4) {
    // The last four bytes are the stored CRC, read little-endian and compared with the CRC of
    // every byte before them. An input under eight bytes skips this check but still fails later as
    // truncated, because the seed alone needs four more bytes.
    const size_t body = bytes.size() - 4;
    const uint32_t stored = static_cast<uint32_t>(bytes[body]) | static_cast<uint32_t>(bytes[body + 1]) << 8 |
                            static_cast<uint32_t>(bytes[body + 2]) << 16 |
                            static_cast<uint32_t>(bytes[body + 3]) << 24;
    if (Crc32(bytes.data(), body) != stored) in.Fail("checksum mismatch");
  }
  // Reading only continues once the versions and checksum have passed, since a failed reader
  // returns 0 for everything.
  r.seed = in.Le32();
  r.flip_due = in.Le32();
  r.flip_remainder = in.Byte();
  if (in.Ok() && r.flip_remainder >= 30) in.Fail("out of bounds: flip remainder");
  r.previous_name = in.Text("the previous name");
  // The count is bounded before the loop, so a corrupt count cannot drive an unbounded number of
  // reads or pushes.
  const uint32_t effects = in.Bounded(kReplayMaxEffects, "effect count");
  for (uint32_t i = 0; i < effects && in.Ok(); ++i) {
    ReplayEffect e;
    const uint8_t kind = in.Byte();
    // The kind is checked before the cast, so only Spark (0) or Label (1) reaches the enum.
    if (in.Ok() && kind > 1) in.Fail("out of bounds: effect kind " + std::to_string(kind));
    e.kind = static_cast<ReplayEffect::Kind>(kind);
    e.x = in.Float("effect x");
    e.y = in.Float("effect y");
    e.alpha = in.Float("effect alpha");
    e.tint = UnZigZag(in.Varint());
    if (e.kind == ReplayEffect::Kind::Spark) e.speed = in.Float("spark speed");
    else e.value = UnZigZag(in.Varint());
    r.effects.push_back(e);
  }
  r.frames = in.Varint();
  if (in.Ok() && r.frames > kReplayMaxFrames) in.Fail("too long: " + std::to_string(r.frames) + " frames");
  r.score = static_cast<int32_t>(in.Bounded(std::numeric_limits<int32_t>::max(), "score"));
  // A rank equal to a table's size means not ranked there, so the bound is inclusive.
  r.local_rank = static_cast<int>(in.Bounded(kLocalEntries, "local rank"));
  r.online_rank = static_cast<int>(in.Bounded(kOnlineEntries, "online rank"));
  r.name = in.Text("the name");
  const bool ranked = r.local_rank < kLocalEntries || r.online_rank < kOnlineEntries;
  // A replay counts as ranked if it reached either table; ranked replays must carry a name and
  // unranked ones must not, which matches what FinishRecording writes.
  if (in.Ok() && ranked == r.name.empty()) in.Fail("out of bounds: a name without a rank, or a rank without a name");
  // A frame asks a few hundred questions at most: the clock for each
  // blinking cell (320) and each column's glow (20), a character for each
  // one typed (256 queued), and a few dozen more. A game that ends on a
  // board full of blinking cells averages well over a hundred. A step is at
  // least two bytes, so the bytes bound the count before anything is
  // allocated.
  const uint64_t max_answers = uint64_t{r.frames} * kMaxAnswersPerFrame + kMaxAnswersPerFrame;
  // The count is bounded by bytes.size()/2 because each step takes at least two bytes. The reserve
  // is capped at 65536, so a large but valid count grows the vector only as steps actually parse.
  const uint32_t steps = in.Bounded(static_cast<uint32_t>(bytes.size() / 2), "step count");
  uint64_t answers = 0;
  if (in.Ok()) r.steps.reserve(std::min<uint32_t>(steps, 1u << 16));
  for (uint32_t i = 0; i < steps && in.Ok(); ++i) {
    ReplayStep s;
    s.run = in.Varint();
    s.difference = UnZigZag(in.Varint());
    if (in.Ok() && s.difference == 0) in.Fail("out of bounds: a step that changes nothing");
    // Each step stands for its run of predicted answers plus the one that differed, hence the +1.
    // The 64-bit tally is checked as it grows, so an excessive total stops the loop at once.
    answers += uint64_t{s.run} + 1;
    if (in.Ok() && answers > max_answers) in.Fail("out of bounds: more answers than its frames can ask for");
    r.steps.push_back(s);
  }
  // The final run counts predicted answers after the last step and falls under the same limit.
  r.final_run = in.Varint();
  answers += r.final_run;
  if (in.Ok() && answers > max_answers) in.Fail("out of bounds: more answers than its frames can ask for");
  in.Le32();  // the checksum, compared above
  // Exactly one checksum must end the input; any trailing byte is refused.
  if (in.Ok() && !in.AtEnd()) in.Fail("bytes after the checksum");
  if (!in.Ok()) {
    reason = in.Reason();
    r = Replay{};
    return false;
  }
  reason.clear();
  return true;
}

// --- The answer model ---

uint32_t AnswerModel::Predict(Query q, int arg) const {
  // A prediction repeats the last answer seen for the pointer, the held buttons and keys, and the
  // clock. Counts of presses, characters and requests are predicted as 0, so only a nonzero one
  // costs a step.
  switch (q) {
    case Query::PointerX: return static_cast<uint32_t>(pointer_x_);
    case Query::PointerY: return static_cast<uint32_t>(pointer_y_);
    // arg is masked to the array size, so any argument maps to a valid slot.
    case Query::ButtonHeld: return button_held_[arg & 1];
    case Query::KeyHeld: return key_held_[arg & 255];
    case Query::Millis: return millis_;
    default: return 0;  // presses, characters, requests: none
  }
}

// Recording and playback both call this with the answer actually used, so the two models stay
// identical answer for answer.
void AnswerModel::Update(Query q, int arg, uint32_t answer) {
  switch (q) {
    case Query::PointerX: pointer_x_ = static_cast<int>(answer); break;
    case Query::PointerY: pointer_y_ = static_cast<int>(answer); break;
    case Query::ButtonHeld: button_held_[arg & 1] = answer != 0; break;
    case Query::KeyHeld: key_held_[arg & 255] = answer != 0; break;
    case Query::Millis: millis_ = answer; break;
    default: break;
  }
}

void AnswerModel::SleptUntil(uint32_t due) {
  // Wrap-aware: the clock moves forward to due only if due is later, comparing the 32-bit
  // difference as signed. For example, millis 0xFFFFFFF0 and due 0x10 give +32 and the clock
  // advances; an earlier due is ignored.
  if (static_cast<int32_t>(due - millis_) > 0) millis_ = due;
}

// --- The tape ---

uint32_t ReplayTape::Answer(Query q, int arg, uint32_t live) {
  switch (mode_) {
    case Mode::Off:
      // Off passes live answers through untouched.
      return live;
    case Mode::Record: {
      // Recording extends the run while the live answer matches the prediction. Otherwise it
      // stores the run and the wrapped difference and starts a new run at 0; either way the model
      // learns the live answer.
      const uint32_t predicted = model_.Predict(q, arg);
      if (live == predicted) {
        ++run_;
      } else {
        recorded_.push_back(ReplayStep{run_, static_cast<int32_t>(live - predicted)});
        run_ = 0;
      }
      model_.Update(q, arg, live);
      return live;
    }
    case Mode::Play:
      break;
  }
  // Checked before each answer while playback has not stopped. Past the recorded frame count the
  // playback stops, and each time the frame count enters a new block of kPollFrames, keep_going is
  // asked once, first at frame 256.
  if (stopped_.empty()) {
    const uint32_t frames = *frames_ - first_frame_;
    if (frames > frame_limit_) {
      Stop(Mismatch("the game ran past its " + std::to_string(frame_limit_) + " recorded frames"));
    } else if (frames / kPollFrames != polled_) {
      polled_ = frames / kPollFrames;
      if (keep_going_ && *keep_going_ && !(*keep_going_)()) Stop("time limit");
    }
  }
  // Once stopped, the live answer is ignored and EndingAnswer drives the game to its end.
  if (!stopped_.empty()) return EndingAnswer(q, arg);
  const uint32_t predicted = model_.Predict(q, arg);
  uint32_t answer = predicted;
  // Consumes the current run of predicted answers first, then the step's differing answer, then
  // loads the next run. For example, steps {run 2, diff 5} with final run 1 answer p, p, p+5, p,
  // and a fifth question stops the playback.
  if (run_left_ > 0) {
    --run_left_;
  } else if (step_ < steps_->size()) {
    answer = predicted + static_cast<uint32_t>((*steps_)[step_].difference);
    ++step_;
    run_left_ = step_ < steps_->size() ? (*steps_)[step_].run : final_run_;
  } else {
    Stop(Mismatch("the game asked for more input than was recorded"));
    return EndingAnswer(q, arg);
  }
  model_.Update(q, arg, answer);
  return answer;
}

uint32_t ReplayTape::EndingAnswer(Query q, int arg) const {
  // Presses and close requests read as having happened, held inputs and focus loss as not, and a
  // typed character as Enter; the pointer and clock keep their predictions.
  switch (q) {
    case Query::ButtonPresses:
    case Query::KeyPresses:
    case Query::CloseRequest:
      return 1;
    case Query::NextChar:
      return kEnterChar;
    case Query::ButtonHeld:
    case Query::KeyHeld:
    case Query::FocusLoss:
      return 0;
    default:
      return model_.Predict(q, arg);
  }
}

void ReplayTape::Stop(std::string reason) {
  // Only the first reason is kept.
  if (stopped_.empty()) stopped_ = std::move(reason);
}

void ReplayTape::Record() {
  mode_ = Mode::Record;
  // The model restarts empty, as in Play, so recording and playback predict from the same initial
  // state.
  model_ = AnswerModel{};
  recorded_.clear();
  run_ = 0;
}

void ReplayTape::TakeRecording(std::vector<ReplayStep>& steps, uint32_t& final_run) {
  // Moving out and then clearing leaves the tape empty and off, whatever the moved-from vector
  // holds.
  steps = std::move(recorded_);
  final_run = run_;
  recorded_.clear();
  run_ = 0;
  mode_ = Mode::Off;
}

// The tape keeps pointers to the steps, the frame counter and keep_going, so all three must
// outlive the playback.
void ReplayTape::Play(const Replay& replay, const uint32_t* frames, const std::function<bool()>* keep_going) {
  mode_ = Mode::Play;
  model_ = AnswerModel{};
  steps_ = &replay.steps;
  final_run_ = replay.final_run;
  step_ = 0;
  // run_left_ starts at the first step's run, or at the final run when there are no steps.
  run_left_ = steps_->empty() ? final_run_ : (*steps_)[0].run;
  frames_ = frames;
  // Frames are counted from the counter's value now, so the limit applies to this game only.
  first_frame_ = *frames;
  frame_limit_ = replay.frames;
  polled_ = 0;
  keep_going_ = keep_going;
  stopped_.clear();
}

uint32_t ReplayTape::AnswersLeft() const {
  uint64_t left = run_left_;
  // The current step's run is already in run_left_, so that step adds only its differing answer;
  // later steps add their run plus one. While steps remain, the final run is still ahead;
  // otherwise run_left_ already holds it. The sum is clamped to 32 bits.
  for (size_t i = step_; i < steps_->size(); ++i) left += 1 + (i > step_ ? (*steps_)[i].run : 0);
  if (step_ < steps_->size()) left += final_run_;
  return static_cast<uint32_t>(std::min<uint64_t>(left, std::numeric_limits<uint32_t>::max()));
}

// --- The clock ---

uint32_t TapClock::Millis() {
  // During playback the real clock is not read at all; the tape supplies the reading.
  const uint32_t live = tape_.CurrentMode() == ReplayTape::Mode::Play ? 0 : real_.Millis();
  return tape_.Answer(Query::Millis, 0, live);
}

void TapClock::Sleep(uint32_t ms) {
  // The model learns the sleep in every mode. During playback the real wait is shortened by the
  // speed, and pacing is re-anchored at the next SleepUntil.
  tape_.Slept(ms);
  if (tape_.CurrentMode() != ReplayTape::Mode::Play) {
    real_.Sleep(ms);
    return;
  }
  real_.Sleep(static_cast<uint32_t>(ms / speed_));
  paced_ = false;
}

void TapClock::SleepUntil(uint32_t due) {
  if (tape_.CurrentMode() != ReplayTape::Mode::Play) {
    // Outside playback the real wait happens first and then the model moves to due, the same
    // update the playback side makes at its end.
    real_.SleepUntil(due);
    tape_.SleptUntil(due);
    return;
  }
  // The recorded moment `due`, placed on the real clock at the playback's
  // speed; a playback that fell behind by more than a few frames starts
  // again from where it is rather than rushing to catch up.
  const uint32_t now = real_.Millis();
  if (!paced_) {
    paced_ = true;
    base_game_ = due;
    base_real_ = now;
  }
  // Example: at speed 2, anchored at game 1000 and real 5000, a due of 1100 gives ahead 50 and a
  // target of 5050. If the real clock is already more than 200 ms past the target, the anchor
  // moves to now instead of sleeping.
  const double ahead = static_cast<int32_t>(due - base_game_) / speed_;
  const uint32_t target = base_real_ + static_cast<uint32_t>(static_cast<int32_t>(ahead));
  if (static_cast<int32_t>(now - target) > 200) {
    base_game_ = due;
    base_real_ = now;
  } else {
    real_.SleepUntil(target);
  }
  tape_.SleptUntil(due);
}

// --- Recording ---

void StartRecording(Program& p, uint32_t seed) {
  // Captures the state the game inherits into the replay before the tape starts. The tape is
  // attached last, so every answer of the game passes through a freshly reset model.
  Replay& r = p.recording.replay;
  r = Replay{};
  r.seed = seed;
  r.flip_due = p.flip.due;
  r.flip_remainder = p.flip.remainder;
  r.previous_name = p.rank.player_name;
  CaptureEffects(p.effects, r.effects);
  r.frames = p.flip.presented;  // the count at the start, for now
  p.recording.tape.Record();
  p.platform.input.SetTap(&p.recording.tape);
}

void FinishRecording(Program& p) {
  Replay& r = p.recording.replay;
  // The tap is detached before the recording is taken, so no answer arrives after the steps are
  // moved out.
  p.platform.input.SetTap(nullptr);
  p.recording.tape.TakeRecording(r.steps, r.final_run);
  r.frames = p.flip.presented - r.frames;
  r.score = CurrentScore(p);
  r.local_rank = p.rank.local_rank;
  r.online_rank = p.rank.online_rank;
  const bool ranked = r.local_rank < kLocalEntries || r.online_rank < kOnlineEntries;
  // The name is stored only when ranked, matching the decoder's rule that a name and a rank come
  // together.
  r.name = ranked ? p.rank.player_name : std::string();
  // The bytes are encoded in every case, and the working replay is then cleared.
  p.recording.last = EncodeReplay(r);
  r = Replay{};
}

// Takes the recording into throwaway locals only to clear it and turn the tape off.
void DropRecording(Program& p) {
  p.platform.input.SetTap(nullptr);
  std::vector<ReplayStep> steps;
  uint32_t final_run = 0;
  p.recording.tape.TakeRecording(steps, final_run);
  p.recording.replay = Replay{};
}

// --- Playback ---

ReplayCheck PlayReplay(Program& p, const Replay& r, const std::function<bool()>& keep_going) {
  ReplayCheck check;
  // The inherited state is restored first, so the playback starts where the recording did.
  p.flip.due = r.flip_due;
  p.flip.remainder = r.flip_remainder;
  p.rank.player_name = r.previous_name;
  RestoreEffects(p.effects, r.effects);
  ReplayTape& tape = p.recording.tape;
  // The tape gets pointers to the frame counter and to keep_going, which lives for the length of
  // this call.
  tape.Play(r, &p.flip.presented, &keep_going);
  p.platform.input.SetTap(&tape);
  const uint32_t first_frame = p.flip.presented;

  const bool played = PlayGame(p, r.seed);
  const bool ranked = r.local_rank < kLocalEntries || r.online_rank < kOnlineEntries;
  // The name entry runs only for a ranked result, with the recorded ranks, and answers from the
  // tape type the name.
  if (played && ranked) {
    p.rank.local_rank = r.local_rank;
    p.rank.online_rank = r.online_rank;
    EnterName(p);
  }

  p.platform.input.SetTap(nullptr);
  // The tape's outcome is read before Off.
  const bool played_all = tape.PlayedAll();
  const std::string stopped = tape.StopReason();
  const uint32_t left = played_all ? 0 : tape.AnswersLeft();
  tape.Off();

  check.frames = p.flip.presented - first_frame;
  const int score = CurrentScore(p);
  const std::string name = ranked ? p.rank.player_name : std::string();
  // The result goes through a score entry, so check.score, name and entry reflect what that entry
  // stores.
  const ScoreEntry entry = MakeScoreEntry(name, score, '1');
  check.score = EntryScore(entry);
  check.name = EntryName(entry);
  check.entry = EntryPlain(entry);
  // The first failing condition wins: a stop on the tape, then a quit game, then unasked answers,
  // then frames, score and name against the recorded ones.
  if (!stopped.empty()) check.reason = stopped;
  else if (!played) check.reason = Mismatch("the game was quit");
  else if (!played_all) check.reason = Mismatch(std::to_string(left) + " recorded answers were not asked for");
  else if (check.frames != r.frames)
    check.reason = Mismatch(std::to_string(check.frames) + " frames, not the recorded " + std::to_string(r.frames));
  else if (score != r.score)
    check.reason = Mismatch("score " + std::to_string(score) + ", not the recorded " + std::to_string(r.score));
  else if (name != r.name) check.reason = Mismatch("name \"" + name + "\", not the recorded \"" + r.name + "\"");
  check.reached = check.reason.empty();
  return check;
}

ReplayCheck CheckReplay(std::span<const uint8_t> bytes, const std::function<bool()>& keep_going) {
  ReplayCheck check;
  auto replay = std::make_unique<Replay>();
  // A decode failure returns reached false with the decoder's reason.
  if (!DecodeReplay(bytes, *replay, check.reason)) return check;
  // machine is declared before program, so it is destroyed after it.
  auto machine = std::make_unique<NullPlatform>();
  auto program = std::make_unique<Program>(machine->Lend());
  // Drawing is switched off; the check needs only the game's state, not its pixels.
  program->canvas.SetDrawing(false);
  PrepareForPlayback(*program);
  return PlayReplay(*program, *replay, keep_going);
}

}  // namespace cylindrix
