// TOperationLayerFactory: the class object of operationLayer, registered in
// the main thread's apartment. It may be called on any thread (it answers
// IID_IAgileObject), so CreateInstance runs on the creating thread itself
// (a connection thread) and creations from many clients run at once: it
// locks the server, starts a new object thread (TObjectThreads) that makes a
// ToperationLayer and marshals it, waits for the hand-over while serving the
// calling thread's queue, and answers the unmarshalled interface. A
// construction that raises shows "DAX Error" on the object's thread and
// answers E_UNEXPECTED.
//
// A creation past the live-object limits, or one the system cannot give a
// thread, a message queue or an event, fails alone: E_OUTOFMEMORY with error
// information whose description says why (the interpreter's error reply).
// The system's refusals also go to the error report, one line per burst.
//
// The class's name and description come from the type library's coclass
// entry; a library without a fitting entry makes construction raise "Type
// information missing for class %s", "Incorrect type information for class
// %s" or "Dispatch interface missing from class %s".
//
// Threads: any thread; the reference count on any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/sys/BurstReport.h"
#include "appserver/object/AppServerSettings.h"
#include "appserver/object/ObjectCounter.h"
#include "appserver/comserver/ObjectThreads.h"
#include "appserver/object/TypeLibrary.h"
#include "platform/comrt/ClassFactory.h"
#include "platform/comrt/ComObject.h"
#include "platform/sys/OperatorNotice.h"

namespace ss::appserver {

class TOperationLayerFactory final : public com::TComObject<com::IClassFactory> {
 public:
  TOperationLayerFactory(const TTypeLibrary& library, const TAppServerSettings& settings,
                         std::shared_ptr<TObjectCounter> counter, std::shared_ptr<sys::IOperatorNotice> messageBoxes,
                         std::shared_ptr<TObjectThreads> threads);

  com::HRESULT CreateInstance(com::IUnknown* pUnkOuter, com::REFIID riid, void** ppvObject) override;
  com::HRESULT LockServer(com::BOOL fLock) override;

  const com::CLSID& ClassId() const noexcept;
  const std::u16string& ClassName() const noexcept { return FClassName; }
  const std::u16string& Description() const noexcept { return FDescription; }
  // Type library name "." class name: "pBrelSrvr.operationLayer".
  std::u16string ProgId() const { return FLibrary.Name + u"." + FClassName; }
  const TTypeLibrary& Library() const noexcept { return FLibrary; }

 protected:
  ~TOperationLayerFactory() override = default;
  void* QueryExtraInterface(com::REFIID riid) override;

 private:
  // Error information with message for the caller; returns code.
  com::HRESULT Refuse(const std::string& message, com::HRESULT code);

  const TTypeLibrary& FLibrary;
  const TTypeLibCoClass* FCoClass = nullptr;
  std::u16string FClassName;
  std::u16string FDescription;
  const TAppServerSettings FSettings;
  const std::shared_ptr<TObjectCounter> FCounter;
  const std::shared_ptr<sys::IOperatorNotice> FMessageBoxes;
  const std::shared_ptr<TObjectThreads> FThreads;
  sys::TBurstReport FSystemRefusals;
};

// The text of the "DAX Error" box: the message with a full stop appended
// when its last character sorts after ".".
std::string DaxErrorText(const std::string& message);

}  // namespace ss::appserver
