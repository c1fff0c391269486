// effects.h - short-lived decorations: score labels and sparks.
#pragma once

namespace cylindrix {

struct Program;

struct EffectList {};

// Every live effect, in list order: its Draw, then at once its Update.
void RunEffects(Program& program);

}  // namespace cylindrix
