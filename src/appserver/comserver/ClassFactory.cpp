#include "appserver/comserver/ClassFactory.h"

#include "appserver/object/operationLayer.h"
#include "appserver/object/pBrelSrvr_TLB.h"
#include "platform/comrt/ClassTable.h"
#include "platform/comrt/ErrorInfo.h"
#include "platform/comrt/Synchronize.h"
#include "platform/text/Text.h"

namespace ss::appserver {

using namespace com;

namespace {

// The class this factory makes; named in messages when the library lacks it.
constexpr const char16_t* kImplementedClass = u"operationLayer";

[[noreturn]] void RaiseTypeInfo(const char* format, const std::u16string& className) {
  throw EError(text::Format(format, text::Utf16ToUtf8(className).c_str()));
}

}  // namespace

std::string DaxErrorText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

TOperationLayerFactory::TOperationLayerFactory(const TTypeLibrary& library, const TAppServerSettings& settings,
                                               std::shared_ptr<TObjectCounter> counter,
                                               std::shared_ptr<sys::IOperatorNotice> messageBoxes,
                                               std::shared_ptr<TObjectThreads> threads)
    : FLibrary(library),
      FSettings(settings),
      FCounter(std::move(counter)),
      FMessageBoxes(std::move(messageBoxes)),
      FThreads(std::move(threads)),
      FSystemRefusals(settings.ErrorReport) {
  FCoClass = library.FindCoClass(CLSID_operationLayer);
  if (FCoClass == nullptr) RaiseTypeInfo("Type information missing for class %s", kImplementedClass);
  FClassName = FCoClass->Name;
  FDescription = FCoClass->HelpString;
  if (FCoClass->DefaultInterface == IID_NULL) RaiseTypeInfo("Incorrect type information for class %s", FClassName);
  // The object implements IoperationLayer and what it derives from.
  if (FCoClass->DefaultInterface != IID_IoperationLayer || library.FindInterface(IID_IoperationLayer) == nullptr)
    RaiseTypeInfo("Dispatch interface missing from class %s", FClassName);
}

const CLSID& TOperationLayerFactory::ClassId() const noexcept { return FCoClass->ClassId; }

void* TOperationLayerFactory::QueryExtraInterface(REFIID riid) {
  // Its state is the settings it was made with and thread-safe counts.
  return riid == IID_IAgileObject ? Identity() : nullptr;
}

HRESULT TOperationLayerFactory::Refuse(const std::string& message, HRESULT code) {
  return HandleSafeCallException(EOleSysError(message, code), IID_IClassFactory, ProgId());
}

HRESULT TOperationLayerFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  // The object cannot be aggregated: it has no outer-object support.
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;

  // The server stays locked for the whole call.
  CoLockObjectExternal(Identity(), 1, 1);
  FCounter->Created();

  const TAppServerSettings settings = FSettings;
  const std::shared_ptr<TObjectCounter> counter = FCounter;
  const std::shared_ptr<sys::IOperatorNotice> boxes = FMessageBoxes;
  HRESULT hr = S_OK;
  try {
    auto handOver = std::make_shared<TObjectHandOver>();
    FThreads->Start(
        handOver, riid,
        [settings, counter] {
          TComPtr<ToperationLayer> object = MakeComObject<ToperationLayer>(settings, counter);
          ToperationLayer* layer = object.Get();
          // Called from another thread while the object lives (its thread
          // clears it first): ends a statement that waits, say for a lock.
          return TObjectThreads::TMade{QueryAs<IUnknown>(object), [layer] { layer->Connection().Cancel(); }};
        },
        [boxes](const std::string& message) {
          boxes->MessageBox(DaxErrorText(message), "DAX Error",
                            sys::MB_OK | sys::MB_ICONERROR | sys::MB_SETFOREGROUND);
        });
    // Served while waiting: the object's thread may need this thread (a
    // call back into it) before it hands over.
    if (!WaitForEventServing(handOver->Ready, INFINITE)) {
      hr = E_FAIL;
    } else if (!handOver->Failure.empty()) {
      throw EError(handOver->Failure);
    } else {
      hr = handOver->Result;
      if (SUCCEEDED(hr)) hr = CoGetInterfaceAndReleaseStream(handOver->Stream, riid, ppvObject);
    }
  } catch (const EObjectLimit& error) {
    hr = Refuse(error.what(), E_OUTOFMEMORY);
  } catch (const std::exception& error) {
    // The system refused a thread, a queue or an event: this creation fails,
    // the server goes on.
    const std::string message = std::string("Cannot create the object: ") + error.what();
    FSystemRefusals.Failed(message);
    hr = Refuse(message, E_OUTOFMEMORY);
  }

  CoLockObjectExternal(Identity(), 0, 1);
  FCounter->Destroyed();
  return hr;
}

HRESULT TOperationLayerFactory::LockServer(BOOL fLock) {
  if (fLock) {
    FCounter->Created();
  } else {
    FCounter->Destroyed();
  }
  return S_OK;
}

}  // namespace ss::appserver
