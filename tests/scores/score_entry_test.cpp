// The score record, its cipher and the text-to-integer conversion.
#include <gtest/gtest.h>

#include <string>

#include "scores/score_entry.h"
#include "scores/text_number.h"

namespace cylindrix {
namespace {

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(ScoreCipher, MatchesPublishedRc4Vectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher_hex;
  };
  const Case cases[] = {
      {"Key", "Plaintext", "BBF316E8D940AF0AD3"},
      {"Wiki", "pedia", "1021BF0420"},
      {"Secret", "Attack at dawn", "45A01F645FC35B383552544B9BF5"},
  };
  for (const Case& c : cases) {
    std::string out = CipherWithKey(c.key, c.plain);
    EXPECT_EQ(Hex(out), c.cipher_hex) << c.key;
    EXPECT_EQ(CipherWithKey(c.key, out), c.plain) << c.key;
  }
}

TEST(ScoreCipher, RestartsEveryCallAndInvertsItself) {
  std::string text = "ANONYMOUS...........00125001";
  std::string once = ScoreCipher(text);
  EXPECT_NE(once, text);
  EXPECT_EQ(ScoreCipher(once), text);
  // The same keystream every call: the first characters of any text match.
  EXPECT_EQ(ScoreCipher("ANON"), once.substr(0, 4));
  EXPECT_EQ(ScoreCipher(""), "");
  // All 256 byte values survive a round trip.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(ScoreCipher(ScoreCipher(all)), all);
  // Short texts use a keystream worked out once, long ones run RC4 afresh:
  // both give the same bytes.
  for (size_t n : {1, 28, 63, 64, 65})
    EXPECT_EQ(ScoreCipher(all.substr(0, n)), ScoreCipher(all).substr(0, n)) << n;
}

TEST(TextToInteger, ReadsSignsBasesAndStopsAtTheFirstNonDigit) {
  struct Case {
    const char* text;
    int32_t value;
  };
  const Case cases[] = {
      {"0050000", 50000},      {"  \t\r\n42", 42},     {"+17", 17},
      {"-250", -250},          {"12ab", 12},           {"00-3000", 0},
      {"", 0},                 {"   ", 0},            {"-", 0},
      {"abc", 0},              {"$ff", 255},           {"$1A", 26},
      {"-$10", -16},           {"$", 0},               {"$g1", 0},
      {"%1011", 11},           {"%102", 2},            {"%", 0},
      {" - 5", 0},             {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      // Beyond 32 bits the value saturates, in every base.
      {"2147483648", INT32_MAX},   {"99999999999999999999", INT32_MAX},
      {"-2147483649", INT32_MIN},  {"-99999999999999999999", INT32_MIN},
      {"$FFFFFFFF", INT32_MAX},    {"$7FFFFFFF", INT32_MAX},
      {"%111111111111111111111111111111111", INT32_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToInteger(c.text), c.value) << '"' << c.text << '"';
}

// Zeros go in front, never behind and never in place of a longer text; the
// sign of a negative value stays inside the padding, as the decimal text has it.
TEST(ZeroPadded, FillsOnTheLeftUpToTheWidthOnly) {
  EXPECT_EQ(ZeroPadded("42", 7), "0000042");
  EXPECT_EQ(ZeroPadded("", 3), "000");
  EXPECT_EQ(ZeroPadded("12345678", 7), "12345678");
  EXPECT_EQ(ZeroPadded("abc", 0), "abc");
  EXPECT_EQ(ZeroPadded(7, 3), "007");
  EXPECT_EQ(ZeroPadded(1000, 3), "1000");
  EXPECT_EQ(ZeroPadded(-5, 7), "00000-5");
  EXPECT_EQ(ZeroPadded(INT32_MIN, 7), "-2147483648");
}

TEST(ScoreEntry, FieldsOfAFreshEntry) {
  struct Case {
    std::string name;
    std::string score;
    char flag;
    std::string plain;
  };
  const Case cases[] = {
      {"", "50000", '0', "....................00500000"},
      {"BOB", "500", '1', "BOB.................00005001"},
      {"ABCDEFGHIJKLMNOPQRST", "1234567", '0', "ABCDEFGHIJKLMNOPQRST12345670"},
      // A text of 7 characters fills the field as it stands, digits or not.
      {"X", "-123456", '0', "X...................-1234560"},
      // Longer names are cut to 20 characters.
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "1", '0', "ABCDEFGHIJKLMNOPQRST00000010"},
      // Score texts that would not fit 7 characters.
      {"X", "10000000", '1', "X...................99999991"},
      {"X", "123456789012", '0', "X...................99999990"},
      {"X", "000012345", '0', "X...................00123450"},
      {"X", "not a number", '0', "X...................00000000"},
      {"X", "-12345678", '0', "X...................00000000"},
  };
  for (const Case& c : cases) {
    ScoreEntry e = MakeScoreEntry(c.name, c.score, c.flag);
    EXPECT_EQ(std::string(e.scrambled.data(), e.scrambled.size()), ScoreCipher(c.plain)) << c.plain;
    EXPECT_EQ(EntryPlain(e), c.plain);
    EXPECT_EQ(EntryName(e), c.plain.substr(0, 20));
    EXPECT_EQ(EntryScoreText(e), c.plain.substr(20, 7));
    EXPECT_EQ(EntryScore(e), TextToInteger(c.plain.substr(20, 7)));
    EXPECT_EQ(EntryFlag(e), c.flag);
  }
}

TEST(ScoreEntry, IntegerScoresAndTheCap) {
  EXPECT_EQ(EntryScore(MakeScoreEntry("A", 25000, '0')), 25000);
  EXPECT_EQ(EntryScore(MakeScoreEntry("A", 9999999, '0')), 9999999);
  EXPECT_EQ(EntryScore(MakeScoreEntry("A", 10000000, '0')), 9999999);
  EXPECT_EQ(EntryScore(MakeScoreEntry("A", INT32_MAX, '0')), 9999999);
  EXPECT_EQ(EntryScoreText(MakeScoreEntry("A", 0, '0')), "0000000");
}

}  // namespace
}  // namespace cylindrix
