// Run-length coding of a payload: each run of up to 255 equal bytes becomes
// two bytes, its length and the byte. The test interceptor compresses
// outgoing payloads with it and expands incoming ones; tests use it to build
// and read frames by hand. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ss::protocol::test {

inline std::vector<std::uint8_t> RunLengthEncode(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < size;) {
    std::size_t run = 1;
    while (at + run < size && run < 255 && data[at + run] == data[at]) ++run;
    out.push_back(static_cast<std::uint8_t>(run));
    out.push_back(data[at]);
    at += run;
  }
  return out;
}

// Nothing when the input is not a run-length coding (odd size, a zero run)
// or would expand past maxSize.
inline std::optional<std::vector<std::uint8_t>> RunLengthDecode(const std::uint8_t* data, std::size_t size,
                                                                std::size_t maxSize) {
  if (size % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < size; at += 2) {
    if (data[at] == 0 || out.size() + data[at] > maxSize) return std::nullopt;
    out.insert(out.end(), data[at], data[at + 1]);
  }
  return out;
}

}  // namespace ss::protocol::test
