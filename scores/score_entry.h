// score_entry.h - the 28-character score record and the cipher that
// scrambles it.
//
// Plain form, one byte per character:
//   1-20  name, left-aligned, padded on the right with "." (dots are part of it)
//   21-27 score in decimal, padded on the left with "0" to 7 digits
//   28    pending flag: '1' = to be posted at the next synchronisation
//
// A ScoreEntry holds only the scrambled form, byte for byte what the score
// file holds; every reader below unscrambles it when it needs a field, so no
// plain copy lives anywhere.
//
// Texts are byte strings: each character is the low 8 bits of the game's
// 16-bit character code, which is all a file or a connection carries.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace cylindrix {

inline constexpr int kEntryLength = 28;
inline constexpr int kEntryNameLength = 20;
inline constexpr int kEntryScoreLength = 7;
// The largest score a 7-digit field holds; higher scores are stored as this.
inline constexpr int kMaxEntryScore = 9999999;

struct ScoreEntry {
  std::array<char, kEntryLength> scrambled{};
  friend bool operator==(const ScoreEntry&, const ScoreEntry&) = default;
};

// RC4 with the build's 108-byte score key, the keystream started afresh on
// every call: character p is XORed with keystream byte p, so applying it
// twice gives back the input. An empty text gives an empty text.
std::string ScoreCipher(std::string_view text);
// RC4 under any non-empty key, restarted for the call (the score cipher is
// this with the score key). Lets tests check published test vectors.
std::string CipherWithKey(std::string_view key, std::string_view text);

// The 7-character score field for a score text. A text of up to 7 characters
// is padded on the left with "0". A longer one would misalign the file, so it
// is read as a number: 10,000,000 or more gives "9999999", a value from 0 to
// 9999999 its own 7 digits, and a negative or non-numeric text "0000000".
std::string ScoreFieldText(std::string_view score_text);

// Builds the plain form and returns it scrambled. The name is cut to 20
// characters and padded with "."; the score field comes from ScoreFieldText;
// flag is '0' or '1'.
ScoreEntry MakeScoreEntry(std::string_view name, std::string_view score_text, char flag);
// The same for a score held as an integer (its decimal text).
ScoreEntry MakeScoreEntry(std::string_view name, int score, char flag);

// The readers. Each unscrambles the entry afresh.
std::string EntryPlain(const ScoreEntry& entry);      // all 28 characters
std::string EntryName(const ScoreEntry& entry);       // characters 1-20, dots included
int32_t EntryScore(const ScoreEntry& entry);          // characters 21-27 as a number
std::string EntryScoreText(const ScoreEntry& entry);  // characters 21-27, leading zeros kept
char EntryFlag(const ScoreEntry& entry);              // character 28

}  // namespace cylindrix
