// TWipedBytes: a growing run of bytes that may hold a password (the engine's
// attach and services parameter blocks). Its memory is wiped when it goes
// and whenever it moves to a larger block, so no copy of the password is
// left in freed memory. Not copyable; one thread at a time.
#pragma once

#include <string.h>  // explicit_bzero

#include <cstddef>
#include <string_view>
#include <vector>

namespace ss::appserver::fb {

class TWipedBytes {
 public:
  TWipedBytes() { FBytes.reserve(kFirstRoom); }
  ~TWipedBytes() { explicit_bzero(FBytes.data(), FBytes.capacity()); }
  TWipedBytes(const TWipedBytes&) = delete;
  TWipedBytes& operator=(const TWipedBytes&) = delete;

  void Push(char byte) {
    Reserve(1);
    FBytes.push_back(byte);
  }
  void Append(std::string_view bytes) {
    Reserve(bytes.size());
    FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
  }
  const char* Data() const noexcept { return FBytes.data(); }
  std::size_t Size() const noexcept { return FBytes.size(); }

 private:
  // Enough for every block the server builds, so it seldom moves.
  static constexpr std::size_t kFirstRoom = 1024;

  void Reserve(std::size_t more) {
    if (FBytes.size() + more <= FBytes.capacity()) return;
    std::vector<char> grown;
    grown.reserve(2 * (FBytes.size() + more));
    grown.assign(FBytes.begin(), FBytes.end());
    explicit_bzero(FBytes.data(), FBytes.capacity());
    FBytes.swap(grown);
  }

  std::vector<char> FBytes;
};

}  // namespace ss::appserver::fb
