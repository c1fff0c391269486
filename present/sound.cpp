#include "present/sound.h"

#include "game/program.h"

namespace cylindrix {

void RegisterSounds(Program&) {}
void LoadSounds(Program&) {}
void StartUpMusic(Program&) {}
void TitleEndSound(Program&) {}
void HumControlPlay(Program&) {}
void HumControlGameOver(Program&) {}
void ColumnSoundStep(Program&) {}
void BlockSound(Program&, int, int, int) {}
void NewBlockSound(Program&, int) {}
void NewLineSound(Program&) {}
void MusicRate(Program&, float) {}

}  // namespace cylindrix
