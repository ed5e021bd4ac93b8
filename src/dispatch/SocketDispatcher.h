// TSocketDispatcher: one configured TCP port of the server. It adds to the
// listening port (TServerSocket) the two settings every connection thread is
// made with, InterceptGUID and Timeout, its reading and writing in the
// settings store, and the OnGetThread handler that makes a
// TSocketDispatcherThread for a connection that found no idle cached thread.
//
// A thread takes over, at its creation, the port's InterceptGUID and Timeout
// and the console's registered-only switch as they are at that moment, and
// keeps them.
//
// A connection closed because its client stopped taking its reply (the
// context's ReplyStallLimit) is reported through the same error report, one
// line per burst of such closures (ReplyStalled).
//
// A connection closed because its client broke a limit on what it sends (a
// frame stalled half-way, a first frame too large or too late on a port with
// an interceptor) is reported the same way (ClientCutOff), and so is a
// connection refused for the caps on connections served at once, which is
// also told to the client as an error reply (0xDB01) before its socket is
// closed, on a port without an interceptor (one with an interceptor could not
// read an unfiltered block; its clients see the close alone).
//
// When no thread can be made for a new connection (a Timeout outside 0 to
// 1439 minutes, or the system refusing a thread), that connection is closed,
// the port goes on accepting and refusing in the same way, and the failure is
// reported once per Open through the application's error report (posted to
// the main thread).
//
// Owned by the console's port list. Made, configured, opened, closed and
// freed on the main thread; the handler runs on the port's accept thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "dispatch/ServerSocket.h"
#include "dispatch/ServingContext.h"
#include "platform/comrt/MessageQueue.h"
#include "platform/sys/BurstReport.h"

namespace ss::dispatch {

class TSettingsStore;
class TSocketDispatcherThread;

// What a new connection thread is made with.
struct TThreadSettings {
  std::string InterceptGUID;
  int TimeoutMinutes = 0;
  bool RegisteredOnly = true;
};

class TSocketDispatcher : public TServerSocket {
 public:
  // Makes the thread for a new connection on socket; see OnGetThread.
  using TGetThread = std::function<std::unique_ptr<TSocketDispatcherThread>(
      TSocketDispatcher& dispatcher, net::TWinSocket* socket, const TThreadSettings& settings)>;

  // Port 0, ThreadCacheSize 10, no interceptor, no time-out.
  explicit TSocketDispatcher(TServingContext context);
  ~TSocketDispatcher() override;

  // The interceptor class id text ("{…}"); empty for none.
  std::string InterceptGUID() const;
  void SetInterceptGUID(std::string text);
  // Inactivity time-out of every connection, in minutes; 0 = none.
  int Timeout() const;
  void SetTimeout(int minutes);

  // Reads the four settings: port -1 reads the section "Settings" and the
  // port from its "Port" (default 211), any other port reads the section
  // named by its decimal text. No range test is made.
  void LoadFromStore(int port, TSettingsStore& store);
  // Writes "Port", "ThreadCacheSize", "InterceptGUID" and "Timeout", in that
  // order, into the section named by the port's decimal text.
  void SaveToStore(TSettingsStore& store) const;

  void Open() override;

  const TServingContext& Context() const noexcept { return FContext; }
  // Replaces the thread maker (tests derive their own threads). Set it
  // while the port is closed.
  void SetOnGetThread(TGetThread handler);
  // A connection of this port was closed because its client (peer: its
  // address) took no byte of a reply within the stall limit. Reported once
  // per burst. Any thread.
  void ReplyStalled(const std::string& peer) noexcept;
  // A connection of this port was closed because its client (peer) broke a
  // limit on what it sends (why: which). Reported once per burst. Any thread.
  void ClientCutOff(const std::string& peer, const std::string& why) noexcept;

  // The port a client reached (with Port 0, the one the system chose).
  int PortNumber() const noexcept;

  // The port used when the store holds no port of its own.
  static constexpr int kDefaultPort = 211;
  // The section of the global switches (and of the single-port settings).
  static constexpr const char* kSettingsSection = "Settings";

 protected:
  // Posts a report to the main thread's queue, the one the port was opened
  // on; nothing when it was never opened.
  void PostReport(std::string text) noexcept;
  std::unique_ptr<TServerClientThread> GetThread(net::TWinSocket& socket) override;
  void ThreadCreationFailed(const std::string& message) noexcept override;
  void ConnectionRefused(net::TWinSocket& socket, const std::string& reason) noexcept override;

 private:
  TServingContext FContext;
  mutable std::mutex FSettingsLock;
  std::string FInterceptGUID;  // guarded by FSettingsLock
  int FTimeout = 0;            // guarded by FSettingsLock
  TGetThread FOnGetThread;     // guarded by FSettingsLock
  // The main thread's queue, where creation failures are reported.
  std::shared_ptr<com::TMessageQueue> FMainQueue;  // guarded by FSettingsLock
  bool FFailureReported = false;                   // guarded by FSettingsLock
  sys::TBurstReport FStallReport;
  sys::TBurstReport FCutOffReport;
  sys::TBurstReport FRefusalReport;
};

}  // namespace ss::dispatch
