#include "platform/mixer_core.h"

#include <algorithm>
#include <cmath>

#include "platform/ogg_decode.h"

namespace cylindrix {

namespace {

constexpr int kChunkFrames = 256;
constexpr double kFixedOne = 4294967296.0;  // 1.0 in 32.32 fixed point

float SaneVolume(float v) { return v >= 0.0f ? std::min(v, MixerCore::kMaxVolume) : 0.0f; }  // NaN -> 0
float SaneRate(float r) {
  if (std::isnan(r)) return 1.0f;
  return std::clamp(r, MixerCore::kMinRate, MixerCore::kMaxRate);
}

// The one place where the wide sum becomes 16-bit output.
int16_t ToPcm16(float v) {
  v = std::clamp(v, -1.0f, 1.0f);
  return static_cast<int16_t>(std::lrintf(v * 32767.0f));
}

// A lossy codec leaves the two ends of a loop a little apart, and the gap
// would click at every lap. The last samples are bent, a little more each,
// so that the clip runs on into its first sample.
void JoinLoop(std::vector<float>& s) {
  constexpr size_t kBend = 64;
  const size_t n = s.size();
  if (n < 2 * kBend) return;
  const float next = 2.0f * s[n - 1] - s[n - 2];  // where the wave was heading
  const float gap = s[0] - next;
  for (size_t i = 0; i < kBend; ++i)
    s[n - kBend + i] += gap * static_cast<float>(i + 1) / static_cast<float>(kBend + 1);
}

}  // namespace

MixerCore::MixerCore(int device_rate, int latency_frames)
    : device_rate_(device_rate > 0 ? device_rate : 44100),
      latency_frames_(std::max(latency_frames, 0)),
      owners_(kMaxVoices),
      voices_(kMaxVoices),
      acc_(kChunkFrames) {
  for (int v = 0; v < kMaxVoices; ++v) free_voices_.push_back(v);
  commands_.reserve(1024);
  work_.reserve(1024);
  waiting_.reserve(4096);
  finished_.reserve(4 * kMaxVoices);
  ended_.reserve(kMaxVoices);
  collected_.reserve(4 * kMaxVoices);
}

MixerCore::~MixerCore() = default;

// ------------------------------------------------------------------ game side

SoundId MixerCore::Load(std::span<const uint8_t> ogg, bool looping) {
  std::optional<DecodedClip> decoded = DecodeOgg(ogg);
  if (!decoded) return kNoSound;
  return LoadPcm(std::move(decoded->samples), decoded->rate, looping);
}

SoundId MixerCore::LoadPcm(std::vector<float> samples, int rate, bool looping) {
  if (samples.empty() || rate <= 0) return kNoSound;
  if (looping) JoinLoop(samples);
  auto clip = std::make_unique<Clip>();
  clip->samples = std::move(samples);
  clip->rate = rate;
  clip->looping = looping;
  clips_.push_back(std::move(clip));
  return static_cast<SoundId>(clips_.size()) - 1;
}

ChannelId MixerCore::NewChannel() {
  // An idle channel at volume 1.0 and rate 1.0 needs no record.
  return next_channel_++;
}

ChannelId MixerCore::Play(SoundId sound) {
  const ChannelId c = NewChannel();
  PlayOn(c, sound);
  return c;
}

void MixerCore::PlayOn(ChannelId channel, SoundId sound) {
  if (!ValidChannel(channel) || sound < 0 || sound >= static_cast<SoundId>(clips_.size())) return;
  CollectFinished();
  Record& r = Touch(channel);
  if (r.voice >= 0) StopVoice(r);  // a new clip replaces the one sounding
  if (free_voices_.empty()) {
    Forget(channel);
    return;
  }
  const int v = free_voices_.front();
  free_voices_.pop_front();
  const uint32_t serial = next_serial_++;
  owners_[v] = {channel, serial};
  r.voice = v;
  r.sound = sound;
  Send({Op::Start, v, serial, clips_[sound].get(), r.volume, r.rate});
}

void MixerCore::Stop(ChannelId channel) {
  Record* r = Find(channel);
  if (r == nullptr || r->voice < 0) return;
  StopVoice(*r);
  Forget(channel);
}

bool MixerCore::IsPlaying(ChannelId channel) {
  CollectFinished();
  const Record* r = Find(channel);
  return r != nullptr && r->voice >= 0;
}

void MixerCore::SetVolume(ChannelId channel, float volume) {
  if (!ValidChannel(channel)) return;
  Record& r = Touch(channel);
  r.volume = SaneVolume(volume);
  if (r.voice >= 0) Send({Op::Volume, r.voice, owners_[r.voice].serial, nullptr, r.volume, 0.0f});
}

void MixerCore::SetRate(ChannelId channel, float rate) {
  if (!ValidChannel(channel)) return;
  Record& r = Touch(channel);
  r.rate = SaneRate(rate);
  if (r.voice >= 0) Send({Op::Rate, r.voice, owners_[r.voice].serial, clips_[r.sound].get(), 0.0f, r.rate});
}

MixerCore::ChannelState MixerCore::State(ChannelId channel) {
  CollectFinished();
  ChannelState s;
  if (const Record* r = Find(channel)) {
    s.playing = r->voice >= 0;
    s.volume = r->volume;
    s.rate = r->rate;
    if (s.playing) s.sound = r->sound;
  }
  return s;
}

std::vector<ChannelId> MixerCore::PlayingChannels() {
  CollectFinished();
  std::vector<ChannelId> out;
  for (const auto& [c, r] : records_)
    if (r.voice >= 0) out.push_back(c);
  std::sort(out.begin(), out.end());
  return out;
}

size_t MixerCore::SoundFrames(SoundId sound) const {
  if (sound < 0 || sound >= static_cast<SoundId>(clips_.size())) return 0;
  return clips_[sound]->samples.size();
}

int MixerCore::SoundRate(SoundId sound) const {
  if (sound < 0 || sound >= static_cast<SoundId>(clips_.size())) return 0;
  return clips_[sound]->rate;
}

MixerCore::Record* MixerCore::Find(ChannelId c) {
  auto it = records_.find(c);
  return it == records_.end() ? nullptr : &it->second;
}

MixerCore::Record& MixerCore::Touch(ChannelId c) {
  auto [it, made] = records_.try_emplace(c);
  if (made && records_.size() > kMaxVoices + kMaxIdleStored) {
    // Forget the oldest idle channels, half of those allowed at a time.
    size_t drop = kMaxIdleStored / 2;
    for (auto old = records_.begin(); old != records_.end() && drop > 0;) {
      if (old->second.voice < 0 && old->first != c) {
        old = records_.erase(old);
        --drop;
      } else {
        ++old;
      }
    }
  }
  return it->second;
}

void MixerCore::Forget(ChannelId c) {
  auto it = records_.find(c);
  if (it != records_.end() && it->second.voice < 0 && it->second.volume == 1.0f && it->second.rate == 1.0f)
    records_.erase(it);
}

void MixerCore::Send(const Command& command) {
  Command stamped = command;
  stamped.at = stamp_;
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.push_back(stamped);
}

void MixerCore::StopVoice(Record& r) {
  Send({Op::Stop, r.voice, owners_[r.voice].serial, nullptr, 0.0f, 0.0f});
  owners_[r.voice] = {};
  free_voices_.push_back(r.voice);
  r.voice = -1;
}

// Takes in the voices the audio side has finished. A report about an earlier
// start of a voice (the game stopped it and used it again meanwhile) is stale
// and ignored.
void MixerCore::CollectFinished() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    collected_.swap(finished_);
  }
  for (const Finished& f : collected_) {
    Owner& o = owners_[f.voice];
    if (o.channel == kNoChannel || o.serial != f.serial) continue;
    records_.erase(o.channel);  // a one-shot clip ended by itself: nothing left to remember
    o = {};
    free_voices_.push_back(f.voice);
  }
  collected_.clear();
}

