// The fuzz input of the interceptor targets, cut into records: each record is
// a two-byte little-endian length and that many bytes (fewer when the input
// ends first). Header only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ss::intercept::fuzz {

inline std::vector<std::vector<std::uint8_t>> Records(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<std::uint8_t>> records;
  std::size_t at = 0;
  while (at + 2 <= size) {
    std::size_t length = static_cast<std::size_t>(data[at]) | static_cast<std::size_t>(data[at + 1]) << 8;
    at += 2;
    if (length > size - at) length = size - at;
    records.emplace_back(data + at, data + at + length);
    at += length;
  }
  return records;
}

}  // namespace ss::intercept::fuzz
