// A whole number given on the command line of a test tool or benchmark:
// all of the text, within [low, high]. Header-only; any thread.
#pragma once

#include <stdexcept>
#include <string>

namespace ss::test {

// Raises std::invalid_argument naming `what` when text is not a whole
// number from low to high.
inline int ParseCount(const std::string& text, int low, int high, const char* what) {
  std::size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || value < low || value > high)
    throw std::invalid_argument(std::string(what) + " must be a number from " + std::to_string(low) + " to " +
                                std::to_string(high));
  return value;
}

}  // namespace ss::test
