// Invoke (0x02) and name lookup (0x03): the two requests that reach an
// object in the table through its IDispatch.
#include <cstdint>
#include <vector>

#include "platform/base/Errors.h"
#include "platform/text/Text.h"
#include "protocol/DataBlockInterpreter.h"
#include "protocol/PayloadReader.h"
#include "protocol/VarTypeTable.h"
#include "protocol/WireFormat.h"

namespace ss::protocol {

using namespace com;

namespace {

// Fewest payload bytes one request value takes (its type word).
constexpr LONG kMinValueBytes = 4;
// A named-argument id travels as a VT_I4 value: type word and 4 bytes.
constexpr LONG kNamedIdBytes = 8;
// Most arguments one call may carry. Each one costs two variants and more
// (some 50 bytes) for the 4 bytes an Empty one takes on the wire, so the
// count alone, not only the bytes that arrived, bounds what a call reserves.
constexpr LONG kMaxArguments = 65535;

// The strings of an exception record, freed whatever happens.
struct TExceptionRecord : EXCEPINFO {
  TExceptionRecord() : EXCEPINFO{} {}
  ~TExceptionRecord() {
    SysFreeString(bstrSource);
    SysFreeString(bstrDescription);
    SysFreeString(bstrHelpFile);
  }
  TExceptionRecord(const TExceptionRecord&) = delete;
  TExceptionRecord& operator=(const TExceptionRecord&) = delete;
};

// Ends the use of an object however the request ends.
class TObjectUse {
 public:
  TObjectUse(TDataBlockInterpreter& interpreter, LONG id)
      : FInterpreter(interpreter), FId(id), FObject(interpreter.ObjectById(id)) {}
  ~TObjectUse() { FInterpreter.EndUse(FId, FObject.Get()); }
  TObjectUse(const TObjectUse&) = delete;
  TObjectUse& operator=(const TObjectUse&) = delete;
  IDispatch* operator->() const noexcept { return FObject.Get(); }

 private:
  TDataBlockInterpreter& FInterpreter;
  LONG FId;
  TComPtr<IDispatch> FObject;
};

// Refuses a count the payload cannot hold before anything is reserved for it.
void CheckCount(IDataBlock& block, LONG count, LONG bytesEach, const char* what) {
  if (count < 0) throw EInterpreterError(text::Format("Invalid %s: %d", what, static_cast<int>(count)));
  if (count > TPayloadReader(block).Remaining() / bytesEach) TPayloadReader::RaiseTruncated();
}

}  // namespace

void* ValueStorage(VARIANT& value) noexcept {
  if ((value.vt & VT_TYPEMASK) == VT_VARIANT && !(value.vt & VT_ARRAY)) return &value;
  return &value.llVal;
}

void TDataBlockInterpreter::AnswerInvoke(IDataBlock& block) {
  const LONG id = ReadInteger(block);
  TObjectUse object(*this, id);

  const DISPID dispId = ReadInteger(block);
  const auto flags = static_cast<WORD>(ReadInteger(block) & 0xFFFF);
  TVariant resultWanted;
  Codec().ReadValue(block, resultWanted);
  const bool wantResult = resultWanted.ToBool();
  const LONG argCount = ReadInteger(block);
  const LONG namedCount = ReadInteger(block);
  // The callee reads the first namedCount arguments as the named ones, so
  // there can be no more names than arguments.
  if (namedCount > argCount && argCount >= 0) {
    throw EInterpreterError(text::Format("Invalid named argument count: %d for %d arguments",
                                         static_cast<int>(namedCount), static_cast<int>(argCount)));
  }
  CheckCount(block, namedCount, kNamedIdBytes, "named argument count");
  std::vector<DISPID> namedIds;
  namedIds.reserve(static_cast<std::size_t>(namedCount));
  for (LONG i = 0; i < namedCount; ++i) namedIds.push_back(ReadInteger(block));

  // The decoded arguments live in `arguments` for the whole call; `records`
  // is the parameter record the object sees (last argument first, as sent).
  CheckCount(block, argCount, kMinValueBytes, "argument count");
  if (argCount > kMaxArguments) {
    throw EInterpreterError(text::Format("Invalid argument count: %d (a call carries at most %d arguments)",
                                         static_cast<int>(argCount), static_cast<int>(kMaxArguments)));
  }
  std::vector<TVariant> arguments(static_cast<std::size_t>(argCount));
  std::vector<TVariant> records(static_cast<std::size_t>(argCount));
  std::vector<bool> sentByReference(static_cast<std::size_t>(argCount), false);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    TVariant& argument = arguments[i];
    TVariant& record = records[i];
    const ValueFlags valueFlags = Codec().ReadValue(block, argument);
    sentByReference[i] = valueFlags.ByReference;
    const VARTYPE base = argument.vt & VT_TYPEMASK;
    const bool untyped = !(argument.vt & VT_ARRAY) && (base == VT_EMPTY || base == VT_NULL);
    if (valueFlags.ByReference && (valueFlags.HeldInVariant || untyped)) {
      // Empty and Null have no storage of their own: the callee gets the
      // variant itself, as for a by-reference variant.
      record.vt = VT_VARIANT | VT_BYREF;
      record.pvarVal = &argument;
    } else if (valueFlags.ByReference) {
      record.vt = argument.vt | VT_BYREF;
      record.byref = ValueStorage(argument);
    } else {
      record = std::move(argument);
    }
  }

