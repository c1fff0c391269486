// The name-entry screen, driven by typed characters on the headless platform.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/program.h"
#include "platform/headless/headless.h"
#include "scores/ranking.h"

namespace cylindrix {
namespace {

class NameEntryTest : public ::testing::Test {
 protected:
  HeadlessPlatform hp;
  std::unique_ptr<Program> program = std::make_unique<Program>(hp.Lend());

  // Runs EnterName with `codes` typed after its first frame; returns the
  // number of frames it showed.
  int Type(const std::vector<uint16_t>& codes) {
    int start = hp.display.frames;
    hp.display.max_frames = start + 400;  // a script that never types Enter fails, not hangs
    hp.display.on_present = [&](int frame, const Canvas&) {
      if (frame == start + 1)
        for (uint16_t c : codes) hp.input.OnChar(c);
    };
    EnterName(*program);
    hp.display.on_present = nullptr;
    return hp.display.frames - start;
  }
  static std::vector<uint16_t> Codes(std::string_view text) { return {text.begin(), text.end()}; }
};

constexpr uint16_t kEnter = 13, kBackspace = 8, kEscape = 27;

TEST_F(NameEntryTest, TypedCharactersMakeTheName) {
  struct Case {
    const char* start;
    std::vector<uint16_t> typed;
    const char* name;
  };
  const Case cases[] = {
      {"", {'a', 'b', '-', '9', kEnter}, "AB-9"},
      // Ignored: accented letter, "!", "<", Escape, a code whose low byte is "A".
      {"X", {0xE9, '!', '<', kEscape, 0x141, ',', '@', '[', '~', kEnter}, "X"},
      {"", {kBackspace, kBackspace, 'z', kEnter}, "Z"},
      {"AB", {kBackspace, kEnter}, "A"},
      {"", {' ', '-', '.', '/', '0', '9', ':', ';', 'Q', kEnter}, " -./09:;Q"},
      {"", {kEnter}, "ANONYMOUS"},
      // A twenty-first character is ignored; Backspace then makes room again.
      {"", Codes("abcdefghijklmnopqrstuvwxy\x08Z\r"), "ABCDEFGHIJKLMNOPQRSZ"},
  };
  for (const Case& c : cases) {
    program->rank.player_name = c.start;
    Type(c.typed);
    EXPECT_EQ(program->rank.player_name, c.name) << "start \"" << c.start << '"';
  }
}

TEST_F(NameEntryTest, OneCharacterPerFrameAndEnterEndsThatPass) {
  // The first frame reads nothing (the script types after it), then one
  // character a frame; the pass that reads Enter is still drawn.
  EXPECT_EQ(Type({'a', 'b', kEnter, 'c'}), 4);
  EXPECT_EQ(program->rank.player_name, "AB");
}

TEST_F(NameEntryTest, PendingInputIsFlushedAndOnlyEnterLeaves) {
  hp.input.OnChar('q');
  hp.input.OnChar(kEnter);
  hp.input.OnKey(Key::Escape, true);
  hp.display.on_present = [&](int frame, const Canvas&) {
    if (frame == 1) {
      hp.input.OnButton(Button::Left, true);
      hp.input.OnButton(Button::Left, false);
      hp.input.OnClose();
      hp.input.OnChar(kEscape);
    }
    if (frame == 30) hp.input.OnChar('k');
    if (frame == 40) hp.input.OnChar(kEnter);
  };
  hp.display.max_frames = 100;
  EnterName(*program);
  EXPECT_EQ(program->rank.player_name, "K");
  EXPECT_EQ(hp.display.frames, 41);
  EXPECT_EQ(hp.input.TakeKeyPresses(Key::Escape), 0);  // flushed on entry
  // The click and the close request were left for whoever asks next.
  EXPECT_EQ(hp.input.TakeButtonPresses(Button::Left), 1);
  EXPECT_TRUE(hp.input.TakeCloseRequest());
}

TEST_F(NameEntryTest, AnonymousIsKeptForTheNextEntry) {
  Type({kEnter});
  EXPECT_EQ(program->rank.player_name, "ANONYMOUS");
  Type({kEnter});
  EXPECT_EQ(program->rank.player_name, "ANONYMOUS");
  Type({kBackspace, kBackspace, kBackspace, kBackspace, kBackspace, 'e', kEnter});
  EXPECT_EQ(program->rank.player_name, "ANONE");
}

TEST_F(NameEntryTest, NameAndCursorBlockStandInTheBand) {
  // The clock does not move between drawing and presenting (no flip waits
  // once the schedule is behind), so the cursor colour follows the clock set here.
  struct Case {
    std::string name;
    uint32_t clock;
    Rgb cursor;
  };
  const Case cases[] = {
      {"AB-9", 5000, {255, 255, 255}},  {"AB-9", 5500, {255, 255, 255}},
      {"AB-9", 5501, {0, 0, 255}},      {"", 7999, {0, 0, 255}},
      {"ABCDEFGHIJKLMNOPQRST", 8200, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    program->rank.player_name = c.name;
    hp.clock.Set(c.clock);
    const int w = Canvas::TextWidth(c.name);
    const int cursor_x = 320 + w;
    const Rgb white{255, 255, 255};
    int white_in_name = 0, white_outside = 0;
    bool checked = false;
    hp.display.on_present = [&](int, const Canvas& frame) {
      if (checked) return;
      checked = true;
      EXPECT_EQ(frame.PixelRgb(cursor_x + 16, 346), c.cursor) << c.name << " at " << c.clock;
      EXPECT_EQ(frame.PixelRgb(cursor_x, 330), c.cursor);
      EXPECT_EQ(frame.PixelRgb(cursor_x + 31, 361), c.cursor);
      EXPECT_NE(frame.PixelRgb(cursor_x + 32, 346), c.cursor);
      for (int y = 325; y < 367; ++y)
        for (int x = 0; x < Canvas::kWidth; ++x) {
          if (frame.PixelRgb(x, y) != white) continue;
          bool in_name = x >= 320 - w && x < 320 + w && y >= 332 && y < 364;
          bool in_cursor = x >= cursor_x && x < cursor_x + 32 && y >= 330 && y < 362;
          if (in_name) ++white_in_name;
          else if (!in_cursor) ++white_outside;
        }
      hp.input.OnChar(kEnter);
    };
    EnterName(*program);
    EXPECT_TRUE(checked);
    EXPECT_EQ(white_in_name > 0, !c.name.empty()) << c.name;
    EXPECT_EQ(white_outside, 0) << c.name;
  }
}

}  // namespace
}  // namespace cylindrix
