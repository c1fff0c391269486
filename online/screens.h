// screens.h - what the player sees while the scores are synchronised.
//
// Each screen clears the back buffer, draws its texts centred in the state
// the title screen leaves (grey, alpha 1, scale 1) and shows the frame with
// PacedFlip. The waits block the program's only thread.
#pragma once

#include <string_view>

#include "online/exchange.h"

namespace cylindrix {

struct Program;
class Canvas;

// Clears the canvas and draws the three waiting texts, which every
// synchronisation screen but the retry prompt starts from.
void DrawWaitTexts(Canvas& canvas);

// The waiting texts, shown.
void WaitScreen(Program& program);

// Asks "Retry? Y/N" until Y (Retry) or N (GivenUp); N wins when both came.
ExchangeResult RetryPrompt(Program& program);

// The waiting texts and, for result code "6" or "9", what it means; shown
// for a second.
void PostResultNotice(Program& program, std::string_view result_code);

// The waiting texts and "----- failed -----", shown for two seconds.
void FailureScreen(Program& program);

}  // namespace cylindrix
