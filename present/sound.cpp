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

}  // namespace cylindrix
