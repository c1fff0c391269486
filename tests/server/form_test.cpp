// The posted form and the checks on its fields.
#include <gtest/gtest.h>

#include "server/form.h"

namespace cylindrix::server {
namespace {

TEST(ParseForm, SplitsTheGameBodyAndDecodesToolBodies) {
  // The carriage returns and newlines after the last value are dropped, since score reads back as
  // plain "12000"; the space and dots inside name are kept as posted.
  auto game = ParseForm("recID=ab&solution=-5&name=JO HN...............&level=0&score=12000\r\n\n\r\n");
  ASSERT_TRUE(game);
  EXPECT_EQ(game->at("recID"), "ab");
  EXPECT_EQ(game->at("solution"), "-5");
  EXPECT_EQ(game->at("name"), "JO HN...............");
  EXPECT_EQ(game->at("score"), "12000");

  // A plus becomes a space and %2E becomes a dot; an empty value and a key with no equals sign
  // both read as "".
  auto tool = ParseForm("name=A+B%2EC&empty=&bare");
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->at("name"), "A B.C");
  EXPECT_EQ(tool->at("empty"), "");
  EXPECT_EQ(tool->at("bare"), "");

  // A cut-short or non-hex percent escape, or a key given twice, fails the whole form.
  for (const char* broken : {"name=%4", "name=%zz", "a=1&a=2", "x=%"}) {
    EXPECT_FALSE(ParseForm(broken)) << broken;
  }
}

TEST(Fields, NamesScoresAndSolutions) {
  struct NameCase {
    const char* name;
    bool valid;
  } names[] = {
      {"JOHN................", true}, {"A-Z ./0189:;", true}, {"", true}, {"ABCDEFGHIJKLMNOPQRST", true},
      {"ABCDEFGHIJKLMNOPQRSTU", false},  // 21 characters
      {"john", false}, {"O'NEIL", false}, {"A\"B", false}, {"X';DROP TABLE scores;--", false},
      {"<b>X</b>", false}, {"bof", false}, {"A,1", false}, {"A&B", false}, {"A\nB", false}, {"\xC9T\xC9", false},
  };
  // Accepted names have at most 20 characters, drawn from capitals, digits, space and - . / : ;
  // and the empty name passes too.
  for (const auto& c : names) EXPECT_EQ(ValidName(c.name), c.valid) << c.name;
  EXPECT_EQ(PaddedName("JOHN"), "JOHN................");
  EXPECT_EQ(PaddedName("ABCDEFGHIJKLMNOPQRST"), "ABCDEFGHIJKLMNOPQRST");
  // ShownName strips the padding dots, so an all-dot name shows as empty.
  EXPECT_EQ(ShownName("J.R................."), "J.R");
  EXPECT_EQ(ShownName("...................."), "");

  struct ScoreCase {
    const char* text;
    std::optional<int32_t> value;
  } scores[] = {
      {"0", 0}, {"12000", 12000}, {"9999999", 9999999}, {"0000050", 50}, {"10000000", std::nullopt},
      {"-1", std::nullopt}, {"", std::nullopt}, {"12a", std::nullopt}, {" 5", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  // Only plain decimal digits from 0 to 9999999 are accepted, with leading zeros allowed.
  for (const auto& c : scores) EXPECT_EQ(ParseScore(c.text), c.value) << c.text;

  struct SolutionCase {
    const char* text;
    std::optional<uint32_t> bits;
  } solutions[] = {
      {"0", 0u}, {"-5", 0xFFFFFFFBu}, {"4294967291", 0xFFFFFFFBu}, {"-2147483648", 0x80000000u},
      {"2147483648", 0x80000000u}, {"4294967295", 0xFFFFFFFFu}, {"+7", 7u}, {"-0", 0u},
      {"4294967296", std::nullopt}, {"-2147483649", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt},
      {"1e3", std::nullopt}, {"0x10", std::nullopt},
  };
  // Any value that fits 32 bits, signed or unsigned, maps to its two's-complement bits: "-5" and
  // "4294967291" both give 0xFFFFFFFB.
  for (const auto& c : solutions) EXPECT_EQ(ParseSolution(c.text), c.bits) << c.text;
}

TEST(Fields, TheSolutionWrapsIn32Bits) {
  // 2,000,000,000 * 214013 + 2531011 overflows; the game computes it in
  // wrapping signed 32-bit arithmetic.
  int64_t wide = int64_t{2000000000} * 214013 + 2531011;
  // The low 32 bits of the exact 64-bit result equal the wrapped result.
  EXPECT_EQ(ExpectedSolution(2000000000u, 214013u, 2531011u), static_cast<uint32_t>(wide & 0xFFFFFFFF));
  // A zero first factor leaves only the added constant.
  EXPECT_EQ(ExpectedSolution(0u, 214013u, 2531011u), 2531011u);
}

}  // namespace
}  // namespace cylindrix::server
