// form.h - the posted form of a result and the checks on its fields.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cylindrix::server {

inline constexpr std::size_t kNameLength = 20;     // characters, padding dots included
inline constexpr int32_t kMaxScore = 9'999'999;    // the game's 7-digit score field

// Splits an application/x-www-form-urlencoded body into fields. The game
// sends its fields unencoded (blanks as blanks); tools send "+" and %XX,
// which are decoded. Trailing CR and LF bytes of the body (the game sends
// CR LF LF CR LF after its fields) are dropped. Empty when a %-sequence is
// broken or a field appears twice.
std::optional<std::map<std::string, std::string>> ParseForm(std::string_view body);

// The values of every recID field of a body, however broken the rest of it
// is: decoded where they can be, as sent where they cannot. A post uses up
// every record id it names.
std::vector<std::string> RecordIdsNamed(std::string_view body);

// A name the game's name entry can produce: at most 20 characters, each an
// upper-case letter, a blank or one of - . / 0-9 : ;
bool ValidName(std::string_view name);

// The name as stored and served: padded on the right with dots to 20
// characters, as the game pads it, so the game's duplicate test matches.
std::string PaddedName(std::string_view name);

// The name shown on the leaderboard page: without its padding dots.
std::string_view ShownName(std::string_view stored);

// A score in plain decimal digits from 0 to kMaxScore.
std::optional<int32_t> ParseScore(std::string_view text);

// A solution in signed or unsigned 32-bit decimal ("-5" and "4294967291"
// are the same solution). Returns its 32 bits.
std::optional<uint32_t> ParseSolution(std::string_view text);

// challenge * multiplier + addend, wrapping in 32 bits.
uint32_t ExpectedSolution(uint32_t challenge, uint32_t multiplier, uint32_t addend);

}  // namespace cylindrix::server
