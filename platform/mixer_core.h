// mixer_core.h - the portable mixer behind every sound backend.
//
// Threads: the Mixer calls (Load, Play, PlayOn, NewChannel, Stop, IsPlaying,
// SetVolume, SetRate) and the inspection calls below are called from the game
// thread only. Mix and Advance are called from the audio thread (a device's
// callback), or from the game thread by a backend that has no device. The two
// sides meet at one small mutex, held only to append one command, or to swap
// the command queue or the list of finished voices; the audio thread never
// waits longer than that and does not allocate in steady state.
//
// Clips are kept as mono float PCM at their own rate and resampled to the
// device rate with linear interpolation, at any rate factor from kMinRate to
// kMaxRate. Voices are summed in float and clamped to 16 bits in exactly one
// place, so loud voices and volumes above 1.0 saturate instead of wrapping.
// Volume changes on a sounding voice glide over kRampFrames to avoid clicks;
// a rate change takes effect at once.
//
// Channel ids count up from 0 and are never reused (2^31 of them: more than a
// year of a new channel every frame). Only channels with something to
// remember are stored: one that is playing, or whose volume or rate was set.
// When a one-shot clip ends by itself its channel's record is dropped, so a
// long run that starts a fresh channel every frame stays small. Such a
// channel still answers: it is not playing, Stop does nothing, and volume and
// rate start again from 1.0 if the game sets them or plays on it later. Idle
// channels with a volume or rate of their own are kept up to kMaxIdleStored;
// beyond that the oldest is forgotten in the same way.
//
// At most kMaxVoices clips sound at once; a play beyond that is dropped and
// its channel reports not playing.
//
// Timing. A backend with a device stamps each command with the moment it was
// made (StampCommands) and tells Mix when the device asked for sound; the
// mixer then applies each command at the device frame that matches its
// moment, a fixed latency_frames later, wherever that falls inside a buffer.
// So commands made a frame of the game apart sound a frame apart whatever
// the buffer size, which changes the latency only. The latency must cover
// one buffer and the callback's delay; a command that arrives later than
// that (a stalled audio thread) is applied at the start of the buffer, after
// the commands made before it. The moment of device frame 0 is estimated
// from the times of the callbacks (see Anchor). Without stamps or times every command applies
// with the next sound data mixed, as for a backend with no device.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <map>
#include <vector>

#include "platform/mixer.h"

namespace cylindrix {

class MixerCore : public Mixer {
 public:
  static constexpr int kMaxVoices = 256;
  static constexpr float kMinRate = 0.05f, kMaxRate = 16.0f;
  static constexpr float kMaxVolume = 16.0f;
  static constexpr int kRampFrames = 64;  // device frames for a volume glide or a stop
  static constexpr size_t kMaxIdleStored = 1024;

  // A command without a moment, or a Mix without one: at once.
  static constexpr int64_t kAtOnce = std::numeric_limits<int64_t>::min();
  // The latency that covers a buffer of this many frames and the jitter of
  // the callback that fills it.
  static constexpr int LatencyFrames(int buffer_frames) { return buffer_frames + buffer_frames / 2; }

  // device_rate: output sample frames per second. latency_frames: how long
  // after the moment of its command a timed command is applied.
  explicit MixerCore(int device_rate, int latency_frames = 0);
  ~MixerCore() override;
  int DeviceRate() const { return device_rate_; }

  // --- Timing, game thread ---
  // The moment (nanoseconds on the clock that Mix is given) that the
  // commands sent from now on carry; kAtOnce to stop stamping.
  void StampCommands(int64_t nanos) { stamp_ = nanos; }

  // --- Mixer, game thread ---
  SoundId Load(std::span<const uint8_t> ogg, bool looping) override;
  ChannelId Play(SoundId sound) override;
  void PlayOn(ChannelId channel, SoundId sound) override;
  ChannelId NewChannel() override;
  void Stop(ChannelId channel) override;
  bool IsPlaying(ChannelId channel) override;
  void SetVolume(ChannelId channel, float volume) override;
  void SetRate(ChannelId channel, float rate) override;

  // A clip from samples already in memory (mono, at `rate` samples a second).
  // kNoSound when it is empty or the rate is not positive.
  SoundId LoadPcm(std::vector<float> samples, int rate, bool looping);