uint64_t MixerCore::Step(float rate, const Clip& clip) const {
  const double step = static_cast<double>(rate) * clip.rate / device_rate_ * kFixedOne;
  return std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(step)));
}

// ----------------------------------------------------------------- audio side

// A callback comes when the device wants the frames from mixed_ on; the time
// it comes at, less those frames' duration, is one reading of the moment of
// frame 0. A callback can come late (the audio thread was not scheduled at
// once), never before the device has room, so the earliest reading is the
// truest: the estimate drops to any lower reading at once and otherwise
// creeps up by 500 ppm of the time mixed, to follow a device clock a little
// slower than ours. A reading far above it (the device stalled or started
// again) is taken as it is; a later lower one corrects it.
void MixerCore::Anchor(int64_t now) {
  constexpr int64_t kStallNanos = 100'000'000;
  constexpr int64_t kCreepPerMillion = 500;
  const auto nanos_mixed = static_cast<int64_t>(static_cast<double>(mixed_) * 1e9 / device_rate_);
  const int64_t reading = now - nanos_mixed;
  if (!anchored_ || reading - frame_zero_ > kStallNanos) {
    frame_zero_ = reading;
    anchored_ = true;
  } else {
    const int64_t creep = (nanos_mixed - anchored_nanos_) * kCreepPerMillion / 1'000'000;
    frame_zero_ = std::min(reading, frame_zero_ + creep);
  }
  anchored_nanos_ = nanos_mixed;
}

