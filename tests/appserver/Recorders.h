// A plain operator notice for tests: it records the error reports and the
// boxes it is given (from any thread) and answers boxes with a chosen button.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sys/OperatorNotice.h"

namespace ss::appserver::testing {

class TRecordingNotice final : public sys::IOperatorNotice {
 public:
  struct TBox {
    std::string Text;
    std::string Caption;
    std::uint32_t Flags;
  };
  explicit TRecordingNotice(int answer = sys::IDOK) : FAnswer(answer) {}

  void ReportError(const std::string& message) override {
    std::lock_guard lock(FLock);
    FMessages.push_back(message);
    FChanged.notify_all();
  }
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) override {
    std::lock_guard lock(FLock);
    FBoxes.push_back({text, caption, flags});
    return FAnswer;
  }

  // The error reports.
  std::vector<std::string> Messages() {
    std::lock_guard lock(FLock);
    return FMessages;
  }
  std::size_t Count() {
    std::lock_guard lock(FLock);
    return FMessages.size();
  }
  // Waits (bounded) until at least count reports came.
  bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, timeout, [&] { return FMessages.size() >= count; });
  }

  // The boxes.
  void SetAnswer(int answer) {
    std::lock_guard lock(FLock);
    FAnswer = answer;
  }
  std::vector<TBox> Boxes() {
    std::lock_guard lock(FLock);
    return FBoxes;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FAnswer;
  std::vector<std::string> FMessages;
  std::vector<TBox> FBoxes;
};

}  // namespace ss::appserver::testing
