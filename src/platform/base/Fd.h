// TFd: the one owner of a file descriptor. The descriptor is closed when its
// owner goes (or is given another); Release hands it over without closing,
// for callers that must see close()'s own result. Movable, not copyable.
// One thread at a time, like the descriptor it holds.
#pragma once

#include <unistd.h>

#include <utility>

namespace ss::base {

class TFd {
 public:
  TFd() noexcept = default;
  explicit TFd(int fd) noexcept : FFd(fd) {}
  ~TFd() { Reset(); }
  TFd(TFd&& other) noexcept : FFd(other.Release()) {}
  TFd& operator=(TFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;

  int Get() const noexcept { return FFd; }
  bool Valid() const noexcept { return FFd >= 0; }
  explicit operator bool() const noexcept { return Valid(); }
  // The descriptor, no longer owned (-1 when there was none).
  int Release() noexcept { return std::exchange(FFd, -1); }
  // Closes the descriptor held (its close() result is not asked) and takes fd.
  void Reset(int fd = -1) noexcept {
    if (FFd >= 0) ::close(FFd);
    FFd = fd;
  }

 private:
  int FFd = -1;
};

}  // namespace ss::base
