// console.h - where diagnostics go: standard output, the debug channel and
// the one-line error messages meant for a person.
#pragma once

#include <string_view>

namespace cylindrix {

class Console {
 public:
  virtual ~Console() = default;
  // One line on standard output (the newline is added).
  virtual void Print(std::string_view line) = 0;
  // The debug channel. The real backend discards what it is given.
  virtual void Debug(std::string_view line) = 0;
  // One line on standard error, for a person to read.
  virtual void Error(std::string_view line) = 0;
};

}  // namespace cylindrix
