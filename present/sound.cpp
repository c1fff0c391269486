#include "present/sound.h"

#include <cstdlib>

#include "built_in_clips.h"
#include "game/program.h"
#include "platform/input.h"
#include "platform/mixer.h"

namespace cylindrix {

namespace {

constexpr std::string_view kColumnClip = "media\\snd_column.ogg";
constexpr std::string_view kNewLineClip = "media\\snd_newline.ogg";
constexpr std::string_view kNewBlockClip = "media\\snd_newblock.ogg";
constexpr std::string_view kMusicClip = "media\\back.ogg";
constexpr std::string_view kBlockClips[kColourCount + 1] = {"", "media\\block1.ogg", "media\\block2.ogg",
                                             "media\\block3.ogg", "media\\block4.ogg"};
constexpr std::string_view kHumClip = "media\\cursor.ogg";

}  // namespace

void RegisterSounds(Program& p) {
  p.sounds.resources.clear();
  for (const BuiltInClip& clip : kBuiltInClips)
    p.sounds.resources.push_back({clip.name, std::span<const uint8_t>(clip.bytes, clip.size)});
}

std::span<const uint8_t> FindSoundResource(const Sounds& sounds, std::string_view name) {
  for (const SoundResource& r : sounds.resources)
    if (r.name == name) return r.ogg;
  return {};
}

// In the order of registration. A clip that cannot be decoded stays
// kNoSound: the game goes on without that sound.
void LoadSounds(Program& p) {
  Sounds& s = p.sounds;
  Mixer& m = p.platform.mixer;
  auto load = [&](std::string_view name, bool looping) {
    std::span<const uint8_t> ogg = FindSoundResource(s, name);
    return ogg.empty() ? kNoSound : m.Load(ogg, looping);
  };
  s.column = load(kColumnClip, false);
  s.new_line = load(kNewLineClip, false);
  s.new_block = load(kNewBlockClip, false);
  s.music = load(kMusicClip, true);
  for (int colour = 1; colour <= kColourCount; ++colour) s.block[colour] = load(kBlockClips[colour], false);
  s.hum = load(kHumClip, true);
}

void StartUpMusic(Program& p) { p.sounds.music_channel = p.platform.mixer.Play(p.sounds.music); }

void TitleEndSound(Program& p) {
  Sounds& s = p.sounds;
  Mixer& m = p.platform.mixer;
  if (m.IsPlaying(s.music_channel)) m.Stop(s.music_channel);
  if (s.hum_channel != kNoChannel && m.IsPlaying(s.hum_channel)) m.Stop(s.hum_channel);
}

// column_volume is not reset: a drone sounding when the last game ended fades
// out at the start of this one.
void GameSoundsStart(Program& p) {
  Sounds& s = p.sounds;
  Mixer& m = p.platform.mixer;
  s.music_channel = m.Play(s.music);
  s.hum_channel = m.Play(s.hum);
  s.column_channel = m.NewChannel();
}

// Lowest with the pointer on the centre line, rising towards both edges.
void HumControlPlay(Program& p) {
  Sounds& s = p.sounds;
  Mixer& m = p.platform.mixer;
  const Input& in = p.platform.input;
  const float rate = 0.4f + 0.00025f * static_cast<float>(std::abs(320 - in.PointerX()));
  const float volume = 0.3f - 0.0005f * static_cast<float>(in.PointerY());
  if (m.IsPlaying(s.hum_channel)) m.SetRate(s.hum_channel, rate);
  if (m.IsPlaying(s.hum_channel)) m.SetVolume(s.hum_channel, volume);
}

// Rising from the left edge to the right, set whether or not the hum plays.
void HumControlGameOver(Program& p) {
  Sounds& s = p.sounds;
  Mixer& m = p.platform.mixer;
  const Input& in = p.platform.input;
  m.SetRate(s.hum_channel, 0.4f + 0.00025f * static_cast<float>(in.PointerX()));
  m.SetVolume(s.hum_channel, 0.3f - 0.0005f * static_cast<float>(in.PointerY()));
}

// The one-shot drone is started again whenever it has ended, so it sounds
// without a break while a column is empty and while it fades out. A clip
// started here plays its first frame at volume 1.0; column_volume reaches it
// from the next frame on.
void ColumnSoundStep(Program& p) {
  Sounds& s = p.sounds;
  Mixer& m = p.platform.mixer;
  const int empty = p.board.empty_column_count;
  if (m.IsPlaying(s.column_channel)) m.SetVolume(s.column_channel, s.column_volume);
  if (empty > 0) {
    if (s.column_volume < 1.0f) s.column_volume = s.column_volume + 0.05f;
    if (!m.IsPlaying(s.column_channel)) s.column_channel = m.Play(s.column);
    m.SetRate(s.column_channel, 1.0f + 0.1f * static_cast<float>(empty));
  } else {
    if (s.column_volume > 0.0f) s.column_volume = s.column_volume - 0.05f;
    if (m.IsPlaying(s.column_channel) && s.column_volume <= 0.0f) m.Stop(s.column_channel);
    if (!m.IsPlaying(s.column_channel) && s.column_volume > 0.0f) s.column_channel = m.Play(s.column);
  }
}

// On a fresh channel that is not kept: quick clicks overlap. Lower for the
// columns on the left, louder for bigger groups (above 1.0 from 19 blocks).
void BlockSound(Program& p, int colour, int column, int group_count) {
  if (colour < 1 || colour > kColourCount) return;
  Mixer& m = p.platform.mixer;
  const ChannelId c = m.NewChannel();
  m.SetRate(c, 0.5f + 0.025f * static_cast<float>(column));
  m.SetVolume(c, 0.1f + 0.05f * static_cast<float>(group_count));
  m.PlayOn(c, p.sounds.block[colour]);
}

// The chirp climbs by 0.05 with every block of the row.
void NewBlockSound(Program& p, int blocks_in_row) {
  Sounds& s = p.sounds;
  s.new_block_channel = p.platform.mixer.Play(s.new_block);
  p.platform.mixer.SetRate(s.new_block_channel, 1.0f + 0.05f * static_cast<float>(blocks_in_row));
}

void NewLineSound(Program& p) { p.sounds.new_line_channel = p.platform.mixer.Play(p.sounds.new_line); }

void MusicRate(Program& p, float incoming_speed) {
  p.platform.mixer.SetRate(p.sounds.music_channel, 1.0f + 3.0f * incoming_speed);
}

}  // namespace cylindrix
