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

}  // namespace cylindrix
