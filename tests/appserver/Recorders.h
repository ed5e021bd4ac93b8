// Plain forms of the application's error report and message-box service for
// tests: they record what they are given (from any thread) and answer boxes
// with a chosen button.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "appserver/ErrorReport.h"
#include "appserver/MessageBoxService.h"

namespace ss::appserver::testing {

class TRecordingErrorReport final : public IErrorReport {
 public:
  void ReportError(const std::string& message) override {
    std::lock_guard lock(FLock);
    FMessages.push_back(message);
    FChanged.notify_all();
  }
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

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FMessages;
};

class TRecordingMessageBoxes final : public IMessageBoxService {
 public:
  struct TBox {
    std::string Text;
    std::string Caption;
    std::uint32_t Flags;
  };
  explicit TRecordingMessageBoxes(int answer = IDOK) : FAnswer(answer) {}

  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) override {
    std::lock_guard lock(FLock);
    FBoxes.push_back({text, caption, flags});
    return FAnswer;
  }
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
  int FAnswer;
  std::vector<TBox> FBoxes;
};

}  // namespace ss::appserver::testing
