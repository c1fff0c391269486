/*
 * Reads a signed integer from the start of a text with TextToInteger, in decimal, in hexadecimal
 * after "$" or in binary after "%". ZeroPadded puts zeros in front of a text to fill a width. The
 * integer overload formats the value with std::to_string and hands the result to the text
 * overload.
 */
#include "scores/text_number.h"

namespace cylindrix {

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of c as a digit of the given base, or -1.
int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  // A digit outside the base ends the number like any other character: "2" in binary, or "a" in
  // decimal.
  return v < base ? v : -1;
}

}  // namespace

int32_t TextToInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i < text.size() && text[i] == '%') {
    base = 2;
    ++i;
  }
  // The magnitude is capped just past the 32-bit range, so it cannot overflow.
  constexpr int64_t kCap = int64_t{1} << 31;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    int d = DigitValue(text[i], base);
    if (d < 0) break;
    magnitude = magnitude * base + d;
    if (magnitude > kCap) magnitude = kCap;
  }
  int64_t value = negative ? -magnitude : magnitude;
  // The cap 2^31 becomes INT32_MAX when positive. Negated, it is exactly INT32_MIN, so the cast
  // keeps it: "-99999999999" gives -2147483648.
  if (value > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}

std::string ZeroPadded(std::string_view text, size_t width) {
  std::string padded(text.size() < width ? width - text.size() : 0, '0');
  padded += text;
  return padded;
}

std::string ZeroPadded(int32_t value, size_t width) { return ZeroPadded(std::to_string(value), width); }

}  // namespace cylindrix
