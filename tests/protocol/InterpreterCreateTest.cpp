// Creating objects by ProgID and class id, the registered-only test, no
// object for a peer that has gone, the two server lists, and an object
// answered from type information, all over a real loopback connection with
// the test classes of TestClasses.h.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/base/Errors.h"
#include "platform/text/Text.h"
#include "protocol/AppServerName.h"
#include "support/InterpreterFixture.h"

namespace ss::protocol::test {
namespace {

using namespace com;

// Gives the ASCII braced form that the expected error texts and the registry key names use;
// BracedWide gives the UTF-16 form that Create sends as a name.
std::string Braced(const CLSID& classId) { return GuidToString(classId); }
std::u16string BracedWide(const CLSID& classId) { return GuidToU16String(classId); }

// In these tests Create yields the new object's id, counting from 0, or -1, with FLastError then
// holding the server's error text.
class InterpreterCreateTest : public InterpreterFixture {};

TEST_F(InterpreterCreateTest, CreateFrameMatchesByteForByte) {
  ServeClasses();
  // Header 0xDA04 with a 0x38 = 56 byte payload: a type-8 string value of 0x18 = 24 UTF-16 code
  // units, so 4 + 4 + 48 = 56.
  const TBytes request = Hex("04 DA 00 00 38 00 00 00 08 00 00 00 18 00 00 00") +
                         Hex("70 00 42 00 72 00 65 00 6C 00 53 00 72 00 76 00 72 00 2E 00 6F 00 70 00"
                             "65 00 72 00 61 00 74 00 69 00 6F 00 6E 00 4C 00 61 00 79 00 65 00 72 00");
  // Reply 0xDB04 with 8 payload bytes: one type-9 object reference carrying id 0, the first slot
  // of the table.
  EXPECT_EQ(ToHex(Request(request)), "04 DB 00 00 08 00 00 00 09 00 00 00 00 00 00 00");
  // The new object answers the documented invoke: dispatch id 1, a two-character string.
  EXPECT_EQ(ToHex(Request(Hex("02 DA 00 00 2E 00 00 00"
                              "03 00 00 00 00 00 00 00 03 00 00 00 01 00 00 00 03 00 00 00 01 00 00 00"
                              "0B 00 00 00 FF FF 03 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00"))),
            "02 DB 00 00 14 00 00 00 03 00 00 00 00 00 00 00 08 00 00 00 02 00 00 00 68 00 69 00");
}

TEST_F(InterpreterCreateTest, BracedClassIdCreatesWithoutAProgID) {
  ServeClasses();
  // A bare braced class id is taken as the class itself, and the first object gets id 0.
  EXPECT_EQ(Create(BracedWide(CLSID_TestServer)), 0);
  // Lower-case hex digits are a class id all the same.
  EXPECT_EQ(Create(text::Utf8ToUtf16("{6e1c2a10-51b3-4c8e-9d21-3a7f00102001}")), 1);
  // Both objects are still held, so neither the braced form nor the lower-case form made and
  // dropped an extra one.
  EXPECT_EQ(FCount->Live, 2);
}

TEST_F(InterpreterCreateTest, RegisteredOnlyRefusesClassesNotMarkedForSocketAccess) {
  // The argument names the registry value that marks a class for socket access; the next test sets
  // it to "1" under the class's CLSID key.
  ServeClasses("Sockets");
  EXPECT_EQ(Create(u"SocketServer.Unmarked"), -1);
  // The message carries the class id, not the ProgID, so the name is resolved before the class is
  // refused.
  EXPECT_EQ(FLastError, "Object not available: " + Braced(CLSID_TestUnmarked));
  EXPECT_EQ(Create(u"SocketServer.Refused"), -1);
  EXPECT_EQ(FLastError, "Object not available: " + Braced(CLSID_TestRefused));
  EXPECT_EQ(Create(BracedWide(CLSID_TestUnmarked)), -1);
  // Refusal comes before the class object is asked for an instance.
  EXPECT_EQ(FCount->Created, 0) << "nothing was created for a refused class";
  // Refused creates use up no id, so the first accepted object is still 0.
  EXPECT_EQ(Create(kAppServerProgIdW), 0);
  EXPECT_EQ(Create(u"SocketServer.Typed"), 1);
}

// The registration test and the ProgID are read again after any change of
// the classes root, here or by another process (registration kept between
// creations must not outlive it).
TEST_F(InterpreterCreateTest, RegisteredOnlyFollowsChangesOfTheRegistration) {
  ServeClasses("Sockets");
  EXPECT_EQ(Create(u"SocketServer.Unmarked"), -1);
  // The edit is made as if by another process, so the server can only see it by reading the
  // registration again.
  FSysRoot.EditHiveAsAnotherProcess("HKEY_CLASSES_ROOT", [&](registry::TKeyNode& root) {
    // REG_SZ data is stored with its terminating NUL.
    root.AddSubKey("CLSID").AddSubKey(Braced(CLSID_TestUnmarked)).SetValue("Sockets", registry::REG_SZ,
                                                                           std::string("1") + '\0');
  });
  EXPECT_EQ(Create(u"SocketServer.Unmarked"), 0) << "marked by another process";
  FSysRoot.EditHiveAsAnotherProcess("HKEY_CLASSES_ROOT", [&](registry::TKeyNode& root) {
    root.AddSubKey("CLSID").AddSubKey(Braced(CLSID_TestUnmarked)).RemoveValue("Sockets");
  });
  // Once the marker is gone, the class is refused again.
  EXPECT_EQ(Create(u"SocketServer.Unmarked"), -1);
  EXPECT_EQ(FLastError, "Object not available: " + Braced(CLSID_TestUnmarked));
  // The ProgID pointed at another class.
  FSysRoot.EditHiveAsAnotherProcess("HKEY_CLASSES_ROOT", [&](registry::TKeyNode& root) {
    // The ProgID's default Clsid value now names the test server class, which is marked, so the
    // same name creates; the next free id is 1.
    root.AddSubKey("SocketServer.Unmarked").AddSubKey("Clsid").SetValue("", registry::REG_SZ,
                                                                        Braced(CLSID_TestServer) + '\0');
  });
  EXPECT_EQ(Create(u"SocketServer.Unmarked"), 1);
}

TEST_F(InterpreterCreateTest, NoObjectIsCreatedForAPeerThatHasGone) {
  // Registers the classes by hand, because this test needs its own start and end hooks rather than
  // ServeClasses.
  RegisterTestClasses(FSysRoot);
  // Starts as gone; it is shared and atomic because the test changes it while the serving side
  // reads it through the installed test.
  auto gone = std::make_shared<std::atomic<bool>>(true);
  // The class objects live exactly as long as the serving session: made in OnStart and dropped in
  // OnEnd.
  auto classObjects = std::make_shared<std::unique_ptr<TTestClassObjects>>();
  TServeOptions options;
  options.OnStart = [classObjects, count = FCount, gone](TDataBlockInterpreter& interpreter) {
    *classObjects = std::make_unique<TTestClassObjects>(count);
    interpreter.SetPeerGoneTest([gone] { return gone->load(); });
  };
  options.OnEnd = [classObjects] { classObjects->reset(); };
  Serve(std::move(options));
  EXPECT_EQ(Create(u"SocketServer.Typed"), -1);
  // The refused create made nothing and used no id, so the next one still gets 0.
  EXPECT_EQ(FLastError, kPeerGoneBeforeCreate);
  EXPECT_EQ(FCount->Created, 0);
  gone->store(false);  // asked at every create request
  EXPECT_EQ(Create(u"SocketServer.Typed"), 0);
}

TEST_F(InterpreterCreateTest, WithoutRegisteredOnlyAnyClassMayBeCreated) {
  // Without a marker value, neither the unmarked class nor the refused class is checked, and they
  // get ids 0 and 1.
  ServeClasses();
  EXPECT_EQ(Create(u"SocketServer.Unmarked"), 0);
  EXPECT_EQ(Create(u"SocketServer.Refused"), 1);
}

TEST_F(InterpreterCreateTest, NamesThatNameNoClassGetThePlatformsMessage) {
  ServeClasses();
  struct TCase {
    std::u16string Name;
    HRESULT Expected;
  };
  // An unknown ProgID, an empty name and malformed braces fail as bad class strings; a well-formed
  // class id with no registration fails as not registered. FLastError is then the platform's
  // message for that code.
  const TCase cases[] = {
      {u"No.Such.Class", CO_E_CLASSSTRING},
      {u"", CO_E_CLASSSTRING},
      {u"{not a class id}", CO_E_CLASSSTRING},
      {u"{00000000-0000-0000-0000-0000000000AB}", REGDB_E_CLASSNOTREG},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(text::Utf16ToUtf8(c.Name));
    EXPECT_EQ(Create(c.Name), -1);
    EXPECT_EQ(FLastError, SystemMessage(c.Expected));
  }
  // No failed create used an id, so this one gets 0.
  EXPECT_EQ(Create(kAppServerProgIdW), 0) << "the connection goes on";
}

TEST_F(InterpreterCreateTest, TypedObjectCoercesArgumentsAndWritesBackInOutOnes) {
  ServeClasses();
  ASSERT_EQ(Create(u"SocketServer.Typed"), 0);
  // Repeat(text, times): "3" converts to the long parameter.
  TInvokeReply repeated = Invoke(0, kTypedRepeat, {Text(u"3"), Text(u"ab")});
  ASSERT_EQ(repeated.Result, S_OK);
  EXPECT_EQ(repeated.Rest.at(0).ToU16String(), u"ababab");
  // Scale([in, out] value, factor) with a by-reference integer.
  const TValues scaled =
      ValuesOf(Request(InvokeFrame(0, kTypedScale, false, 2, Hex("03 00 00 00 05 00 00 00 03 40 00 00 07 00 00 00"))));
  ASSERT_EQ(scaled.size(), 2u);
  EXPECT_EQ(scaled[0].ToInt(), S_OK);
  EXPECT_EQ(scaled[1].ToInt(), 35);
  // A by-reference Smallint whose new value no longer fits it: the object
  // hands the value to the argument record itself, and the reply still
  // carries one value per by-reference argument before the result.
  const TValues widened =
      ValuesOf(Request(InvokeFrame(0, kTypedScale, true, 2, Hex("03 00 00 00 10 27 00 00 02 40 00 00 07 00"))));
  ASSERT_EQ(widened.size(), 3u);
  EXPECT_EQ(widened[0].ToInt(), S_OK);
  EXPECT_EQ(widened[1].ToInt(), 70000);
  EXPECT_TRUE(widened[2].IsEmpty());
}

TEST_F(InterpreterCreateTest, ErrorInformationOfAFailingMethodBecomesTheExceptionRecord) {
  ServeClasses();
  ASSERT_EQ(Create(u"SocketServer.Typed"), 0);
  TInvokeReply reply = Invoke(0, kTypedFail);
  EXPECT_EQ(reply.Result, DISP_E_EXCEPTION);
  // Cast to unsigned so the expected code can be written in hex.
  EXPECT_EQ(static_cast<std::uint32_t>(reply.Scode), 0x80041235u);
  EXPECT_EQ(text::Utf16ToUtf8(reply.Description), kTypedFailMessage);
}

TEST_F(InterpreterCreateTest, LookupNameOnACreatedObject) {
  ServeClasses();
  ASSERT_EQ(Create(u"SocketServer.Typed"), 0);
  // Asks object 0 for a lower-case name and expects reply action 0xDB03; the match does not depend
  // on case.
  const TValues values = Call(0xDA03, {I4(0), Text(u"scale")}, 0xDB03);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1].ToInt(), kTypedScale);
}

