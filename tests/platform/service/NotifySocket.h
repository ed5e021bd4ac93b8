// Plays systemd's side of the notification protocol for one test: a datagram
// socket bound in a fresh temporary folder, named in NOTIFY_SOCKET while the
// test runs. Receive waits (bounded) for the next message.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace ss::testing {

class TNotifySocket {
 public:
  TNotifySocket() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ss-notify-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FFolder = pattern;
    FPath = FFolder + "/notify";
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, FPath.c_str(), sizeof address.sun_path - 1);
    if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot bind the notify socket");
    ::setenv("NOTIFY_SOCKET", FPath.c_str(), 1);
  }
  ~TNotifySocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::close(FFd);
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }
  TNotifySocket(const TNotifySocket&) = delete;
  TNotifySocket& operator=(const TNotifySocket&) = delete;

  const std::string& Path() const { return FPath; }

  // The next message, or nothing after the time-out.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    pollfd wait{FFd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t count = ::recv(FFd, buffer, sizeof buffer, 0);
    if (count < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(count));
  }

  // Messages until one holds the given line; all of them, joined by "|".
  std::string ReceiveUntil(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const auto message = Receive(left);
      if (!message) break;
      seen += (seen.empty() ? "" : "|") + *message;
      if (("\n" + *message + "\n").find("\n" + line + "\n") != std::string::npos) return seen;
    }
    ADD_FAILURE() << "no \"" << line << "\" among: " << seen;
    return seen;
  }

 private:
  std::string FFolder;
  std::string FPath;
  int FFd = -1;
};

}  // namespace ss::testing
