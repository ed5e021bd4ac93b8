/*
 * Checks SystemMessage, which turns an HRESULT into text, and OleCheck, which raises EOleSysError
 * for failing codes. Known codes must read with fixed platform wording, and every declared failure
 * code must have text of its own. Codes with no text fall back to a line naming the code in eight
 * upper-case hex digits.
 */
#include <gtest/gtest.h>

#include "platform/base/HResult.h"
#include "platform/base/Errors.h"

namespace ss::com {
namespace {

// Some expected texts end with a period and some do not, and each is matched exactly, so trailing
// punctuation counts.
TEST(SystemMessage, KnownCodesReadAsThePlatformWordsThem) {
  const struct {
    HRESULT Code;
    const char* Text;
  } cases[] = {
      {E_NOINTERFACE, "No such interface supported"},
      {REGDB_E_CLASSNOTREG, "Class not registered"},
      {CO_E_CLASSSTRING, "Invalid class string"},
      {E_UNEXPECTED, "Catastrophic failure"},
      {E_NOTIMPL, "Not implemented"},
      {E_FAIL, "Unspecified error"},
      {DISP_E_TYPEMISMATCH, "Type mismatch."},
      {DISP_E_UNKNOWNNAME, "Unknown name."},
      {DISP_E_EXCEPTION, "Exception occurred."},
      {DISP_E_MEMBERNOTFOUND, "Member not found."},
      {DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
      {DISP_E_OVERFLOW, "Out of present range."},
      {DISP_E_BADINDEX, "Invalid index."},
      {RPC_E_DISCONNECTED, "The object invoked has disconnected from its clients."},
      {E_INVALIDARG, "The parameter is incorrect."},
  };
  // The hex code goes only into the failure message, to name the case that failed.
  for (const auto& c : cases) EXPECT_EQ(SystemMessage(c.Code), c.Text) << std::hex << c.Code;
}

TEST(SystemMessage, EveryDeclaredFailureCodeHasItsOwnText) {
  const HRESULT codes[] = {E_UNEXPECTED, E_NOTIMPL, E_NOINTERFACE, E_POINTER, E_ABORT, E_FAIL, E_ACCESSDENIED,
                           E_HANDLE, E_OUTOFMEMORY, E_INVALIDARG, CLASS_E_NOAGGREGATION,
                           CLASS_E_CLASSNOTAVAILABLE, REGDB_E_CLASSNOTREG, REGDB_E_READREGDB,
                           REGDB_E_WRITEREGDB, REGDB_E_KEYMISSING, CO_E_CLASSSTRING, CO_E_NOTINITIALIZED,
                           CO_E_OBJNOTCONNECTED, CO_E_SERVER_STOPPING, CO_E_DLLNOTFOUND, CO_E_ERRORINDLL,
                           RPC_E_CHANGED_MODE, RPC_E_DISCONNECTED, RPC_E_WRONG_THREAD,
                           DISP_E_UNKNOWNINTERFACE, DISP_E_MEMBERNOTFOUND, DISP_E_PARAMNOTFOUND,
                           DISP_E_TYPEMISMATCH, DISP_E_UNKNOWNNAME, DISP_E_NONAMEDARGS, DISP_E_BADVARTYPE,
                           DISP_E_EXCEPTION, DISP_E_OVERFLOW, DISP_E_BADINDEX, DISP_E_UNKNOWNLCID,
                           DISP_E_ARRAYISLOCKED, DISP_E_BADPARAMCOUNT, DISP_E_PARAMNOTOPTIONAL,
                           DISP_E_NOTACOLLECTION, TYPE_E_ELEMENTNOTFOUND, TYPE_E_LIBNOTREGISTERED,
                           SELFREG_E_CLASS};
  for (HRESULT code : codes) {
    const std::string text = SystemMessage(code);
    // Finding the fallback prefix would mean the code got no text of its own; each text must also
    // be non-empty and have no trailing newline.
    EXPECT_EQ(text.find("Unspecified error 0x"), std::string::npos) << std::hex << code;
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
  }
}

TEST(SystemMessage, UnknownCodeNamesItsNumber) {
  // The fallback pads to eight digits, so 0x123 is written 0x00000123; the second call shows that
  // a code outside the failure range goes the same way.
  EXPECT_EQ(SystemMessage(MakeHResult(0x8004CAFE)), "Unspecified error 0x8004CAFE");
  EXPECT_EQ(SystemMessage(0x00000123), "Unspecified error 0x00000123");
}

TEST(SystemMessage, OleCheckRaisesWithTheText) {
  // S_FALSE is a success code, so OleCheck must not raise for it even though it is not S_OK.
  EXPECT_NO_THROW(OleCheck(S_FALSE));
  try {
    OleCheck(E_NOINTERFACE);
    // Reached only if OleCheck returned instead of throwing.
    FAIL() << "no exception";
  } catch (const EOleSysError& e) {
    // The exception carries the same SystemMessage text and keeps the code it was raised with.
    EXPECT_STREQ(e.what(), "No such interface supported");
    EXPECT_EQ(e.ErrorCode(), E_NOINTERFACE);
  }
}

}  // namespace
}  // namespace ss::com