// The ProgIDs a list reply holds (empty for Null).
std::vector<std::string> NamesOf(const TValues& values) {
  std::vector<std::string> names;
  if (values.size() != 1 || values[0].IsNull()) return names;
  EXPECT_EQ(values[0].vt, VT_ARRAY | VT_BSTR);
  SAFEARRAY* array = values[0].parray;
  LONG low = 0;
  // Starting at high = -1, below low, leaves the loop empty if the bound cannot be read.
  LONG high = -1;
  SafeArrayGetLBound(array, 1, &low);
  SafeArrayGetUBound(array, 1, &high);
  EXPECT_EQ(low, 0);
  for (LONG i = low; i <= high; ++i) {
    BSTR name = nullptr;
    // The element comes back as a copy of the string, which is freed after conversion.
    SafeArrayGetElement(array, &i, &name);
    // A null string element is read as empty, and SysStringLen gives 0 for it.
    names.push_back(text::Utf16ToUtf8(std::u16string_view(name ? name : u"", SysStringLen(name))));
    SysFreeString(name);
  }
  return names;
}

using TNames = std::vector<std::string>;

TEST_F(InterpreterCreateTest, ServerListsWithNothingRegisteredAreNull) {
  Serve();
  // Both list requests answer with a single Null value (type 1): a 4-byte payload.
  EXPECT_EQ(ToHex(Request(Frame(0xDA10, {}))), "10 DB 00 00 04 00 00 00 01 00 00 00");
  EXPECT_EQ(ToHex(Request(Frame(0xDA12, {}))), "12 DB 00 00 04 00 00 00 01 00 00 00");
}

