// replay_check.h - the game's replay checker, as the server calls it: the
// game's own core plays a replay back with drawing off (CheckReplay).
#pragma once

#include "game/replay.h"
