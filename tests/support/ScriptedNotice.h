// TScriptedNotice: the operator notice of the tests. It records every box and
// error report and answers boxes from a script, then with the box's default
// button. Header only; any thread may call it (one lock). The test reads the
// public fields while nothing else calls the notice, or takes copies under
// the lock (ErrorsSoFar, BoxesSoFar) while other threads still may.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sys/OperatorNotice.h"

namespace ss::testing {

class TScriptedNotice final : public sys::IOperatorNotice {
 public:
  struct TBox {
    std::string Caption;
    std::string Text;
    std::uint32_t Flags = 0;
    bool operator==(const TBox&) const = default;
  };
  void ReportError(const std::string& text) override {
    std::lock_guard lock(FLock);
    Errors.push_back(text);
  }
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) override {
    std::lock_guard lock(FLock);
    Boxes.push_back(TBox{caption, text, flags});
    if (Answers.empty()) return sys::DefaultButtonAnswer(flags);
    const int answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  std::vector<std::string> ErrorsSoFar() const {
    std::lock_guard lock(FLock);
    return Errors;
  }
  std::vector<TBox> BoxesSoFar() const {
    std::lock_guard lock(FLock);
    return Boxes;
  }

  // Read and set by the test while nothing else calls the notice.
  std::vector<TBox> Boxes;
  std::vector<std::string> Errors;
  std::deque<int> Answers;

 private:
  mutable std::mutex FLock;
};

}  // namespace ss::testing
