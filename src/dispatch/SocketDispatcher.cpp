#include "dispatch/SocketDispatcher.h"

#include <sys/socket.h>

#include <cstdint>
#include <exception>
#include <vector>

#include "dispatch/SettingsStore.h"
#include "dispatch/SocketDispatcherThread.h"
#include "platform/base/Errors.h"
#include "platform/text/Text.h"
#include "protocol/WireFormat.h"

namespace ss::dispatch {

namespace {

// Reports a failure on the main thread without making the poster wait.
class TReportTask final : public com::TMessageTask {
 public:
  TReportTask(sys::IOperatorNotice& errors, std::string text) : FErrors(errors), FText(std::move(text)) {}
  void Run() noexcept override {
    try {
      FErrors.ReportError(FText);
    } catch (...) {
      // The report is the last stop for this failure; nothing is left to tell.
    }
  }

 private:
  sys::IOperatorNotice& FErrors;
  std::string FText;
};

std::unique_ptr<TSocketDispatcherThread> MakeDispatcherThread(TSocketDispatcher& dispatcher, net::TWinSocket* socket,
                                                              const TThreadSettings& settings) {
  return std::make_unique<TSocketDispatcherThread>(dispatcher, socket, settings);
}

}  // namespace

TSocketDispatcher::TSocketDispatcher(TServingContext context)
    : FContext(std::move(context)),
      FOnGetThread(MakeDispatcherThread),
      FStallReport([this](const std::string& line) { PostReport(line); }),
      FCutOffReport([this](const std::string& line) { PostReport(line); }, sys::kDefaultBurstInterval,
                    [this] { return FContext.Clock->Now(); }),
      FRefusalReport([this](const std::string& line) { PostReport(line); }, sys::kDefaultBurstInterval,
                     [this] { return FContext.Clock->Now(); }) {
  if (!FContext.Console || !FContext.Errors) throw EError("A port needs a console and an error report");
  if (!FContext.Clock) FContext.Clock = TSystemServingClock::Instance();
  if (!FContext.ReplyBudget) FContext.ReplyBudget = protocol::TReplyBudget::Process();
  if (!FContext.Connections) FContext.Connections = TConnectionQuota::Process();
}

TSocketDispatcher::~TSocketDispatcher() {
  // The threads use this object until they have ended.
  Close();
  // A failure report not yet shown goes with the port: the error report is
  // only known to outlive the port.
  std::lock_guard lock(FSettingsLock);
  if (FMainQueue) FMainQueue->AbandonTasks(this);
}

std::string TSocketDispatcher::InterceptGUID() const {
  std::lock_guard lock(FSettingsLock);
  return FInterceptGUID;
}

void TSocketDispatcher::SetInterceptGUID(std::string text) {
  std::lock_guard lock(FSettingsLock);
  FInterceptGUID = std::move(text);
}

int TSocketDispatcher::Timeout() const {
  std::lock_guard lock(FSettingsLock);
  return FTimeout;
}

void TSocketDispatcher::SetTimeout(int minutes) {
  std::lock_guard lock(FSettingsLock);
  FTimeout = minutes;
}

void TSocketDispatcher::SetOnGetThread(TGetThread handler) {
  std::lock_guard lock(FSettingsLock);
  FOnGetThread = handler ? std::move(handler) : TGetThread(MakeDispatcherThread);
}

void TSocketDispatcher::LoadFromStore(int port, TSettingsStore& store) {
  std::string section;
  if (port == -1) {
    section = kSettingsSection;
    SetPort(store.ReadInteger(section, "Port", kDefaultPort));
  } else {
    section = std::to_string(port);
    SetPort(port);
  }
  SetThreadCacheSize(store.ReadInteger(section, "ThreadCacheSize", kDefaultThreadCacheSize));
  SetInterceptGUID(store.ReadString(section, "InterceptGUID", ""));
  SetTimeout(store.ReadInteger(section, "Timeout", 0));
}

void TSocketDispatcher::SaveToStore(TSettingsStore& store) const {
  const std::string section = std::to_string(Port());
  store.WriteInteger(section, "Port", Port());
  store.WriteInteger(section, "ThreadCacheSize", ThreadCacheSize());
  store.WriteString(section, "InterceptGUID", InterceptGUID());
  store.WriteInteger(section, "Timeout", Timeout());
}

void TSocketDispatcher::Open() {
  {
    std::lock_guard lock(FSettingsLock);
    FMainQueue = com::TMessageQueue::Current();
    FFailureReported = false;
  }
  SetConnectionCaps(FContext.MaxConnectionsPerPort, FContext.Connections);
  TServerSocket::Open();
}

std::unique_ptr<TServerClientThread> TSocketDispatcher::GetThread(net::TWinSocket& socket) {
  TThreadSettings settings;
  TGetThread make;
  {
    std::lock_guard lock(FSettingsLock);
    settings.InterceptGUID = FInterceptGUID;
    settings.TimeoutMinutes = FTimeout;
    make = FOnGetThread;
  }
  settings.RegisteredOnly = FContext.Console->RegisteredOnly();
  return make(*this, &socket, settings);
}

void TSocketDispatcher::PostReport(std::string text) noexcept {
  try {
    std::shared_ptr<com::TMessageQueue> queue;
    {
      std::lock_guard lock(FSettingsLock);
      queue = FMainQueue;
    }
    auto task = std::make_shared<TReportTask>(*FContext.Errors, std::move(text));
    task->Tag = this;
    if (queue) queue->PostTask(std::move(task));
  } catch (...) {
    // Out of memory while reporting: what it reports has been dealt with.
  }
}

void TSocketDispatcher::ThreadCreationFailed(const std::string& message) noexcept {
  {
    std::lock_guard lock(FSettingsLock);
    if (FFailureReported) return;
    FFailureReported = true;
  }
  try {
    PostReport(text::Format("Can't create a connection thread for port %d: %s", Port(), message.c_str()));
  } catch (...) {
    // Out of memory while reporting: the connection has been refused anyway.
  }
}

int TSocketDispatcher::PortNumber() const noexcept { return LocalPort() != 0 ? LocalPort() : (Port() & 0xFFFF); }

void TSocketDispatcher::ReplyStalled(const std::string& peer) noexcept {
  try {
    const double seconds = static_cast<double>(FContext.ReplyStallLimit.count()) / 1000.0;
    const int port = PortNumber();
    FStallReport.Failed(text::Format(
        "Port %d: the client %s took no byte of its reply for %g s; its connection was closed and its objects "
        "released",
        port, peer.c_str(), seconds));
  } catch (...) {
    // Out of memory while reporting: the connection has been closed anyway.
  }
}

void TSocketDispatcher::ClientCutOff(const std::string& peer, const std::string& why) noexcept {
  try {
    FCutOffReport.Failed(text::Format("Port %d: the connection of the client %s was closed: %s", PortNumber(),
                                      peer.c_str(), why.c_str()));
  } catch (...) {
    // Out of memory while reporting: the connection has been closed anyway.
  }
}

void TSocketDispatcher::ConnectionRefused(net::TWinSocket& socket, const std::string& reason) noexcept {
  try {
    // A block sent past an interceptor would be nonsense to the client's.
    if (InterceptGUID().empty()) {
      const std::vector<std::uint8_t> frame = protocol::ErrorReplyFrame(reason);
      // A fresh socket's buffer takes the few bytes at once; nothing waits.
      ::send(socket.Handle(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    std::string peer;
    try {
      peer = socket.RemoteAddress() + ":" + std::to_string(socket.RemotePort());
    } catch (const std::exception&) {
      peer = "(gone)";
    }
    FRefusalReport.Failed(
        text::Format("Port %d refused a connection from %s: %s", PortNumber(), peer.c_str(), reason.c_str()));
  } catch (...) {
    // Out of memory while refusing: the connection is closed anyway.
  }
}

}  // namespace ss::dispatch
