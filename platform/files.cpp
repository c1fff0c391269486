/*
 * Carries signed 64-bit integers as 8 little-endian bytes through the abstract reader and writer.
 */
#include "platform/files.h"

namespace cylindrix {

int64_t FileReader::ReadInt64() {
  std::string bytes = Read(8);
  uint64_t v = 0;
  // Shifting in from byte 7 down leaves byte 0 as the lowest.
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[i]);
  return static_cast<int64_t>(v);
}

void FileWriter::WriteInt64(int64_t value) {
  std::string bytes(8, '\0');
  uint64_t v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  Write(bytes);
}

}  // namespace cylindrix