TEST_F(InterpreterCreateTest, AppServerListIsTheCategoryFilteredByTheCheckValue) {
  ServeClasses();
  EXPECT_EQ(NamesOf(Call(0xDA12, {}, 0xDB12)), (TNames{kTestServerProgId, "SocketServer.Refused"}));
}

TEST_F(InterpreterCreateTest, AppServerListUnderRegisteredOnlyKeepsMarkedClasses) {
  ServeClasses("Sockets");
  // The refused class is in the category, but it lacks the marker, so only the marked server
  // remains.
  EXPECT_EQ(NamesOf(Call(0xDA12, {}, 0xDB12)), (TNames{kTestServerProgId}));
}

TEST_F(InterpreterCreateTest, ServerListScansRegistrationsAndSkipsControls) {
  ServeClasses();
  // Only the test server's ProgID appears in the list; no other registered class is listed.
  EXPECT_EQ(NamesOf(Call(0xDA10, {}, 0xDB10)), (TNames{kTestServerProgId}));
}

TEST_F(InterpreterCreateTest, ServerListUnderRegisteredOnlyReadsTheClassValue) {
  ServeClasses("Sockets");
  EXPECT_EQ(NamesOf(Call(0xDA10, {}, 0xDB10)), (TNames{kTestServerProgId}));
}

TEST_F(InterpreterCreateTest, ObjectsCreatedGoWhenReleasedOrWithTheConnection) {
  ServeClasses();
  ASSERT_EQ(Create(kAppServerProgIdW), 0);
  ASSERT_EQ(Create(kAppServerProgIdW), 1);
  // Releasing object 0 leaves one live object, as object 1 reports. Closing the connection then
  // ends the last one.
  Release(0);
  EXPECT_EQ(Invoke(1, kLiveCount).Rest.at(0).ToInt(), 1);
  FClient->Close();
  ASSERT_TRUE(FServer->WaitEnded());
  EXPECT_EQ(FCount->Live, 0);
}

}  // namespace
}  // namespace ss::protocol::test
