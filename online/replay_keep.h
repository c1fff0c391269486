// replay_keep.h - the replays of results waiting to be posted, kept beside
// the score file in a file of their own, and sent to a server that asks
// for them.
//
// The score file stays as it is. Each kept replay is filed under its
// entry's name and score fields (the entry's first 27 characters); it stays
// while an entry of the online table with those fields is pending, and goes
// at the next save that finds none. A replay file that cannot be read is
// taken as empty: replays are lost, never scores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cylindrix {

struct Program;
class Files;
struct ScoreEntry;

inline constexpr char kReplayFileName[] = "cylindrix.rpl";

struct KeptReplay {
  std::string key;             // the entry's name and score fields, 27 characters
  std::vector<uint8_t> bytes;  // the replay
};

std::vector<KeptReplay> ReadKeptReplays(Files& files);
bool WriteKeptReplays(Files& files, const std::vector<KeptReplay>& kept);
std::string ReplayKey(const ScoreEntry& entry);

// After a result was recorded in the online table: keeps the last
// recording under that entry, and lets go of replays no longer pending.
void KeepReplay(Program& program);
// Lets go of the replays whose entries are no longer pending.
void PruneKeptReplays(Program& program);
// The replay kept for this entry; empty when there is none.
std::vector<uint8_t> KeptReplayFor(Program& program, const ScoreEntry& entry);

}  // namespace cylindrix