// The device frame a command applies at: its moment's frame plus the
// latency, never before what is mixed, never before the command taken
// before it, and after it when made later.
int64_t MixerCore::FrameOf(const Command& c, int64_t now) const {
  int64_t frame = mixed_;
  if (c.at != kAtOnce && now != kAtOnce) {
    const double since_zero = static_cast<double>(c.at - frame_zero_) * device_rate_ / 1e9;
    frame = std::max(frame, static_cast<int64_t>(std::llround(since_zero)) + latency_frames_);
  }
  frame = std::max(frame, last_frame_);
  if (c.at != kAtOnce && last_at_ != kAtOnce && c.at > last_at_ && frame == last_frame_) ++frame;
  return frame;
}

void MixerCore::TakeCommands(int64_t now) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_.swap(commands_);
  }
  if (now != kAtOnce) Anchor(now);
  for (const Command& c : work_) {
    last_frame_ = FrameOf(c, now);
    if (c.at != kAtOnce) last_at_ = c.at;
    waiting_.push_back({c, last_frame_});
  }
  work_.clear();
}

void MixerCore::ApplyDue(int64_t frame) {
  while (waiting_head_ < waiting_.size() && waiting_[waiting_head_].frame <= frame) {
    Apply(waiting_[waiting_head_].command);
    ++waiting_head_;
  }
  if (waiting_head_ == waiting_.size()) {
    waiting_.clear();
    waiting_head_ = 0;
  }
}

void MixerCore::Apply(const Command& c) {
  Voice& v = voices_[c.voice];
  switch (c.op) {
    case Op::Start:
      v = Voice{};
      v.clip = c.clip;
      v.step = Step(c.rate, *c.clip);
      v.volume = c.volume;
      v.serial = c.serial;
      break;
    case Op::Stop:
      if (v.serial == c.serial && v.clip != nullptr) {
        v.stopping = true;
        GlideTo(v, 0.0f);
      }
      break;
    case Op::Volume:
      if (v.serial == c.serial && v.clip != nullptr && !v.stopping) GlideTo(v, c.volume);
      break;
    case Op::Rate:
      if (v.serial == c.serial && v.clip != nullptr) v.step = Step(c.rate, *c.clip);
      break;
  }
}

void MixerCore::GlideTo(Voice& v, float target) {
  v.target = target;
  v.ramp = (target - v.volume) / static_cast<float>(kRampFrames);
  v.ramp_left = kRampFrames;
}

