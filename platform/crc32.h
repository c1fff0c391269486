// crc32.h - the CRC-32 of zlib and PNG (reflected polynomial 0xEDB88320),
// bit by bit: for files of a few hundred kilobytes at most.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cylindrix {

// `crc` continues an earlier sum over the bytes before these (0 to start).
inline uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace cylindrix
