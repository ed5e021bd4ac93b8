// Error information: the record a failing method leaves on its thread beside
// its HRESULT (source, description, interface id, help file and context), and
// the interfaces to make and read it.
//
// Each thread has one slot. SetErrorInfo replaces what the slot holds;
// GetErrorInfo hands it over and empties the slot. A call marshalled to
// another thread carries the callee's record back to the caller's slot.
#pragma once

#include <exception>
#include <string>

#include "platform/comrt/RuntimeTypes.h"
#include "platform/com/Unknown.h"

namespace ss::com {

// {1CF2B120-547D-101B-8E65-08002B2BD119}
inline constexpr IID IID_IErrorInfo{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
// {22F03340-547D-101B-8E65-08002B2BD119}
inline constexpr IID IID_ICreateErrorInfo{0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
// {DF0B3D60-548F-101B-8E65-08002B2BD119}
inline constexpr IID IID_ISupportErrorInfo{0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

class IErrorInfo : public IUnknown {
 public:
  static constexpr const IID& Iid = IID_IErrorInfo;
  virtual HRESULT GetGUID(GUID* pGUID) = 0;
  virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
  virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
  virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

class ICreateErrorInfo : public IUnknown {
 public:
  static constexpr const IID& Iid = IID_ICreateErrorInfo;
  virtual HRESULT SetGUID(REFGUID rguid) = 0;
  virtual HRESULT SetSource(LPOLESTR szSource) = 0;
  virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

class ISupportErrorInfo : public IUnknown {
 public:
  static constexpr const IID& Iid = IID_ISupportErrorInfo;
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

// The platform's functions. dwReserved must be 0. GetErrorInfo answers S_FALSE
// and a null pointer when the slot is empty.
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
HRESULT SetErrorInfo(DWORD dwReserved, IErrorInfo* perrinfo);
HRESULT GetErrorInfo(DWORD dwReserved, IErrorInfo** pperrinfo);

// The contents of a record as plain values.
struct TErrorRecord {
  GUID Iid{};
  std::u16string Source;
  std::u16string Description;
  std::u16string HelpFile;
  DWORD HelpContext = 0;
};

// Reads every field of a record (missing ones stay empty).
TErrorRecord ReadErrorRecord(IErrorInfo* info);
// Puts a new record with these fields in the calling thread's slot.
void SetErrorRecord(const TErrorRecord& record);
// Takes the calling thread's record; false (and an empty record) when none.
bool TakeErrorRecord(TErrorRecord& record);

// The boundary of a method implemented in C++: turns the exception that
// escaped it into the method's HRESULT (an EOleSysError's own code, else
// E_UNEXPECTED) and leaves a record with the exception's message (UTF-8 in
// what()) as description, iid as interface, source as source and an
// EOleException's help context.
HRESULT HandleSafeCallException(const std::exception& error, REFIID iid, std::u16string_view source);
// The same for an exception of any type (message "Exception of unknown type").
HRESULT HandleSafeCallException(std::exception_ptr error, REFIID iid, std::u16string_view source);

// The answer of an IDispatch::Invoke whose work failed with error: with an
// exception record, DISP_E_EXCEPTION and the record filled (the code as scode,
// the message as description); without one, the code itself. Error
// information is left as HandleSafeCallException leaves it.
HRESULT InvokeFailure(const std::exception& error, EXCEPINFO* exception);

}  // namespace ss::com
