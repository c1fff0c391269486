// stars.h - the star field behind every screen and the cursor trail.
//
// The star field is 100 dots flying out from a centre, growing and
// brightening with their depth d: a star at angle a (degrees, 0 = straight
// down) is drawn at (cx + sin a x 20d, cy + cos a x 20d), 0.3d pixels across,
// grey level 10d. The title screen and play use different constants.
//
// The cursor trail is 20 fading yellow crosses following the pointer in play,
// the game-over pause and the name entry; the newest stands in for the hidden
// system pointer.
#pragma once

#include <array>

namespace cylindrix {

struct Program;

struct Star {
  float angle = 0.0f;  // degrees, 0-360
  float depth = 0.0f;  // distance factor; respawns at 1.0 past the variant's limit
  // sin and cos of the angle, set with it (a star keeps its angle for its
  // whole flight, so they are worked out once per flight, not per frame).
  double sin_angle = 0.0, cos_angle = 1.0;
};

struct StarField {
  static constexpr int kStars = 100;
  std::array<Star, kStars> stars{};
};

struct TrailPoint {
  int x = 0, y = 0;  // screen pixels
};

struct CursorTrail {
  static constexpr int kLength = 20;
  std::array<TrailPoint, kLength> points{};  // 0 the newest pointer position, 19 the oldest
};

// Each time the title screen is entered: depths in [0, 20).
void TitleStarSetUp(Program& program);
// One title frame of stars: centre (320, 400), depth x 1.05, respawn past 25.
// Leaves the scale at the last star's; the caller sets the one it needs.
void TitleStarStep(Program& program);
// At each game start: depths in [0, 25).
void PlayStarSetUp(Program& program);
// One frame of stars in play, the game-over pause and the name entry: centre
// (320, 240), depth x 1.025, respawn past 20. Leaves the scale as above.
void DrawStarField(Program& program);
// At each game start: every entry at the pointer.
void TrailSetUp(Program& program);
// Records the pointer and draws the trail, cross i at alpha 1 - fade x i
// (0.05 in play, 0.1 after it), added onto the scene at the line width in
// force (3, left by the grid).
void TrailStep(Program& program, float fade);

}  // namespace cylindrix
