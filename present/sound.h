// sound.h - every sound cue of the game, on the platform's mixer.
//
// The game only starts clips, stops them and sets each channel's volume and
// rate from the state of play; the mixer does the rest in the background.
// Every step is called from the game thread, at the point of the frame that
// its caller fixes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "game/board.h"
#include "platform/mixer.h"

namespace cylindrix {

struct Program;

// A clip built into the program, registered under its resource name.
struct SoundResource {
  std::string_view name;  // e.g. "media\back.ogg", with a backslash
  std::span<const uint8_t> ogg;
};

struct Sounds {
  std::vector<SoundResource> resources;  // registered at start-up

  SoundId column = kNoSound;    // the drone while columns are empty
  SoundId new_line = kNoSound;  // a full row is pushed
  SoundId new_block = kNoSound; // a block is placed in the incoming row
  SoundId music = kNoSound;     // looping
  SoundId hum = kNoSound;       // looping, follows the pointer
  std::array<SoundId, kColourCount + 1> block = {kNoSound, kNoSound, kNoSound, kNoSound, kNoSound};  // by colour 1-4

  ChannelId music_channel = kNoChannel;
  ChannelId hum_channel = kNoChannel;        // none until the first game
  ChannelId column_channel = kNoChannel;
  ChannelId new_block_channel = kNoChannel;
  ChannelId new_line_channel = kNoChannel;
  // The drone's volume. A 32-bit float on purpose, stored after every step: from 0
  // it takes 20 steps of 0.05 to reach 1.0000001, and 20 to fall below 0.
  float column_volume = 0.0f;
};

// Start-up: the nine built-in clips by name, then decoded and kept.
void RegisterSounds(Program& program);
void LoadSounds(Program& program);
// The clip registered under `name`; empty when there is none.
std::span<const uint8_t> FindSoundResource(const Sounds& sounds, std::string_view name);

void StartUpMusic(Program& program);
void TitleEndSound(Program& program);
// The last step of NewGame: music from the top, the hum, a fresh drone channel.
void GameSoundsStart(Program& program);
// Every play frame; the game-over form in the game-over pause and the name entry.
void HumControlPlay(Program& program);
void HumControlGameOver(Program& program);
// Every play frame, after BoardPass: the drone follows board.empty_column_count.
void ColumnSoundStep(Program& program);
// Called by the board and the incoming row.
void BlockSound(Program& program, int colour, int column, int group_count);
void NewBlockSound(Program& program, int blocks_in_row);
void NewLineSound(Program& program);
void MusicRate(Program& program, float incoming_speed);

}  // namespace cylindrix
