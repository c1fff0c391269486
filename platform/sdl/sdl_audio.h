// sdl_audio.h - the sound device: SDL2 audio driving the portable mixer.
//
// The device asks for 44,100 Hz, 16-bit stereo in buffers of 2,048 sample
// frames (46 ms); SDL converts if the hardware wants something else. SDL's
// audio thread calls the mixer's Mix; everything else here is called from
// the game thread.
//
// The buffer size weighs latency against wake-ups. SDL's audio thread wakes
// once a buffer, and on a virtual machine a wake-up costs several times the
// mixing it wakes for: at 1,024 frames the sound thread was a quarter of the
// game's CPU on the title screen. The buffer size does not decide where in
// the sound a command lands: each command carries the moment it was made
// (during the frame that made it) and the mixer applies it at the matching
// frame a fixed latency later, one and a half buffers (70 ms at 2,048
// frames), so cues a frame apart sound a frame apart. That is still inside
// the lag most players cannot hear (sound less than about 100 ms behind the
// picture), and costs no wake-up of its own.
//
// The device is opened when the first sound is loaded or a channel made, not
// before: opening it (an audio server, a sound card) need not hold up the
// first picture on screen.
//
// When no device can be opened (no sound card, no audio server) the game
// runs silent: the same mixer, moved on by the wall clock instead of a
// device, so clips still end on time and IsPlaying answers as it would.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/mixer.h"
#include "platform/mixer_core.h"

namespace cylindrix {

class Console;

class SdlAudio : public Mixer {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kBufferFrames = 2048;

  explicit SdlAudio(Console& console);
  ~SdlAudio() override;  // closes the device before the mixer goes
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;


  // --- Mixer, game thread ---
  SoundId Load(std::span<const uint8_t> ogg, bool looping) override;
  ChannelId Play(SoundId sound) override;
  void PlayOn(ChannelId channel, SoundId sound) override;
  ChannelId NewChannel() override;
  void Stop(ChannelId channel) override;
  bool IsPlaying(ChannelId channel) override;
  void SetVolume(ChannelId channel, float volume) override;
  void SetRate(ChannelId channel, float rate) override;

 private:
  void OpenDevice();  // once; silent when it fails
  static void Callback(void* self, uint8_t* stream, int bytes);
  // With a device: the commands that follow carry the present moment.
  void Stamp();
  // Silent only: moves the mixer on by the time passed since the last call.
  void CatchUp();

  Console& console_;
  bool opened_ = false;
  MixerCore core_;
  uint32_t device_ = 0;  // SDL_AudioDeviceID; 0 when silent
  int channels_ = 2;
  bool subsystem_ = false;  // the SDL audio subsystem is ours to quit
  std::chrono::steady_clock::time_point last_;
  int64_t owed_ = 0;  // nanoseconds x rate not yet turned into frames
};

}  // namespace cylindrix