bool MixerCore::MixVoice(Voice& v, float* acc, int frames) {
  const Clip& clip = *v.clip;
  const float* s = clip.samples.data();
  const uint64_t len = clip.samples.size();
  if (len == 0) return false;
  const uint64_t end = len << 32;
  const uint64_t last = (len - 1) << 32;  // from here on the next sample lies past the end
  for (int i = 0; i < frames;) {
    if (v.pos >= end) {
      if (!clip.looping) return false;
      v.pos %= end;
    }
    int run = frames - i;
    if (v.ramp_left > 0) run = std::min(run, v.ramp_left);
    const float dv = v.ramp_left > 0 ? v.ramp : 0.0f;
    float vol = v.volume;
    if (v.pos < last) {
      // The inner loop: both samples of every interpolation lie inside the clip.
      const uint64_t room = (last - v.pos + v.step - 1) / v.step;
      run = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(run), room));
      uint64_t p = v.pos;
      for (int k = 0; k < run; ++k) {
        const uint64_t idx = p >> 32;
        const float f = static_cast<float>(p & 0xffffffffu) * (1.0f / 4294967296.0f);
        const float a = s[idx];
        acc[i + k] += vol * (a + (s[idx + 1] - a) * f);
        vol += dv;
        p += v.step;
      }
      v.pos = p;
    } else {
      // The last sample leads into the loop's start, or into silence.
      run = 1;
      const float f = static_cast<float>(v.pos & 0xffffffffu) * (1.0f / 4294967296.0f);
      const float a = s[len - 1], b = clip.looping ? s[0] : 0.0f;
      acc[i] += vol * (a + (b - a) * f);
      vol += dv;
      v.pos += v.step;
    }
    i += run;
    if (v.ramp_left > 0) {
      v.ramp_left -= run;
      v.volume = v.ramp_left == 0 ? v.target : vol;
      if (v.ramp_left == 0 && v.stopping) return false;
    }
  }
  return true;
}

// A stopped voice was already given back by the game side; only a clip that
// ended by itself is reported.
void MixerCore::EndVoice(int index) {
  Voice& v = voices_[index];
  if (!v.stopping) ended_.push_back({index, v.serial});
  v.clip = nullptr;
}

void MixerCore::ReportFinished() {
  if (ended_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.insert(finished_.end(), ended_.begin(), ended_.end());
  }
  ended_.clear();
}

void MixerCore::Mix(int16_t* out, int frames, int channels, int64_t now_nanos) {
  TakeCommands(now_nanos);
  for (int done = 0; done < frames;) {
    // A chunk ends where the next waiting command applies.
    const int64_t at = mixed_ + done;
    ApplyDue(at);
    int n = std::min(kChunkFrames, frames - done);
    if (waiting_head_ < waiting_.size()) {
      n = static_cast<int>(std::min<int64_t>(n, waiting_[waiting_head_].frame - at));
    }
    std::fill_n(acc_.begin(), n, 0.0f);
    for (int i = 0; i < kMaxVoices; ++i)
      if (voices_[i].clip != nullptr && !MixVoice(voices_[i], acc_.data(), n)) EndVoice(i);
    for (int k = 0; k < n; ++k) {
      const int16_t sample = ToPcm16(acc_[k]);
      for (int c = 0; c < channels; ++c) *out++ = sample;
    }
    done += n;
  }
  mixed_ += std::max(frames, 0);
  ReportFinished();
}

void MixerCore::Advance(int frames) {
  TakeCommands(kAtOnce);
  ApplyDue(std::numeric_limits<int64_t>::max());
  const auto n = static_cast<uint64_t>(std::max(frames, 0));
  mixed_ += static_cast<int64_t>(n);
  for (int i = 0; i < kMaxVoices; ++i) {
    Voice& v = voices_[i];
    if (v.clip == nullptr) continue;
    if (v.stopping) {
      EndVoice(i);
      continue;
    }
    v.volume = v.ramp_left > 0 ? v.target : v.volume;
    v.ramp_left = 0;
    const uint64_t end = static_cast<uint64_t>(v.clip->samples.size()) << 32;
    if (end == 0) {
      EndVoice(i);
      continue;
    }
    for (uint64_t left = n;;) {
      if (v.pos >= end) {
        if (!v.clip->looping) {
          EndVoice(i);
          break;
        }
        v.pos %= end;
      }
      if (left == 0) break;
      const uint64_t room = (end - v.pos + v.step - 1) / v.step;  // frames until the end
      const uint64_t take = std::min(left, room);
      v.pos += v.step * take;
      left -= take;
    }
  }
  ReportFinished();
}

}  // namespace cylindrix
