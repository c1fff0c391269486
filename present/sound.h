// sound.h - every sound cue of the game, on the platform's mixer.
#pragma once

namespace cylindrix {

struct Program;

struct Sounds {};

void RegisterSounds(Program& program);
void LoadSounds(Program& program);
void StartUpMusic(Program& program);
void TitleEndSound(Program& program);
void HumControlPlay(Program& program);
void HumControlGameOver(Program& program);
void ColumnSoundStep(Program& program);
// Called by the board and the incoming row.
void BlockSound(Program& program, int colour, int column, int group_count);
void NewBlockSound(Program& program, int blocks_in_row);
void NewLineSound(Program& program);
void MusicRate(Program& program, float incoming_speed);

}  // namespace cylindrix
