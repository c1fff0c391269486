/*
 * Builds a received line byte by byte: CR dropped, LF or NUL ends it, length capped.
 */
#include "platform/net_lines.h"

namespace cylindrix {

bool LineAssembler::Feed(char byte) {
  // Set before the end check, so a lone LF or NUL still counts as started.
  started_ = true;
  if (byte == '\n' || byte == '\0') return true;
  if (byte != '\r' && line_.size() < kMaxLineBytes) line_.push_back(byte);
  return false;
}

// Feed never clears the line, so call this after taking a finished line, or the next bytes append
// to it.
void LineAssembler::Reset() {
  line_.clear();
  started_ = false;
}

}  // namespace cylindrix
