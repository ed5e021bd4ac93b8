// TSecretKey: the secure interceptor's pre-shared key, 32 bytes, wiped from
// memory when it goes; LoadKeyFile reads it from its file.
//
// The key file holds the key as 64 hexadecimal digits (blanks and line breaks
// around them are allowed). It must be a regular file that neither group nor
// others may read, write or run (mode 0600 or 0400), owned by the process's
// user or by root; anything else is refused before a byte is read, as is a
// key of all zeros. What was read is wiped from memory whether the key is
// taken or refused. Messages name the file and
// what is wrong with it, never the key. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ss::intercept {

class TSecretKey {
 public:
  static constexpr std::size_t kSize = 32;

  TSecretKey() = default;
  explicit TSecretKey(const std::array<std::uint8_t, kSize>& bytes) noexcept : FBytes(bytes) {}
  ~TSecretKey();
  TSecretKey(const TSecretKey& other) noexcept : FBytes(other.FBytes) {}
  TSecretKey& operator=(const TSecretKey& other) noexcept {
    FBytes = other.FBytes;
    return *this;
  }

  const std::uint8_t* Data() const noexcept { return FBytes.data(); }

 private:
  std::array<std::uint8_t, kSize> FBytes{};
};

// Raises EError when the file cannot be used (see above).
TSecretKey LoadKeyFile(const std::string& path);

// The longest key file read, in bytes: the digits and some blanks.
inline constexpr std::size_t kMaxKeyFileSize = 4096;

}  // namespace ss::intercept
