#include "appserver/comserver/ClassFactory.h"

#include "appserver/object/operationLayer.h"
#include "appserver/object/pBrelSrvr_TLB.h"
#include "platform/com/ClassTable.h"
#include "platform/com/Synchronize.h"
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
      FThreads(std::move(threads)) {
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

HRESULT TOperationLayerFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  // The object cannot be aggregated: it has no outer-object support.
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;

  // The server stays locked for the whole call.
  CoLockObjectExternal(Identity(), 1, 1);
  FCounter->Created();

  auto handOver = std::make_shared<TObjectHandOver>();
  const TAppServerSettings settings = FSettings;
  const std::shared_ptr<TObjectCounter> counter = FCounter;
  const std::shared_ptr<sys::IOperatorNotice> boxes = FMessageBoxes;
  HRESULT hr = S_OK;
  try {
    FThreads->Start(
        handOver, riid,
        [settings, counter] {
          TComPtr<ToperationLayer> object = MakeComObject<ToperationLayer>(settings, counter);
          return QueryAs<IUnknown>(object);
        },
        [boxes](const std::string& message) {
          boxes->MessageBox(DaxErrorText(message), "DAX Error",
                            sys::MB_OK | sys::MB_ICONERROR | sys::MB_SETFOREGROUND);
        });
    // Served while waiting: the object's thread may need the main thread
    // (a synchronised error report or box) before it hands over.
    if (!WaitForEventServing(handOver->Ready, INFINITE)) {
      hr = E_FAIL;
    } else {
      hr = handOver->Result;
      if (SUCCEEDED(hr)) hr = CoGetInterfaceAndReleaseStream(handOver->Stream, riid, ppvObject);
    }
  } catch (const std::exception&) {
    hr = E_FAIL;  // no thread could be started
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
