/*
 * Runs the portable mixer either from SDL's audio thread or, when no device opens, from the wall
 * clock. The first Load, Play, PlayOn or NewChannel opens the device; until then CatchUp does
 * nothing. With a device, commands from the game thread that change what is heard are stamped with
 * the present time first, so the callback can apply them at the matching frame. When silent, Play,
 * PlayOn and IsPlaying first move the mixer on by the time passed.
 */
#include "platform/sdl/sdl_audio.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/console.h"

namespace cylindrix {

namespace {

// The clock of the mixer's stamps and of the callback's times.
int64_t NowNanos() {
  // Stamps and callback times both come from here, so they compare directly.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

SdlAudio::SdlAudio(Console& console)
    : console_(console), core_(kRate, MixerCore::LatencyFrames(kBufferFrames)) {}

void SdlAudio::OpenDevice() {
  if (opened_) return;
  // Set before trying, so a failed open is not retried and the game stays silent; last_ starts the
  // silent clock here.
  opened_ = true;
  last_ = std::chrono::steady_clock::now();
  Console& console = console_;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    console.Error(std::string("cylindrix: no sound (") + SDL_GetError() + ")");
    return;
  }
  subsystem_ = true;
  SDL_AudioSpec want{};
  want.freq = kRate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = kBufferFrames;
  want.callback = &SdlAudio::Callback;
  want.userdata = this;
  SDL_AudioSpec got{};
  // No changes allowed: SDL converts to whatever the hardware takes, and the
  // callback always sees 44,100 Hz 16-bit stereo in buffers of kBufferFrames.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &got, 0);
  if (device_ == 0) {
    console.Error(std::string("cylindrix: no sound (") + SDL_GetError() + ")");
    return;
  }
  channels_ = got.channels;
  SDL_PauseAudioDevice(device_, 0);
}

SdlAudio::~SdlAudio() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  // Only quit when the InitSubSystem above succeeded.
  if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SdlAudio::Callback(void* self, uint8_t* stream, int bytes) {
  auto* audio = static_cast<SdlAudio*>(self);
  // 16-bit samples: 8,192 bytes over 2 channels is 8,192 / 2 / 2 = 2,048 frames.
  const int frames = bytes / static_cast<int>(sizeof(int16_t)) / audio->channels_;
  audio->core_.Mix(reinterpret_cast<int16_t*>(stream), frames, audio->channels_, NowNanos());
}

void SdlAudio::Stamp() {
  if (device_ != 0) core_.StampCommands(NowNanos());
}

void SdlAudio::CatchUp() {
  // With a device the callback moves the mixer, and before opening there is nothing to move.
  if (device_ != 0 || !opened_) return;
  const auto now = std::chrono::steady_clock::now();
  // 10 ms passed adds 10,000,000 x 44,100; dividing by 1e9 below gives 441 frames.
  owed_ += std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_).count() * kRate;
  last_ = now;
  const int64_t frames = owed_ / 1000000000;
  // The remainder, less than a frame, carries over to the next call instead of being lost.
  owed_ -= frames * 1000000000;
  // A long stall (a blocking network exchange) is caught up in one go.
  core_.Advance(static_cast<int>(std::min<int64_t>(frames, 3600LL * kRate)));
}

SoundId SdlAudio::Load(std::span<const uint8_t> ogg, bool looping) {
  OpenDevice();
  return core_.Load(ogg, looping);
}
ChannelId SdlAudio::Play(SoundId sound) {
  OpenDevice();
  CatchUp();
  Stamp();
  return core_.Play(sound);
}
void SdlAudio::PlayOn(ChannelId channel, SoundId sound) {
  OpenDevice();
  CatchUp();
  Stamp();
  core_.PlayOn(channel, sound);
}
ChannelId SdlAudio::NewChannel() {
  OpenDevice();
  return core_.NewChannel();
}
void SdlAudio::Stop(ChannelId channel) {
  Stamp();
  core_.Stop(channel);
}
bool SdlAudio::IsPlaying(ChannelId channel) {
  CatchUp();
  return core_.IsPlaying(channel);
}
void SdlAudio::SetVolume(ChannelId channel, float volume) {
  Stamp();
  core_.SetVolume(channel, volume);
}
void SdlAudio::SetRate(ChannelId channel, float rate) {
  Stamp();
  core_.SetRate(channel, rate);
}

}  // namespace cylindrix
