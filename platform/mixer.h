// mixer.h - the sound mixer: decoded clips played on channels.
//
// Called from the game thread only. Commands take effect in the sound mixed
// after them: where the backend stamps them with the moment of the frame that
// made them (see MixerCore::StampCommands), at that moment plus a fixed
// latency; otherwise from the next mixed sound data on. A channel id stays valid for the whole run; a channel that
// the game no longer refers to plays its clip to the end.
#pragma once

#include <cstdint>
#include <span>

namespace cylindrix {

using SoundId = int;
using ChannelId = int;
inline constexpr SoundId kNoSound = -1;
inline constexpr ChannelId kNoChannel = -1;

class Mixer {
 public:
  virtual ~Mixer() = default;
  // Decodes an Ogg Vorbis clip into memory kept for the run. kNoSound when
  // it cannot be decoded.
  virtual SoundId Load(std::span<const uint8_t> ogg, bool looping) = 0;
  // Plays the sound on a new channel at volume 1.0 and rate 1.0.
  virtual ChannelId Play(SoundId sound) = 0;
  // Plays the sound on the given channel, keeping its volume and rate.
  virtual void PlayOn(ChannelId channel, SoundId sound) = 0;
  // A new channel on which nothing plays, volume 1.0 and rate 1.0.
  virtual ChannelId NewChannel() = 0;
  virtual void Stop(ChannelId channel) = 0;
  virtual bool IsPlaying(ChannelId channel) = 0;
  // A linear factor; 1.0 is the clip's own level.
  virtual void SetVolume(ChannelId channel, float volume) = 0;
  // A factor on speed and pitch together; 1.0 is the clip's own speed.
  virtual void SetRate(ChannelId channel, float rate) = 0;
};

}  // namespace cylindrix
