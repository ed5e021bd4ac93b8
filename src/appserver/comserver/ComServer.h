// TComServer: the process's role as the COM server of operationLayer, one
// per process. Made during start-up before the application's
// initialisation (it reads the type information then), started in that
// initialisation step on the main thread (Start), asked before the process
// ends (TerminationCheck), and destroyed on the main thread at the very end.
//
// Start initialises COM on the main thread, renews the registration (or
// removes it for UNREGSERVER), and, unless a registration switch was given,
// publishes the class object (multiple use, registered suspended and
// resumed). It answers false when the process is to end now with exit code
// 0 (REGSERVER, UNREGSERVER).
//
// While it serves (from Start until EndObjects or its end), it holds the
// site database open with an attachment of its own (TSiteDatabaseHold), so
// a session after a quiet moment costs what one beside other objects does;
// the hold lets go while a restore runs.
//
// Objects are counted (ObjectCount); in automation mode (AUTOMATION or
// EMBEDDING) the last object's end quits the main thread's message loop.
//
// The live-object limits are the string values "MaxObjects" and
// "MaxObjectsPerConnection" directly in the server's settings key
// (HKEY_LOCAL_MACHINE\SOFTWARE\Corvane\Socket Server), read once when the
// part is made; a missing value, or one that is no positive number, means
// the default. EndObjects (also run by the destructor) ends every object
// thread, bounded: an object busy past the grace time has its engine work
// cancelled.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appserver/object/AppServerSettings.h"
#include "appserver/comserver/ClassFactory.h"
#include "appserver/comserver/ObjectThreads.h"
#include "appserver/comserver/StartMode.h"
#include "appserver/db/SiteDatabaseHold.h"
#include "appserver/object/TypeLibrary.h"
#include "platform/com/ComPtr.h"
#include "platform/sys/OperatorNotice.h"
#include "platform/comrt/MessageQueue.h"

namespace ss::appserver {

struct TComServerOptions {
  // The command line after the program name.
  std::vector<std::string> Arguments;
  // The executable's full path; empty: the running executable's.
  std::string ExecutablePath;
  // What the objects share; an empty ProgramFolder means the executable's folder.
  TAppServerSettings ObjectSettings;
  std::shared_ptr<sys::IOperatorNotice> MessageBoxes = std::make_shared<sys::TStderrOperatorNotice>();
  // The type library the class is described by (tests give broken ones).
  const TTypeLibrary* TypeLibrary = nullptr;  // null: pBrelSrvr
  // Live-object limits; empty: the settings key's values (or the defaults).
  std::optional<TObjectLimits> Limits;
  // How long ending waits for a busy object, and again once its work is cancelled.
  std::chrono::milliseconds EndGrace = kDefaultEndGrace;
};

// The limits the settings key gives (defaults where it says nothing usable).
TObjectLimits ReadObjectLimits();

class TComServer {
 public:
  // Reads the type information; raises EError when it does not fit the class.
  explicit TComServer(TComServerOptions options);
  // Revokes the class object, ends the object threads still running and
  // uninitialises COM. On the main thread.
  ~TComServer();
  TComServer(const TComServer&) = delete;
  TComServer& operator=(const TComServer&) = delete;

  // On the main thread. Raises EError/EOleSysError when the start fails
  // ("Error creating system registry entry" with REGSERVER).
  bool Start();

  TStartMode StartMode() const noexcept { return FStartMode; }
  com::LONG ObjectCount() const noexcept { return FCounter->Count(); }
  // -1 while the class object is not registered.
  com::DWORD ClassObjectCookie() const noexcept { return FCookie; }
  TOperationLayerFactory& Factory() noexcept { return *FFactory; }
  const std::string& ExecutablePath() const noexcept { return FExecutablePath; }
  // Object threads that have not ended.
  std::size_t LiveObjectThreads() { return FThreads->LiveCount(); }
  const TObjectLimits& Limits() const noexcept { return FThreads->Limits(); }
  // The process's own hold on the site database; null before Start and
  // after EndObjects.
  const TSiteDatabaseHold* SiteDatabaseHold() const noexcept { return FHold.get(); }
  // Ends every object thread (bounded, see above), then lets go of the site
  // database. On the main thread; the process is ending: later calls into
  // the objects fail.
  void EndObjects();

  // Asked when the application is to terminate: with objects alive, the
  // operator answers "COM Server Warning" (default No). True lets the
  // termination go on.
  bool TerminationCheck();

 private:
  void LastRelease();

  const TComServerOptions FOptions;
  const TStartMode FStartMode;
  std::string FExecutablePath;
  TAppServerSettings FSettings;
  std::shared_ptr<TObjectCounter> FCounter;
  std::shared_ptr<TObjectThreads> FThreads;
  com::TComPtr<TOperationLayerFactory> FFactory;
  std::unique_ptr<TSiteDatabaseHold> FHold;  // from Start, while serving
  std::shared_ptr<com::TMessageQueue> FMainQueue;  // set by Start
  bool FComInitialized = false;
  com::DWORD FCookie = static_cast<com::DWORD>(-1);
};

// The two parts of the termination question, joined without a separator.
inline constexpr const char* kComServerWarningText =
    "There are still active COM objects in this application.  One or more clients may have references to these "
    "objects, so manually closing "
    "this application may cause those client application(s) to fail.\r\n\r\nAre you sure you want to close this "
    "application?";

}  // namespace ss::appserver
