/*
 * Keeps one error record per thread. TErrorInfo holds a TErrorRecord and serves it through two
 * interfaces: IErrorInfo, whose getters copy each field out as a new BSTR, and ICreateErrorInfo,
 * whose setters fill the fields. A thread's slot is a thread_local smart pointer. SetErrorInfo and
 * SetErrorRecord replace what the slot holds, while GetErrorInfo and TakeErrorRecord move the
 * pointer out and leave the slot empty. HandleSafeCallException turns an escaping exception into a
 * record and stores it, and InvokeFailure also fills an EXCEPINFO for IDispatch::Invoke callers.
 */
#include "platform/comrt/ErrorInfo.h"

#include "platform/comrt/ComObject.h"
#include "platform/base/Errors.h"
#include "platform/com/OleAuto.h"
#include "platform/text/Text.h"

namespace ss::com {
namespace {

// A null string reads as empty, so a setter given null clears its field.
std::u16string FromOleString(LPCOLESTR text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// Each getter call allocates a new BSTR of exactly text.size() characters, with embedded nulls
// kept, for the caller to free.
HRESULT ToBstr(const std::u16string& text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

// One record; filled through ICreateErrorInfo by the thread that made it, then
// only read.
class TErrorInfo final : public TComObject<IErrorInfo, ICreateErrorInfo> {
 public:
  TErrorInfo() = default;
  // Used by SetErrorRecord to make a record that is already filled.
  explicit TErrorInfo(TErrorRecord record) : FRecord(std::move(record)) {}

  HRESULT GetGUID(GUID* pGUID) override {
    if (pGUID == nullptr) return E_POINTER;
    *pGUID = FRecord.Iid;
    return S_OK;
  }
  HRESULT GetSource(BSTR* out) override { return ToBstr(FRecord.Source, out); }
  HRESULT GetDescription(BSTR* out) override { return ToBstr(FRecord.Description, out); }
  HRESULT GetHelpFile(BSTR* out) override { return ToBstr(FRecord.HelpFile, out); }
  HRESULT GetHelpContext(DWORD* out) override {
    if (out == nullptr) return E_POINTER;
    *out = FRecord.HelpContext;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID rguid) override {
    FRecord.Iid = rguid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR text) override {
    FRecord.Source = FromOleString(text);
    return S_OK;
  }
  HRESULT SetDescription(LPOLESTR text) override {
    FRecord.Description = FromOleString(text);
    return S_OK;
  }
  HRESULT SetHelpFile(LPOLESTR text) override {
    FRecord.HelpFile = FromOleString(text);
    return S_OK;
  }
  HRESULT SetHelpContext(DWORD context) override {
    FRecord.HelpContext = context;
    return S_OK;
  }

 private:
  TErrorRecord FRecord;
};

// The calling thread's slot.
TComPtr<IErrorInfo>& ThreadSlot() {
  thread_local TComPtr<IErrorInfo> slot;
  return slot;
}

// Serves any of the BSTR getters through the member pointer. A failed getter or a null BSTR leaves
// the result empty, so a field the object cannot supply reads as empty.
std::u16string ReadBstrField(IErrorInfo* info, HRESULT (IErrorInfo::*getter)(BSTR*)) {
  BSTR value = nullptr;
  std::u16string result;
  if (SUCCEEDED((info->*getter)(&value)) && value != nullptr) result.assign(value, SysStringLen(value));
  SysFreeString(value);
  return result;
}

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (pperrinfo == nullptr) return E_POINTER;
  *pperrinfo = MakeComObject<TErrorInfo>().Detach();
  return S_OK;
}

HRESULT SetErrorInfo(DWORD dwReserved, IErrorInfo* perrinfo) {
  if (dwReserved != 0) return E_INVALIDARG;
  // Passing null empties the slot, and whatever it held before is dropped.
  ThreadSlot() = TComPtr<IErrorInfo>(perrinfo);
  return S_OK;
}

HRESULT GetErrorInfo(DWORD dwReserved, IErrorInfo** pperrinfo) {
  if (pperrinfo == nullptr) return E_POINTER;
  *pperrinfo = nullptr;
  if (dwReserved != 0) return E_INVALIDARG;
  *pperrinfo = ThreadSlot().Detach();
  return *pperrinfo == nullptr ? S_FALSE : S_OK;
}

TErrorRecord ReadErrorRecord(IErrorInfo* info) {
  TErrorRecord record;
  if (info == nullptr) return record;
  // The HRESULTs of GetGUID and GetHelpContext are not checked, and both fields start at
  // TErrorRecord's zero defaults.
  info->GetGUID(&record.Iid);
  record.Source = ReadBstrField(info, &IErrorInfo::GetSource);
  record.Description = ReadBstrField(info, &IErrorInfo::GetDescription);
  record.HelpFile = ReadBstrField(info, &IErrorInfo::GetHelpFile);
  info->GetHelpContext(&record.HelpContext);
  return record;
}

void SetErrorRecord(const TErrorRecord& record) {
  auto info = MakeComObject<TErrorInfo>(record);
  ThreadSlot() = TComPtr<IErrorInfo>(static_cast<IErrorInfo*>(info.Get()));
}

bool TakeErrorRecord(TErrorRecord& record) {
  // Moves the slot's pointer into info and leaves the slot empty. An empty slot yields a null
  // info, a default record and false.
  TComPtr<IErrorInfo> info = TComPtr<IErrorInfo>::Attach(ThreadSlot().Detach());
  record = ReadErrorRecord(info.Get());
  return static_cast<bool>(info);
}

HRESULT HandleSafeCallException(const std::exception& error, REFIID iid, std::u16string_view source) {
  // An EOleSysError whose code is a success code still yields E_UNEXPECTED.
  HRESULT code = E_UNEXPECTED;
  TErrorRecord record;
  if (const auto* sys = dynamic_cast<const EOleSysError*>(&error)) {
    if (FAILED(sys->ErrorCode())) code = sys->ErrorCode();
  }
  if (const auto* ole = dynamic_cast<const EOleException*>(&error)) record.HelpContext = ole->HelpContext();
  record.Iid = iid;
  record.Source = std::u16string(source);
  record.Description = text::Utf8ToUtf16(error.what());
  SetErrorRecord(record);
  return code;
}

// Rethrowing is the only way to inspect an exception_ptr. Anything not derived from std::exception
// is reported through an EError with a fixed message.
HRESULT HandleSafeCallException(std::exception_ptr error, REFIID iid, std::u16string_view source) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return HandleSafeCallException(e, iid, source);
  } catch (...) {
    return HandleSafeCallException(EError("Exception of unknown type"), iid, source);
  }
}

HRESULT InvokeFailure(const std::exception& error, EXCEPINFO* exception) {
  const HRESULT code = HandleSafeCallException(error, IID_IDispatch, u"");
  // The record is left in the thread slot whether or not an EXCEPINFO is given.
  if (!exception) return code;
  *exception = EXCEPINFO{};
  exception->scode = code;
  const std::u16string description = text::Utf8ToUtf16(error.what());
  exception->bstrDescription = SysAllocStringLen(description.data(), static_cast<UINT>(description.size()));
  // With an EXCEPINFO, the real code travels in scode and Invoke answers DISP_E_EXCEPTION; the
  // other fields stay zeroed.
  return DISP_E_EXCEPTION;
}

}  // namespace ss::com
