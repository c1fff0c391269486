#include "present/stars.h"

#include <cmath>
#include <numbers>

#include "game/program.h"
#include "platform/input.h"

namespace cylindrix {

namespace {

struct StarVariant {
  double cx, cy;  // centre, pixels
  double factor;  // depth multiplier per frame
  float limit;    // respawn past this depth
};

constexpr StarVariant kTitleStars{320, 400, 1.05, 25.0f};
constexpr StarVariant kPlayStars{320, 240, 1.025, 20.0f};

// A new direction for a star, from the random generator.
void Aim(Program& p, Star& s) {
  constexpr double kRadians = std::numbers::pi / 180.0;
  s.angle = static_cast<float>(p.random.Real(0, 360));
  const double a = s.angle * kRadians;
  s.sin_angle = std::sin(a);
  s.cos_angle = std::cos(a);
}

void SetUpStars(Program& p, double max_depth) {
  for (Star& s : p.stars.stars) {
    Aim(p, s);
    s.depth = static_cast<float>(p.random.Real(0, max_depth));
  }
}

// Each star is drawn before it moves, so it is seen at every depth it passes.
void StepStars(Program& p, const StarVariant& v) {
  Canvas& canvas = p.canvas;
  for (Star& s : p.stars.stars) {
    const double d = s.depth;
    canvas.SetScale(d / 10, d / 10);
    const int grey = static_cast<int>(10 * d);
    canvas.SetColour(grey, grey, grey);
    canvas.FillOval(v.cx + s.sin_angle * d * 20, v.cy + s.cos_angle * d * 20, 3, 3);
    s.depth = static_cast<float>(d * v.factor);
    if (s.depth > v.limit) {
      s.depth = 1.0f;
      Aim(p, s);
    }
  }
}

}  // namespace

void TitleStarSetUp(Program& p) { SetUpStars(p, 20); }
void TitleStarStep(Program& p) { StepStars(p, kTitleStars); }
void PlayStarSetUp(Program& p) { SetUpStars(p, 25); }
void DrawStarField(Program& p) { StepStars(p, kPlayStars); }

void TrailSetUp(Program& p) {
  const TrailPoint here{p.platform.input.PointerX(), p.platform.input.PointerY()};
  p.trail.points.fill(here);
}

// Crosses add light: a still pointer piles them into one bright cross, a
// moving one leaves a dim, shrinking tail. Alphas at or below 0 draw nothing.
void TrailStep(Program& p, float fade) {
  auto& points = p.trail.points;
  for (int i = CursorTrail::kLength - 2; i >= 0; --i) points[i + 1] = points[i];
  points[0] = {p.platform.input.PointerX(), p.platform.input.PointerY()};
  Canvas& canvas = p.canvas;
  for (int i = 0; i < CursorTrail::kLength; ++i) {
    canvas.SetColour(30, 30, 0);
    canvas.SetBlend(Blend::Additive);
    canvas.SetAlpha(1.0f - fade * static_cast<float>(i));
    const int arm = 10 - i / 2;
    const int x = points[i].x, y = points[i].y;
    canvas.Line(x - arm, y, x + arm, y);
    canvas.Line(x, y - arm, x, y + arm);
  }
  canvas.SetAlpha(1.0);
  canvas.SetBlend(Blend::Alpha);
}

}  // namespace cylindrix
