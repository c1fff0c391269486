// Drawing with any state and any coordinates (NaN, infinities, huge, tiny,
// negative sizes and scales, any rotation) stays inside the framebuffer.
// The input is a list of operations: one byte picks the operation, the bytes
// after it give its numbers, either as raw doubles or as small fixed-point
// values that land on and around the screen.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/canvas.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return pos_ < size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // A number: raw 64-bit double when the selector byte is odd, otherwise a
  // 16-bit value in sixteenths (-2048 to 2048).
  double Number() {
    if (Byte() & 1) {
      uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits = bits << 8 | Byte();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    const int16_t v = static_cast<int16_t>(Byte() << 8 | Byte());
    return v / 16.0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto canvas = std::make_unique<cylindrix::Canvas>();
  Reader in(data, size);
  for (int ops = 0; in.More() && ops < 64; ++ops) {
    switch (in.Byte() % 10) {
      case 0: canvas->SetColour(in.Byte() * 3 - 200, in.Byte() * 3 - 200, in.Byte() * 3 - 200); break;
      case 1: canvas->SetAlpha(in.Number()); break;
      case 2: canvas->SetBlend(static_cast<cylindrix::Blend>(in.Byte() % 3)); break;
      case 3: {
        const double sx = in.Number();
        canvas->SetScale(sx, in.Number());
        break;
      }
      case 4: canvas->SetRotation(in.Number()); break;
      case 5: canvas->SetLineWidth(in.Number()); break;
      case 6:
      case 7: {
        const double x = in.Number(), y = in.Number(), w = in.Number(), h = in.Number();
        if (in.Byte() & 1)
          canvas->FillRect(x, y, w, h);
        else
          canvas->FillOval(x, y, w, h);
        break;
      }
      case 8: {
        const double x1 = in.Number(), y1 = in.Number(), x2 = in.Number();
        canvas->Line(x1, y1, x2, in.Number());
        break;
      }
      case 9: {
        char text[24];
        const size_t n = in.Byte() % sizeof text;
        for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(in.Byte());
        const double x = in.Number();
        canvas->Text(std::string_view(text, n), x, in.Number());
        break;
      }
    }
  }
  return 0;
}
