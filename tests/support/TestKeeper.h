// The keeper: a server-side test object that keeps an object the client
// passed to it and calls it back, for tests of the calls into the client.
//
//   SocketServer.Keeper          TTestKeeper living on the thread that
//                                publishes TKeeperClassObjects (the serving
//                                thread): it calls its proxy directly
//   SocketServer.ThreadedKeeper  TTestKeeper living on a TKeeperThread of its
//                                own, as the program's application-server
//                                objects do: its calls reach the proxy through
//                                the object runtime's marshalling
//
// Both are registered ("Sockets" = "1") by RegisterKeeperClasses in the
// test's registry root. Calls made later (CallKeptLater) and on the keeper's
// release record what they got in a TKeeperLog the test reads from its own
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/comrt/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/comrt/Event.h"
#include "platform/com/OleAuto.h"
#include "platform/com/Variant.h"
#include "platform/comrt/UntypedDispatch.h"

namespace ss::protocol::test {

inline constexpr com::CLSID CLSID_TestKeeper{
    0x6E1C2A10, 0x51B3, 0x4C8E, {0x9D, 0x21, 0x3A, 0x7F, 0x00, 0x10, 0x20, 0x06}};
inline constexpr com::CLSID CLSID_TestThreadedKeeper{
    0x6E1C2A10, 0x51B3, 0x4C8E, {0x9D, 0x21, 0x3A, 0x7F, 0x00, 0x10, 0x20, 0x07}};
inline constexpr char16_t kKeeperProgId[] = u"SocketServer.Keeper";
inline constexpr char16_t kThreadedKeeperProgId[] = u"SocketServer.ThreadedKeeper";

// Dispatch ids of the keeper's methods (names matched without regard to case).
enum TKeeperMethod : com::DISPID {
  kKeep = 1,           // (object): keeps it, letting go of the one kept before
  kDrop = 2,           // (): lets go of the kept object
  kCallKept = 3,       // (name, args...): the kept object's method `name` with
                       //   the other arguments as they came; its result, or its
                       //   failure with its exception record
  kBumpKept = 4,       // (name, start): calls `name` with one by-reference
                       //   integer holding start; returns what it holds after
  kLookupTwo = 5,      // (): the HRESULT of asking the kept object for two names
  kCallKeptLater = 6,  // (name): calls `name` from a message the keeper posts to
                       //   its own thread, after this call has returned; logged
  kCallOnRelease = 7,  // (name): the keeper's release calls `name`; logged
  kThreadId = 8,       // (): the thread the keeper runs on
};

// What the keepers' later calls got, in order. Any thread.
class TKeeperLog {
 public:
  struct TEntry {
    com::HRESULT Result;
    std::string Value;  // the result as text ("" when it has none)
    friend bool operator==(const TEntry&, const TEntry&) = default;
  };

  void Add(TEntry entry);
  // Waits until at least count entries are there (or the limit passed);
  // returns them all.
  std::vector<TEntry> WaitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::vector<TEntry> Entries();

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TEntry> FEntries;  // guarded by FLock
};

class TTestKeeper final : public com::TComObject<com::TUntypedDispatch> {
 public:
  explicit TTestKeeper(std::shared_ptr<TKeeperLog> log) : FLog(std::move(log)) {}

  com::HRESULT GetIDsOfNames(com::REFIID riid, com::LPOLESTR* names, com::UINT count, com::LCID,
                             com::DISPID* ids) override;
  com::HRESULT Invoke(com::DISPID id, com::REFIID riid, com::LCID, com::WORD flags, com::DISPPARAMS* params,
                      com::VARIANT* result, com::EXCEPINFO* exception, com::UINT* argError) override;

 private:
  ~TTestKeeper() override;

  std::shared_ptr<TKeeperLog> FLog;
  com::TComPtr<com::IDispatch> FKept;
  std::u16string FOnRelease;  // the method the release calls, if any
};

// Writes both keepers' registrations into HKEY_CLASSES_ROOT of the registry
// root SOCKETSERVER_SYSROOT names now.
void RegisterKeeperClasses();

// Publishes SocketServer.Keeper on the calling thread for its lifetime;
// create and destroy it on the same thread.
class TKeeperClassObjects {
 public:
  explicit TKeeperClassObjects(std::shared_ptr<TKeeperLog> log);
  ~TKeeperClassObjects();
  TKeeperClassObjects(const TKeeperClassObjects&) = delete;
  TKeeperClassObjects& operator=(const TKeeperClassObjects&) = delete;

 private:
  com::DWORD FCookie = 0;
};

// A thread with its own apartment that publishes SocketServer.ThreadedKeeper
// and serves its queue until destroyed (which ends its apartment, releasing
// the keepers still alive there, and joins it).
class TKeeperThread {
 public:
  explicit TKeeperThread(std::shared_ptr<TKeeperLog> log);
  ~TKeeperThread();
  TKeeperThread(const TKeeperThread&) = delete;
  TKeeperThread& operator=(const TKeeperThread&) = delete;

  com::DWORD ThreadId() const noexcept { return FThreadId; }

 private:
  std::thread FThread;
  com::TEvent FReady;
  com::DWORD FThreadId = 0;
};

}  // namespace ss::protocol::test
