// score_file.h - the two high-score tables and their file.
#pragma once

namespace cylindrix {

struct Program;

struct ScoreTables {};

void LoadScoreFile(Program& program);
void SaveScoreFile(Program& program);

}  // namespace cylindrix
