// Little-endian byte writing and bounds-checked reading for the data packet
// codec. TByteSink appends to a std::string it does not own; TByteSource
// reads from bytes it does not own and raises EError with the caller's
// message prefix ("Invalid data packet", "Invalid delta packet") when a read
// would pass the end. Value types; one thread at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/base/Errors.h"

namespace ss::appserver::packet {

class TByteSink {
 public:
  explicit TByteSink(std::string& out) noexcept : FOut(out) {}

  template <class T>
  void Put(T value) {
    static_assert(std::is_arithmetic_v<T>);
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    }
    FOut.append(bytes, sizeof(T));
  }
  void PutBytes(std::string_view bytes) { FOut.append(bytes.data(), bytes.size()); }
  // A 2-byte length and the bytes (names).
  void PutShortText(std::string_view text) {
    Put(static_cast<std::uint16_t>(text.size()));
    PutBytes(text);
  }
  // A 4-byte length and the bytes (values).
  void PutLongBytes(std::string_view bytes) {
    Put(static_cast<std::uint32_t>(bytes.size()));
    PutBytes(bytes);
  }

 private:
  std::string& FOut;
};

class TByteSource {
 public:
  TByteSource(std::string_view bytes, const char* what) noexcept : FBytes(bytes), FWhat(what) {}

  std::size_t Offset() const noexcept { return FOffset; }
  std::size_t Remaining() const noexcept { return FBytes.size() - FOffset; }
  bool AtEnd() const noexcept { return FOffset == FBytes.size(); }

  template <class T>
  T Get() {
    static_assert(std::is_arithmetic_v<T>);
    Need(sizeof(T), "a value");
    char bytes[sizeof(T)];
    std::memcpy(bytes, FBytes.data() + FOffset, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    }
    FOffset += sizeof(T);
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  std::string_view GetBytes(std::size_t count, const char* item) {
    Need(count, item);
    const std::string_view bytes = FBytes.substr(FOffset, count);
    FOffset += count;
    return bytes;
  }
  // A 2-byte length and at most maxBytes bytes.
  std::string_view GetShortText(std::size_t maxBytes, const char* item) {
    const std::size_t length = Get<std::uint16_t>();
    if (length > maxBytes) Fail(std::string(item) + " is longer than " + std::to_string(maxBytes) + " bytes");
    return GetBytes(length, item);
  }
  // A 4-byte length and the bytes.
  std::string_view GetLongBytes(const char* item) { return GetBytes(Get<std::uint32_t>(), item); }

  [[noreturn]] void Fail(const std::string& detail) const { throw EError(std::string(FWhat) + ": " + detail); }

 private:
  void Need(std::size_t count, const char* item) const {
    if (count > Remaining()) Fail(std::string(item) + " runs past the end of the packet");
  }

  std::string_view FBytes;
  const char* FWhat;
  std::size_t FOffset = 0;
};

}  // namespace ss::appserver::packet
