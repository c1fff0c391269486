// Placeholder renderer: state only, axis-aligned rectangles.
#include "platform/canvas.h"

#include <algorithm>
#include <cmath>

namespace cylindrix {

Canvas::Canvas() = default;
void Canvas::SetColour(int r, int g, int b) { colour_ = {std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)}; }
void Canvas::SetAlpha(double a) { alpha_ = std::clamp(a, 0.0, 1.0); }
void Canvas::SetBlend(Blend b) { blend_ = b; }
void Canvas::SetScale(double sx, double sy) { sx_ = sx; sy_ = sy; }
void Canvas::SetRotation(double d) { rotation_ = d; }
void Canvas::SetLineWidth(double w) { line_width_ = w; }
void Canvas::FillRect(double x, double y, double w, double h) {
  for (int py = std::max(0, (int)std::ceil(y - 0.5)); py < std::min(kHeight, (int)std::ceil(y + h * sy_ - 0.5)); ++py)
    for (int px = std::max(0, (int)std::ceil(x - 0.5)); px < std::min(kWidth, (int)std::ceil(x + w * sx_ - 0.5)); ++px)
      pixels_[py * kWidth + px] = Pack565(colour_.r, colour_.g, colour_.b);
}
void Canvas::FillOval(double x, double y, double w, double h) { FillRect(x, y, w, h); }
void Canvas::Line(double, double, double, double) {}
void Canvas::Text(std::string_view t, double x, double y) { FillRect(x, y, TextWidth(t), 16); }
int Canvas::TextWidth(std::string_view t) {
  int w = 0;
  for (unsigned char c : t) if (c >= 32 && c <= 127) w += kGlyphWidth;
  return w;
}
void Canvas::Clear() { pixels_.fill(0); }
Rgb Canvas::PixelRgb(int x, int y) const { return Unpack565(Pixel(x, y)); }
uint16_t Canvas::Pack565(int r, int g, int b) { return (uint16_t)(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)); }
Rgb Canvas::Unpack565(uint16_t p) {
  int r = p >> 11, g = (p >> 5) & 63, b = p & 31;
  return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}

}  // namespace cylindrix
