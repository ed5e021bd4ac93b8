// TScriptedNotice: an operator notice for tests that records every box and
// report and answers boxes from a script, then with the box's default
// button. Header only; any thread (one lock), though the console's boxes
// come on the main thread.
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
  // Read and set by the test while nothing else calls the notice.
  std::vector<TBox> Boxes;
  std::vector<std::string> Errors;
  std::deque<int> Answers;

 private:
  std::mutex FLock;
};

}  // namespace ss::testing
