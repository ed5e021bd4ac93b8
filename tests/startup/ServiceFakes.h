// Stand-ins for the parts around the service in tests: the application with
// its main loop (a queue of the two posted messages) and the event log kept
// in memory. The operator notice is support/ScriptedNotice.h.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "console/ConsoleTexts.h"
#include "platform/service/EventLog.h"
#include "startup/ServiceHost.h"

namespace ss::startup::testing {

class TFakeApplication final : public IServiceApplication {
 public:
  // Run on the main thread when WM_CONSOLE_START is taken; an error it raises
  // goes to the application's error report, as the console's would.
  std::function<void()> OnConsoleStart;

  void PostConsoleStart() override { Post(console::WM_CONSOLE_START); }
  void PostQuit() override { Post(kQuit); }
  void ProcessMessages() override {
    for (;;) {
      std::unique_lock lock(FMutex);
      FChanged.wait(lock, [this] { return !FQueue.empty(); });
      const auto message = FQueue.front();
      FQueue.pop_front();
      lock.unlock();
      if (message == kQuit) return;
      ++ConsoleStarts;
      try {
        if (OnConsoleStart) OnConsoleStart();
      } catch (const std::exception& e) {
        ReportError(e.what());
      }
    }
  }
  void Terminate() override { ++Terminations; }
  void RouteErrors(std::function<void(const std::string&)> report) override {
    std::lock_guard lock(FMutex);
    FReport = std::move(report);
  }
  void ReportError(const std::string& message) {
    std::function<void(const std::string&)> report;
    {
      std::lock_guard lock(FMutex);
      report = FReport;
    }
    if (report) report(message);
  }
  int QuitsPosted() {
    std::lock_guard lock(FMutex);
    return FQuits;
  }

  int ConsoleStarts = 0;  // main thread
  int Terminations = 0;   // main thread

 private:
  static constexpr std::uint32_t kQuit = 0x0012;
  void Post(std::uint32_t message) {
    std::lock_guard lock(FMutex);
    if (message == kQuit) ++FQuits;
    FQueue.push_back(message);
    FChanged.notify_all();
  }
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::uint32_t> FQueue;
  std::function<void(const std::string&)> FReport;
  int FQuits = 0;
};

struct TEvent {
  std::string Source, Text;
  bool operator==(const TEvent&) const = default;
};

class TMemoryEventLog final : public service::IEventLog {
 public:
  void ReportEvent(const std::string& source, std::uint16_t type, const std::string& text) override {
    std::lock_guard lock(FMutex);
    if (type == service::EVENTLOG_ERROR_TYPE) FEvents.push_back({source, text});
    FChanged.notify_all();
  }
  std::vector<TEvent> Events() {
    std::lock_guard lock(FMutex);
    return FEvents;
  }
  // Waits until count entries are kept or limit passes; true when they are.
  bool WaitForEvents(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, limit, [&] { return FEvents.size() >= count; });
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<TEvent> FEvents;
};

}  // namespace ss::startup::testing