  // --- Inspection, game thread ---
  struct ChannelState {
    bool playing = false;
    float volume = 1.0f;
    float rate = 1.0f;
    SoundId sound = kNoSound;  // the clip last started on the channel, while it is playing
  };
  ChannelState State(ChannelId channel);
  std::vector<ChannelId> PlayingChannels();
  size_t StoredChannels() const { return records_.size(); }
  // Length in samples and sample rate of a loaded clip; 0 for kNoSound.
  size_t SoundFrames(SoundId sound) const;
  int SoundRate(SoundId sound) const;

  // --- Audio thread ---
  // Mixes `frames` sample frames into `out`, interleaved 16-bit, `channels`
  // (1 or 2) samples a frame; every channel of a frame gets the same sample.
  // now_nanos: when the device asked for them, on the clock of the stamps;
  // kAtOnce applies every command waiting at the start of the buffer.
  void Mix(int16_t* out, int frames, int channels, int64_t now_nanos = kAtOnce);
  // Moves every voice on by `frames` device frames without making sound, for
  // a backend with no device, so that clips still end on time. Every command
  // waiting applies at once.
  void Advance(int frames);

 private:
  struct Clip {
    std::vector<float> samples;
    int rate = 0;
    bool looping = false;
  };
  struct Record {  // game side, per stored channel
    float volume = 1.0f, rate = 1.0f;
    int voice = -1;  // >= 0 while playing
    SoundId sound = kNoSound;
  };
  struct Owner {  // game side, per voice
    ChannelId channel = kNoChannel;
    uint32_t serial = 0;
  };
  enum class Op : uint8_t { Start, Stop, Volume, Rate };
  struct Command {
    Op op;
    int voice;
    uint32_t serial;  // which start of the voice the command is about
    const Clip* clip;
    float volume, rate;
    int64_t at = kAtOnce;  // the moment it was made, nanoseconds
  };
  struct Timed {  // audio side: a command and the device frame it applies at
    Command command;
    int64_t frame;
  };
  struct Finished {
    int voice;
    uint32_t serial;
  };
  struct Voice {  // audio side
    const Clip* clip = nullptr;  // nullptr when silent
    uint64_t pos = 0;            // position in the clip, 32.32 fixed point samples
    uint64_t step = 0;           // advance per device frame, 32.32
    float volume = 1.0f;         // now; moves to target over ramp_left frames
    float target = 1.0f, ramp = 0.0f;
    int ramp_left = 0;
    bool stopping = false;
    uint32_t serial = 0;
  };

  bool ValidChannel(ChannelId c) const { return c >= 0 && c < next_channel_; }
  Record* Find(ChannelId c);
  Record& Touch(ChannelId c);  // finds or makes the record of a valid channel
  void Forget(ChannelId c);  // drops the record when it holds nothing but defaults
  void Send(const Command& command);
  void StopVoice(Record& r);
  void CollectFinished();
  uint64_t Step(float rate, const Clip& clip) const;
  // Audio side.
  void TakeCommands(int64_t now);
  void Anchor(int64_t now);
  int64_t FrameOf(const Command& c, int64_t now) const;
  void ApplyDue(int64_t frame);  // every waiting command up to this device frame
  void Apply(const Command& c);
  void GlideTo(Voice& v, float target);
  bool MixVoice(Voice& v, float* acc, int frames);  // false once the voice has ended
  void EndVoice(int index);
  void ReportFinished();

  const int device_rate_;
  const int latency_frames_;

  // Game side.
  int64_t stamp_ = kAtOnce;
  std::vector<std::unique_ptr<const Clip>> clips_;
  std::map<ChannelId, Record> records_;  // ordered: the oldest first
  ChannelId next_channel_ = 0;
  std::vector<Owner> owners_;    // by voice
  std::deque<int> free_voices_;  // oldest freed first, so a stopping voice can fade out
  uint32_t next_serial_ = 1;
  std::vector<Finished> collected_;

  // Shared, under mutex_.
  std::mutex mutex_;
  std::vector<Command> commands_;
  std::vector<Finished> finished_;

  // Audio side.
  std::vector<Voice> voices_;
  std::vector<Command> work_;
  std::vector<Timed> waiting_;  // in order of frame; the first waiting_head_ are done
  size_t waiting_head_ = 0;
  int64_t mixed_ = 0;          // device frames mixed (or advanced) so far
  bool anchored_ = false;
  int64_t frame_zero_ = 0;     // the estimated moment of device frame 0, nanoseconds
  int64_t anchored_nanos_ = 0;  // the duration of mixed_ at the last estimate
  int64_t last_frame_ = 0;     // where the last command taken applies
  int64_t last_at_ = kAtOnce;  // and the moment of the last timed one
  std::vector<Finished> ended_;
  std::vector<float> acc_;
};

}  // namespace cylindrix
