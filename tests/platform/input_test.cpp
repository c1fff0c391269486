#include "platform/input.h"

#include <gtest/gtest.h>

namespace cylindrix {
namespace {

TEST(Input, PressesCountUntilQueriedAndRepeatDoesNotCount) {
  Input in;
  in.OnKey(Key::Space, true);
  in.OnKey(Key::Space, true, /*repeat=*/true);
  in.OnKey(Key::Space, true);  // still held: no new press
  in.OnKey(Key::Space, false);
  in.OnKey(Key::Space, true);
  EXPECT_TRUE(in.KeyHeld(Key::Space));
  EXPECT_EQ(in.TakeKeyPresses(Key::Space), 2);
  EXPECT_EQ(in.TakeKeyPresses(Key::Space), 0);  // the query reset it
  EXPECT_TRUE(in.KeyHeld(Key::Space));      // but not the held state
}

TEST(Input, UnreadPressesStayPendingPerButtonAndKey) {
  Input in;
  in.OnButton(Button::Left, true);
  in.OnButton(Button::Left, false);
  in.OnButton(Button::Left, true);
  in.OnButton(Button::Right, true);
  in.OnKey(Key::Letter('P'), true);
  EXPECT_EQ(in.TakeKeyPresses(Key::Letter('S')), 0);
  EXPECT_EQ(in.TakeButtonPresses(Button::Right), 1);
  EXPECT_EQ(in.TakeButtonPresses(Button::Left), 2);
  EXPECT_TRUE(in.ButtonHeld(Button::Left));
  EXPECT_EQ(in.TakeKeyPresses(Key::Letter('P')), 1);
}

// Discarding one button's presses leaves the other button and the held state.
TEST(Input, DiscardedPressesAreGoneForThatButtonOnly) {
  Input in;
  in.OnButton(Button::Left, true);
  in.OnButton(Button::Right, true);
  in.DiscardButtonPresses(Button::Left);
  EXPECT_EQ(in.TakeButtonPresses(Button::Left), 0);
  EXPECT_TRUE(in.ButtonHeld(Button::Left));
  EXPECT_EQ(in.TakeButtonPresses(Button::Right), 1);
}

TEST(Input, FlushesClearTheirOwnStateButNotTheCloseRequest) {
  Input in;
  in.OnKey(Key::Escape, true);
  in.OnChar('a');
  in.OnButton(Button::Left, true);
  in.OnClose();

  in.FlushKeys();
  EXPECT_EQ(in.TakeKeyPresses(Key::Escape), 0);
  EXPECT_FALSE(in.KeyHeld(Key::Escape));
  EXPECT_EQ(in.NextChar(), 0);
  EXPECT_TRUE(in.ButtonHeld(Button::Left));  // keys only

  in.FlushMouse();
  EXPECT_FALSE(in.ButtonHeld(Button::Left));
  EXPECT_EQ(in.TakeButtonPresses(Button::Left), 0);

  EXPECT_TRUE(in.TakeCloseRequest());
  EXPECT_FALSE(in.TakeCloseRequest());
}

TEST(Input, FocusChangeFlushesKeysAndMouse) {
  Input in;
  in.OnKey(Key::Return, true);
  in.OnButton(Button::Right, true);
  in.OnChar('x');
  in.OnFocusChange();
  EXPECT_EQ(in.TakeKeyPresses(Key::Return), 0);
  EXPECT_EQ(in.TakeButtonPresses(Button::Right), 0);
  EXPECT_FALSE(in.ButtonHeld(Button::Right));
  EXPECT_EQ(in.NextChar(), 0);
}

TEST(Input, TypedCharactersQueueInOrderUpTo256) {
  Input in;
  for (int i = 0; i < 300; ++i) in.OnChar(static_cast<uint16_t>(1 + i));
  for (int i = 0; i < Input::kCharQueueSize; ++i) ASSERT_EQ(in.NextChar(), 1 + i);
  EXPECT_EQ(in.NextChar(), 0);
}

TEST(Input, OutOfRangeKeyCodesAreIgnored) {
  Input in;
  in.OnKey(-1, true);
  in.OnKey(4000, true);
  EXPECT_EQ(in.TakeKeyPresses(-1), 0);
  EXPECT_FALSE(in.KeyHeld(4000));
}

// What a screen reads tells a backend which keys act there: a title that
// reads S and Escape, a pause that reads P alone, a name entry that reads
// characters. Flushing keeps the record; DiscardReads starts the next one.
TEST(Input, ReadsAreRecordedUntilDiscarded) {
  Input in;
  EXPECT_FALSE(in.KeyRead(Key::Letter('S')));
  in.TakeKeyPresses(Key::Escape);
  in.TakeKeyPresses(Key::Letter('S'));
  in.FlushKeys();
  EXPECT_TRUE(in.KeyRead(Key::Escape));
  EXPECT_TRUE(in.KeyRead(Key::Letter('S')));
  EXPECT_FALSE(in.KeyRead(Key::Letter('P')));
  EXPECT_FALSE(in.CharsRead());
  EXPECT_FALSE(in.KeyRead(4000));

  in.DiscardReads();
  EXPECT_FALSE(in.KeyRead(Key::Escape));
  EXPECT_FALSE(in.KeyRead(Key::Letter('S')));
  const Input& looks = in;
  looks.KeyHeld(Key::Space);  // a look without taking counts as a read
  in.NextChar();              // so does asking for a character with none queued
  EXPECT_TRUE(in.KeyRead(Key::Space));
  EXPECT_TRUE(in.CharsRead());
}

}  // namespace
}  // namespace cylindrix
