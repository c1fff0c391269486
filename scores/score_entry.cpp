/*
 * Builds and reads the 28-character score entries, which are held only in scrambled form. RC4 XORs
 * each text with a keystream started afresh on every call, so scrambling a text twice gives it
 * back. Under the score key, the first 64 keystream bytes are computed once at compile time and
 * reused by every reader. MakeScoreEntry joins the plain fields and scrambles them, and each
 * reader unscrambles the whole entry and cuts out its field.
 */
#include "scores/score_entry.h"

#include <algorithm>

#include "build_settings.h"
#include "scores/text_number.h"

namespace cylindrix {

namespace {

// sizeof counts the string literal's terminating null, hence the minus one.
static_assert(sizeof(settings::kScoreKey) - 1 == 108, "the score key is 108 characters");
constexpr std::string_view kScoreKey{settings::kScoreKey, sizeof(settings::kScoreKey) - 1};

// RC4 keystream, started afresh for each text.
class Rc4 {
 public:
  constexpr explicit Rc4(std::string_view key) {
    for (int n = 0; n < 256; ++n) s_[n] = static_cast<uint8_t>(n);
    uint8_t j = 0;
    for (size_t n = 0; n < 256; ++n) {
      // Key scheduling: the key repeats over the 256 steps, one byte per step.
      j = static_cast<uint8_t>(j + s_[n] + static_cast<uint8_t>(key[n % key.size()]));
      std::swap(s_[n], s_[j]);
    }
  }
  constexpr uint8_t Next() {
    i_ = static_cast<uint8_t>(i_ + 1);
    j_ = static_cast<uint8_t>(j_ + s_[i_]);
    std::swap(s_[i_], s_[j_]);
    return s_[static_cast<uint8_t>(s_[i_] + s_[j_])];
  }

 private:
  std::array<uint8_t, 256> s_{};
  uint8_t i_ = 0, j_ = 0;
};

// The score key's keystream, worked out once: every text starts it afresh, and
// the title screen alone unscrambles dozens of entries a frame.
constexpr size_t kScoreStreamLength = 64;
constexpr std::array<uint8_t, kScoreStreamLength> kScoreStream = [] {
  Rc4 rc4(kScoreKey);
  std::array<uint8_t, kScoreStreamLength> stream{};
  for (uint8_t& b : stream) b = rc4.Next();
  return stream;
}();

std::string Unscramble(const ScoreEntry& entry) {
  return ScoreCipher(std::string_view(entry.scrambled.data(), entry.scrambled.size()));
}

}  // namespace

std::string CipherWithKey(std::string_view key, std::string_view text) {
  // An empty key would make key.size() zero in the scheduling's modulo, so the text is returned
  // unchanged.
  if (key.empty()) return std::string(text);
  Rc4 rc4(key);
  std::string out(text);
  for (char& c : out) c = static_cast<char>(static_cast<uint8_t>(c) ^ rc4.Next());
  return out;
}

std::string ScoreCipher(std::string_view text) {
  // The table holds the first 64 bytes of the same keystream, so a longer text gets the same bytes
  // from a fresh Rc4; 28-character entries always use the table.
  if (text.size() > kScoreStreamLength) return CipherWithKey(kScoreKey, text);
  std::string out(text);
  for (size_t n = 0; n < out.size(); ++n) out[n] = static_cast<char>(static_cast<uint8_t>(out[n]) ^ kScoreStream[n]);
  return out;
}

std::string ScoreFieldText(std::string_view score_text) {
  // "12500" becomes "0012500"; "12345678" is too long, so it is read as a number and clamped to
  // "9999999".
  if (score_text.size() <= kEntryScoreLength) return ZeroPadded(score_text, kEntryScoreLength);
  return ZeroPadded(std::clamp(TextToInteger(score_text), 0, kMaxEntryScore), kEntryScoreLength);
}

ScoreEntry MakeScoreEntry(std::string_view name, std::string_view score_text, char flag) {
  std::string plain(name.substr(0, kEntryNameLength));
  // "BOB" becomes "BOB" and 17 dots, so the score field always starts at character 21 and the text
  // is 20 + 7 + 1 = 28 characters, filling the array exactly.
  plain.resize(kEntryNameLength, '.');
  plain += ScoreFieldText(score_text);
  plain += flag;
  std::string scrambled = ScoreCipher(plain);
  ScoreEntry entry;
  std::copy(scrambled.begin(), scrambled.end(), entry.scrambled.begin());
  return entry;
}

ScoreEntry MakeScoreEntry(std::string_view name, int score, char flag) {
  return MakeScoreEntry(name, std::to_string(score), flag);
}

std::string EntryPlain(const ScoreEntry& entry) { return Unscramble(entry); }

std::string EntryName(const ScoreEntry& entry) {
  return Unscramble(entry).substr(0, kEntryNameLength);
}

int32_t EntryScore(const ScoreEntry& entry) { return TextToInteger(EntryScoreText(entry)); }

std::string EntryScoreText(const ScoreEntry& entry) {
  return Unscramble(entry).substr(kEntryNameLength, kEntryScoreLength);
}

// Index 27, the last of the 28 characters.
char EntryFlag(const ScoreEntry& entry) { return Unscramble(entry)[kEntryLength - 1]; }

}  // namespace cylindrix
