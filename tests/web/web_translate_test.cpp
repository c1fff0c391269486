// The browser backend's arithmetic, natively: colours against SDL's own
// conversion, the canvas's size, the pointer, keys, the requests as a
// browser sends them, and their time.
#include "platform/web/web_translate.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/board.h"
#include "game/program.h"
#include "online/protocol.h"
#include "platform/headless/headless.h"
#include "platform/input.h"
#include "scores/score_file.h"

namespace cylindrix::web {
namespace {

// Every one of the 65,536 colours as the desktop's display gets it: SDL's
// conversion of the RGB565 picture to the 32-bit window format.
TEST(WebColourTest, EveryColourAsTheDesktopDisplayConvertsIt) {
  std::vector<uint16_t> all(1 << 16);
  for (size_t p = 0; p < all.size(); ++p) all[p] = static_cast<uint16_t>(p);
  std::vector<uint32_t> desktop(all.size());
  ASSERT_EQ(SDL_ConvertPixels(256, 256, SDL_PIXELFORMAT_RGB565, all.data(), 256 * 2, SDL_PIXELFORMAT_XRGB8888,
                              desktop.data(), 256 * 4),
            0)
      << SDL_GetError();
  int wrong = 0;
  for (size_t p = 0; p < all.size(); ++p) {
    const uint32_t canvas = CanvasPixel(all[p]);  // bytes R, G, B, A
    const uint32_t want = (desktop[p] >> 16 & 0xFF) | (desktop[p] & 0xFF00) | (desktop[p] & 0xFF) << 16 | 0xFF000000u;
    if (canvas != want && wrong++ < 5) ADD_FAILURE() << "colour " << p << ": " << canvas << " != " << want;
  }
  EXPECT_EQ(wrong, 0);
}

TEST(WebFitTest, LargestFourByThreeBoxThatFits) {
  struct Case {
    int w, h;
    ShownSize want;
  } cases[] = {
      {640, 480, {640, 480}},      // the game's own size
      {1280, 960, {1280, 960}},    // exactly 2x: every game pixel 2 x 2
      {1920, 1080, {1440, 1080}},  // height limits: 2.25x
      {1366, 700, {932, 699}},     // height limits, the width a multiple of 4
      {800, 1200, {800, 600}},     // width limits
      {643, 483, {640, 480}},      // a few pixels over 1x still 1x
      {639, 479, {636, 477}},      // a pixel short: just under 1x
      {2, 2, {4, 3}},              // never smaller than 4 x 3
      {0, 0, {4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const ShownSize s = FitShown(c.w, c.h);
    EXPECT_EQ(s, c.want);
    EXPECT_EQ(s.w * 3, s.h * 4);
  }
}

TEST(WebPointerTest, MapsThroughTheScaleAndHoldsAtTheEdges) {
  struct Case {
    double x, y, w, h;
    GamePoint want;
  } cases[] = {
      {0, 0, 640, 480, {0, 0}},
      {639.9, 479.9, 640, 480, {639, 479}},
      {1, 1, 1280, 960, {0, 0}},            // inside the first 2 x 2 square
      {2, 2, 1280, 960, {1, 1}},
      {1279, 959, 1280, 960, {639, 479}},
      {720, 540, 1440, 1080, {320, 240}},   // 2.25x: the middle
      {2.24, 2.26, 1440, 1080, {0, 1}},     // the first game pixel ends at 2.25
      {-5, -0.5, 640, 480, {0, 0}},         // left of and above the canvas
      {700, 500, 640, 480, {639, 479}},     // right of and below it
      {10, 10, 0, 480, {0, 0}},             // no size yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " on " + std::to_string(c.w));
    EXPECT_EQ(PointerToGame(c.x, c.y, c.w, c.h), c.want);
  }
}

TEST(WebKeyTest, KeysTheGameKnowsAndWhatTheyType) {
  struct Case {
    const char* key;
    int code;
    uint16_t typed;
  } cases[] = {
      {"a", 'A', 'a'},         {"P", 'P', 'P'},        {"s", 'S', 's'},
      {"7", '7', '7'},         {" ", 32, ' '},         {"Escape", 27, 0},
      {"Enter", 13, 13},       {"Backspace", 8, 8},    {"Tab", 9, 0},
      {"-", -1, '-'},          {".", -1, '.'},         {"Shift", -1, 0},
      {"ArrowLeft", -1, 0},    {"F5", -1, 0},          {"\xC3\xA9", -1, 0xE9},  // e acute
      {"\xE2\x82\xAC", -1, 0x20AC},                    // the euro sign
      {"\xF0\x9F\x98\x80", -1, 0},                     // beyond 16 bits: no character
      {"\xC3", -1, 0},                                 // cut short
      {"\xC0\xAE", -1, 0},                             // overlong
      {"", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GameKey(c.key), c.code);
    EXPECT_EQ(TypedChar(c.key), c.typed);
  }
}

// The keys a touch screen shows, screen by screen, through a whole game on
// the headless platform: the title, play, the pause, the game-over pause, the
// name entry of a result that ranks, and the title again. Each screen's
// buttons show once and stay while it lasts.
TEST(WebScreenKeysTest, EachScreenShowsTheKeysThatActThere) {
  HeadlessPlatform hp;
  ScoreTables zero;  // every entry 0, so any game ranks
  for (ScoreEntry& e : zero.online) e = MakeScoreEntry("", 0, '0');
  for (ScoreEntry& e : zero.local) e = MakeScoreEntry("", 0, '0');
  static_cast<MemoryFiles&>(*hp.files).files[kScoreFileName] = ScoreFileBytes(zero);
  auto program = std::make_unique<Program>(hp.Lend());

  constexpr int kTitle = kShowSync | kShowQuit, kPlay = kShowPause | kShowQuit;
  ShownKeys page;
  std::vector<int> shown;  // each change the page is told of
  int same = 0;
  bool cleared = false;
  hp.display.on_present = [&](int frame, const Canvas&) {
    const int now = page.AfterFrame(ScreenKeys(hp.input));
    hp.input.DiscardReads();
    if (now >= 0) {
      shown.push_back(now);
      same = 0;
    }
    ++same;
    Input& in = hp.input;
    auto press = [&](KeyCode key) {
      in.OnKey(key, true);
      in.OnKey(key, false);
    };
    if (frame > 20000) press(Key::Escape);  // a way out when something goes wrong
    if (same != 5) return;  // each screen is acted on at its fifth frame
    switch (shown.size()) {
      case 1:  // the title (the splash is a single frame)
        in.OnButton(Button::Left, true);
        in.OnButton(Button::Left, false);
        break;
      case 2:  // play
      case 3:  // the pause
        press(Key::Letter('P'));
        break;
      case 4:  // play again: a pair cleared, so that the result ranks, then
               // Space held until the board is full
        for (int c = 0; c + 1 < kColumns && !cleared; ++c) {
          for (int r = 0; r < kRows && !cleared; ++r) {
            const int colour = program->board.board[c][r];
            if (colour == 0 || program->board.board[c + 1][r] != colour) continue;
            in.OnPointer(32 * c + 16, 32 * r + 16);
            in.OnButton(Button::Left, true);
            in.OnButton(Button::Left, false);
            cleared = true;
          }
        }
        if (cleared) in.OnKey(Key::Space, true);
        same = 0;
        break;
      case 5:  // the game-over pause: a click is taken once it has lasted 50 frames
        in.OnKey(Key::Space, false);
        in.OnButton(Button::Left, true);
        in.OnButton(Button::Left, false);
        same = 0;
        break;
      case 6:  // the name entry
        in.OnChar('x');
        in.OnChar(13);
        break;
      default:
        press(Key::Escape);
    }
  };
  EXPECT_EQ(RunProgram(*program), 0);
  EXPECT_EQ(shown, (std::vector<int>{kTitle, kPlay, kShowResume, kPlay, 0, kShowNameEntry, kTitle}));
  EXPECT_EQ(EntryName(program->tables.local[0]), "X...................");
}

// The header value the game wrote, read back from its lines.
size_t ContentLength(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.rfind("Content-Length: ", 0) == 0) return std::stoul(line.substr(16));
  }
  return 0;
}

TEST(WebRequestTest, TheGamesRequestsKeepPathTypeAndBodyBytes) {
  BrowserRequest r;
  ASSERT_TRUE(ToBrowserRequest(ScoreListRequest("scores.example.org"), r));
  EXPECT_EQ(r, (BrowserRequest{"GET", "/cylindrix/getScores.php", "", ""}));
  ASSERT_TRUE(ToBrowserRequest(ChallengeRequest("localhost"), r));
  EXPECT_EQ(r, (BrowserRequest{"GET", "/cylindrix/challenge.php", "", ""}));

  const std::string body = UpdateBody("17", -5, "JOHN", 3, 1200);
  const std::vector<std::string> post = UpdateRequest("localhost", body);
  ASSERT_TRUE(ToBrowserRequest(post, r));
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/cylindrix/updateScores.php");
  EXPECT_EQ(r.content_type, "application/x-www-form-urlencoded");
  // The bytes after the empty line, which the game's Content-Length counts.
  EXPECT_EQ(r.body, body + "\r\n\n\r\n");
  EXPECT_EQ(r.body.size(), ContentLength(post));
}

TEST(WebRequestTest, AddressesAndRefusals) {
  struct Case {
    std::vector<std::string> lines;
    bool ok;
    std::string path;
  } cases[] = {
      {{"GET http://host:8080/a/b?x=1 HTTP/1.0", "\n"}, true, "/a/b?x=1"},
      {{"GET HTTPS://host/p HTTP/1.0", "\n"}, true, "/p"},
      {{"GET http://host HTTP/1.0", "\n"}, true, "/"},          // no path: the root
      {{"GET http://host?q HTTP/1.0", "\n"}, true, "/?q"},
      {{"GET /plain HTTP/1.1", ""}, true, "/plain"},
      {{"GET relative HTTP/1.0", "\n"}, false, ""},             // names no path
      {{"PUT http://host/p HTTP/1.0", "\n"}, false, ""},        // a method the game never uses
      {{"GET"}, false, ""},
      {{}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.empty() ? std::string("(none)") : c.lines[0]);
    BrowserRequest r;
    ASSERT_EQ(ToBrowserRequest(c.lines, r), c.ok);
    if (c.ok) {
      EXPECT_EQ(r.path, c.path);
    }
  }
}

TEST(WebRequestTest, HeadersEndAtTheFirstEmptyLineAndGetSendsNoBody) {
  BrowserRequest r;
  ASSERT_TRUE(ToBrowserRequest({"POST http://h/p HTTP/1.0", "content-type :  text/plain ", "X: y", "", "a", "",
                                "b"},
                               r));
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_EQ(r.body, "a\r\n\r\nb\r\n");  // an empty line in the body stays in it
  ASSERT_TRUE(ToBrowserRequest({"GET http://h/p HTTP/1.0", "\n", "stray"}, r));
  EXPECT_EQ(r.body, "");
}

// The requests of one synchronisation share its time: each is cut to what
// is left, and once none is left no request is sent until the next Limit
// (a Y at the retry prompt, or the next synchronisation) gives a fresh one.
TEST(WebNetTimeTest, RequestsShareTheAllowanceAndAFreshLimitRenewsIt) {
  RunAllowance a;
  EXPECT_FALSE(a.UsedUp());
  EXPECT_EQ(a.Bound(60000), 60000) << "no bound until one is given";
  a.Charge(1e9);
  EXPECT_FALSE(a.UsedUp());

  a.Limit(400);
  EXPECT_EQ(a.Bound(60000), 400);
  EXPECT_EQ(a.Bound(300), 300);
  a.Charge(250.5);
  EXPECT_EQ(a.Bound(60000), 150) << "rounded up: the wait ends at the end, not before";
  EXPECT_FALSE(a.UsedUp());
  a.Charge(-50);  // a clock that stepped back gives nothing back
  EXPECT_EQ(a.Bound(60000), 150);
  a.Charge(200);
  EXPECT_TRUE(a.UsedUp());

  a.Limit(400);
  EXPECT_FALSE(a.UsedUp());
  EXPECT_EQ(a.Bound(60000), 400);
  a.Charge(400);
  EXPECT_TRUE(a.UsedUp());
  a.Limit(-1);
  EXPECT_FALSE(a.UsedUp());
  EXPECT_EQ(a.Bound(60000), 60000);
}

}  // namespace
}  // namespace cylindrix::web
