// render_sample - draws one of everything the renderer offers and writes it
// as a PNG, for checking the output by eye.
//
//   render_sample [out.png]     (default /tmp/cylindrix_sample.png)
#include <cstdio>
#include <string>

#include "platform/canvas.h"
#include "platform/headless/headless.h"

using cylindrix::Blend;
using cylindrix::Canvas;

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/tmp/cylindrix_sample.png";
  Canvas c;
  c.Clear();
  c.SetBlend(Blend::Alpha);
  // Two rows of linked blocks.
  const int palette[4][3] = {{155, 0, 0}, {0, 155, 0}, {0, 50, 155}, {155, 155, 0}};
  for (int col = 0; col < 6; ++col)
    for (int row = 0; row < 2; ++row) {
      const int* p = palette[(col / 2 + row) % 4];
      c.SetColour(p[0], p[1], p[2]);
      c.FillRect(32 * col + 2, 32 * row + 2, 28, 28);
      if (col % 2 == 0) c.FillRect(32 * col + 30, 32 * row + 10, 4, 12);
    }
  // Text at scales 1, 2, (4, 6) and (1.2, 1.2).
  c.SetColour(255, 255, 255);
  c.Text("The quick brown fox jumps over the lazy dog 0123456789", 4, 70);
  c.Text("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ ABCDEFGHIJKLMNOPQRSTUVWXYZ", 4, 88);
  c.SetScale(2, 2);
  c.Text("SCORE:0001234", 4, 108);
  c.SetScale(1.2, 1.2);
  c.SetColour(100, 250, 100);
  c.Text("+160 scaled 1.2", 300, 112);
  c.SetScale(4, 6);
  c.SetAlpha(0.5);
  c.SetColour(180, 140, 220);
  c.Text("CYLINDRIX", 4, 145);
  c.SetScale(1, 1);
  c.SetAlpha(1);
  // Rotated additive sparks and a big rotated square.
  c.SetBlend(Blend::Additive);
  c.SetRotation(45);
  for (int i = 0; i < 20; ++i) {
    c.SetColour(255 - 6 * i, 255 - 6 * i, 255 - 6 * i);
    c.SetAlpha(0.5);
    c.FillRect(20 + 12 * i, 260 + (i % 3) * 4, 5, 5);
  }
  c.SetAlpha(1);
  c.SetColour(0, 120, 200);
  c.FillRect(330, 250, 40, 40);
  c.SetRotation(30);
  c.SetColour(255, 255, 255);
  c.Text("turned 30", 420, 250);
  c.SetRotation(0);
  c.SetBlend(Blend::Alpha);
  // Ovals, plain and scaled.
  for (int i = 0; i < 8; ++i) {
    c.SetScale(0.25 * (i + 1), 0.25 * (i + 1));
    c.SetColour(255, 255, 255);
    c.FillOval(20 + 30 * i, 320, 12, 12);
  }
  c.SetScale(1, 1);
  c.SetColour(200, 60, 60);
  c.FillOval(300, 310, 60, 30);
  // Lines of width 1 and 3, and a translucent band over them.
  c.SetColour(60, 50, 50);
  c.SetColour(200, 200, 200);
  c.SetLineWidth(3);
  c.SetAlpha(0.5);
  for (int i = 0; i < 5; ++i) c.Line(20, 380 + 10 * i, 300, 380 + 10 * i);
  c.Line(320, 370, 320, 470);
  c.SetLineWidth(1);
  c.SetAlpha(1);
  c.Line(340, 370, 620, 470);
  c.Line(340, 470, 620, 370);
  c.SetAlpha(0.5);
  c.SetColour(60, 60, 60);
  c.FillRect(0, 448, 640, 32);
  if (!cylindrix::WritePng(c, path)) {
    std::fprintf(stderr, "render_sample: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("%s\n", path.c_str());
  return 0;
}
