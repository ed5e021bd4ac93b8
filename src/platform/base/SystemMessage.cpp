// The English system messages for the HRESULTs the runtime uses, worded as the
// platform words them (without the trailing line break).
#include <cstdio>

#include "platform/base/HResult.h"

namespace ss::com {
namespace {

// One entry: a code and the fixed text returned for exactly that code.
struct TMessage {
  HRESULT Code;
  const char* Text;
};

// Searched in order by exact value, so if a code were listed twice only its first text would ever
// be returned.
constexpr TMessage kMessages[] = {
    {S_OK, "The operation completed successfully."},
    {S_FALSE, "Incorrect function."},
    {E_UNEXPECTED, "Catastrophic failure"},
    {E_NOTIMPL, "Not implemented"},
    {E_NOINTERFACE, "No such interface supported"},
    {E_POINTER, "Invalid pointer"},
    {E_ABORT, "Operation aborted"},
    {E_FAIL, "Unspecified error"},
    {E_ACCESSDENIED, "Access is denied."},
    {E_HANDLE, "The handle is invalid."},
    {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {E_INVALIDARG, "The parameter is incorrect."},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
    {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
    {REGDB_E_CLASSNOTREG, "Class not registered"},
    {REGDB_E_READREGDB, "Could not read key from registry"},
    {REGDB_E_WRITEREGDB, "Could not write key to registry"},
    {REGDB_E_KEYMISSING, "Could not find the key in the registry"},
    {CO_E_CLASSSTRING, "Invalid class string"},
    {CO_E_NOTINITIALIZED, "CoInitialize has not been called."},
    {CO_E_OBJNOTCONNECTED, "Object is not connected to server"},
    {CO_E_SERVER_STOPPING, "Object server is stopping when OLE service contacts it"},
    {CO_E_DLLNOTFOUND, "DLL for class not found"},
    {CO_E_ERRORINDLL, "Error in the DLL"},
    {RPC_E_CHANGED_MODE, "Cannot change thread mode after it is set."},
    {RPC_E_DISCONNECTED, "The object invoked has disconnected from its clients."},
    {RPC_E_WRONG_THREAD, "The application called an interface that was marshalled for a different thread."},
    {DISP_E_UNKNOWNINTERFACE, "Unknown interface."},
    {DISP_E_MEMBERNOTFOUND, "Member not found."},
    {DISP_E_PARAMNOTFOUND, "Parameter not found."},
    {DISP_E_TYPEMISMATCH, "Type mismatch."},
    {DISP_E_UNKNOWNNAME, "Unknown name."},
    {DISP_E_NONAMEDARGS, "No named arguments."},
    {DISP_E_BADVARTYPE, "Bad variable type."},
    {DISP_E_EXCEPTION, "Exception occurred."},
    {DISP_E_OVERFLOW, "Out of present range."},
    {DISP_E_BADINDEX, "Invalid index."},
    {DISP_E_UNKNOWNLCID, "Unknown language."},
    {DISP_E_ARRAYISLOCKED, "Memory is locked."},
    {DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
    {DISP_E_PARAMNOTOPTIONAL, "Parameter not optional."},
    {DISP_E_NOTACOLLECTION, "Does not support a collection."},
    {TYPE_E_ELEMENTNOTFOUND, "Element not found."},
    {TYPE_E_LIBNOTREGISTERED, "Library not registered."},
    // The platform's table has no text of its own for this self-registration
    // code (it shares the number with an unrelated event-system code), so the
    // operator gets one that says what failed.
    {SELFREG_E_CLASS, "Failed to register/unregister class"},
};

}  // namespace

// A linear scan of the short table; any code not in it still gets a message that shows its value.
std::string SystemMessage(HRESULT hr) {
  // Each hit builds a new std::string from the static text, so the caller owns its copy.
  for (const TMessage& m : kMessages)
    if (m.Code == hr) return m.Text;
  // The fallback needs 29 bytes: 20 for the prefix up to "0x", eight hex digits and the
  // terminating zero.
  char text[40];
  // The cast to unsigned makes %08X print a failure code's 32-bit pattern rather than a signed
  // value: hr = -2147024894 prints as 0x80070002, and a small positive code is padded, 2 printing
  // as 0x00000002.
  std::snprintf(text, sizeof text, "Unspecified error 0x%08X", static_cast<unsigned>(hr));
  // The local buffer is copied into the returned string before it goes out of scope.
  return text;
}

}  // namespace ss::com