  block.Reset();

  DISPPARAMS params{};
  params.cArgs = static_cast<UINT>(argCount);
  params.rgvarg = argCount ? records.data() : nullptr;
  params.cNamedArgs = static_cast<UINT>(namedCount);
  params.rgdispidNamedArgs = namedCount ? namedIds.data() : nullptr;
  TVariant result;
  TExceptionRecord exception;
  const HRESULT hr = object->Invoke(dispId, IID_NULL, 0, flags, &params, &result, &exception, nullptr);
  if (hr == DISP_E_EXCEPTION && exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);

  WriteInteger(block, hr);
  if (hr == DISP_E_EXCEPTION) {
    WriteInteger(block, exception.scode);
    VARIANT description{};
    description.vt = VT_BSTR;
    description.bstrVal = exception.bstrDescription;  // still owned by the record
    Codec().WriteValue(description, block);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    TVariant& record = records[i];
    if (!sentByReference[i]) continue;
    if (!(record.vt & VT_BYREF)) {
      // The object replaced the argument record with a plain value (a new
      // value that no longer fits the caller's type): it still answers that
      // argument, as a by-reference variant, so the peer's reads stay aligned.
      VARIANT held{};
      held.vt = VT_VARIANT | VT_BYREF;
      held.pvarVal = &record;
      Codec().WriteValue(held, block);
    } else if (record.vt == (VT_DISPATCH | VT_BYREF)) {
      // An object reference cannot travel by reference: the object it now
      // refers to goes back instead.
      Codec().WriteValue(TVariant(*record.ppdispVal), block);
    } else {
      Codec().WriteValue(record, block);
    }
  }
  // The result is the reply's last value and is done with once written: a
  // large one gives its memory back while it is copied.
  if (wantResult) Codec().WriteConsumedValue(result, block);
  // The reply holds its own copy of every value now: what the object
  // answered goes before the reply waits for its client, so a pending reply
  // costs its bytes on the wire and no more.
  result.Clear();
  records.clear();
  arguments.clear();
  Reply(block, ActionInvoke);
}

void TDataBlockInterpreter::AnswerLookupName(IDataBlock& block) {
  const LONG id = ReadInteger(block);
  HRESULT hr;
  DISPID dispId = DISPID_UNKNOWN;
  {
    TObjectUse object(*this, id);
    TVariant nameValue;
    Codec().ReadValue(block, nameValue);
    std::u16string name = nameValue.ToU16String();
    block.Reset();
    LPOLESTR names[1] = {name.data()};
    hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &dispId);
  }
  WriteInteger(block, hr);
  if (hr == S_OK) WriteInteger(block, dispId);
  Reply(block, ActionLookupName);
}

}  // namespace ss::protocol
