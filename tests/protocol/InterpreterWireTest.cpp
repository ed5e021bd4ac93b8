// The interpreter answering requests over a real loopback connection: the
// object table, invoke and name lookup with their reply layouts, error
// replies, and requests that must never reach an object.
#include <gtest/gtest.h>

#include "platform/base/Errors.h"
#include "support/InterpreterFixture.h"

namespace ss::protocol::test {
namespace {

using namespace com;

class InterpreterWireTest : public InterpreterFixture {
 protected:
  // Each test starts on a served connection where object 0 already exists.
  void SetUp() override { Serve(); }
};

// Request payload 0x2E = 46 bytes: five 8-byte integer values and one 6-byte BOOL. Reply payload
// 0x14 = 20 bytes: the 8-byte HRESULT plus a string of 4 + 4 + 4 bytes.
TEST_F(InterpreterWireTest, InvokeFrameMatchesByteForByte) {
  // Dispatch id 1 on object 0 as a method, no arguments, result wanted.
  const TBytes request = Hex(
      "02 DA 00 00 2E 00 00 00"
      "03 00 00 00 00 00 00 00  03 00 00 00 01 00 00 00  03 00 00 00 01 00 00 00"
      "0B 00 00 00 FF FF        03 00 00 00 00 00 00 00  03 00 00 00 00 00 00 00");
  EXPECT_EQ(ToHex(Request(request)), ToHex(Hex("02 DB 00 00 14 00 00 00"
                                               "03 00 00 00 00 00 00 00"
                                               "08 00 00 00 02 00 00 00 68 00 69 00")));
}

TEST_F(InterpreterWireTest, UnlistedActionIsAnsweredWithAnErrorReply) {
  // The message gives the action code 7 from the word 0xDA07.
  EXPECT_EQ(ErrorFor(Frame(0xDA07, {})), "Invalid action received: 7");
  EXPECT_EQ(Invoke(0, kGreeting).Result, S_OK) << "the connection goes on";
}

TEST_F(InterpreterWireTest, BlockWithTheReplyMarkerIsHandledByItsActionCode) {
  // A request sent with the reply marker is still run as an invoke, and the reply keeps the word
  // it came with.
  const TBytes reply = Request(Frame(0xDB02, InvokeValues(0, kGreeting, DISPATCH_METHOD, true, {})));
  EXPECT_EQ(ActionWordOf(reply), 0xDB02);
  const TValues values = ValuesOf(reply);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[1].ToU16String(), u"hi");
}

TEST_F(InterpreterWireTest, ReleaseOfAnUnknownIdIsSilentAndTheConnectionGoesOn) {
  // None of these ids was ever given out, so the releases must do nothing, including for negative
  // and maximal ids.
  for (LONG id : {-1, 7, 1000, 0x7FFFFFFF}) Release(id);
  // A 0xDA05 frame whose id slot holds text gets no reply either, and the connection still answers
  // afterwards.
  FClient->Send(Frame(0xDA05, {Text(u"not a number")}));
  EXPECT_TRUE(FClient->Silent());
  EXPECT_EQ(Invoke(0, kGreeting).Result, S_OK);
}

// Growth is in steps of 11: object 0 and ten children fill 11 slots, child 11 needs a twelfth slot
// and grows the table to 22, and child 22 needs a twenty-third and grows it to 33.
TEST_F(InterpreterWireTest, TwelveAdmissionsGrowTheTableFromElevenToTwentyTwoSlots) {
  // Object 0 is in; eleven children fill ids 1 to 11.
  for (LONG expected = 1; expected <= 10; ++expected) EXPECT_EQ(NewChild(), expected);
  EXPECT_EQ(FServer->Loop().TableSize(), 11);
  EXPECT_EQ(NewChild(), 11);
  EXPECT_EQ(FServer->Loop().TableSize(), 22);
  for (LONG expected = 12; expected <= 22; ++expected) EXPECT_EQ(NewChild(), expected);
  EXPECT_EQ(FServer->Loop().TableSize(), 33);
}

// The children get ids 1 to 5, and 6 objects are live.
TEST_F(InterpreterWireTest, ReleasedIdIsGivenOutAgain) {
  for (int i = 0; i < 5; ++i) NewChild();
  EXPECT_EQ(FCount->Live, 6);
  Release(3);
  EXPECT_EQ(Invoke(0, kLiveCount).Rest.at(0).ToInt(), 5) << "the release freed object 3";
  // The lowest free id, 3, is reused before the table's end is used.
  EXPECT_EQ(NewChild(), 3);
  EXPECT_EQ(NewChild(), 6);
}

// The freed top slot is filled again by the next child, so the table does not grow past 11.
TEST_F(InterpreterWireTest, ReleasingTheHighestIdFreesItsSlot) {
  for (int i = 0; i < 10; ++i) NewChild();  // ids 0 to 10: the table is full
  Release(10);
  EXPECT_EQ(ErrorFor(Frame(0xDA02, InvokeValues(10, kGreeting, DISPATCH_METHOD, true, {}))),
            "Invalid object id: 10");
  EXPECT_EQ(NewChild(), 10);
  EXPECT_EQ(FServer->Loop().TableSize(), 11);
}

TEST_F(InterpreterWireTest, RequestsForIdsNamingNoObjectGetAnErrorReply) {
  // -1 is negative, 1 was never given out, 11 lies just past the first table size, and 5000 lies
  // far outside it. Both invoke and name lookup check the id first.
  for (LONG id : {-1, 1, 11, 5000}) {
    EXPECT_EQ(ErrorFor(Frame(0xDA02, InvokeValues(id, kGreeting, DISPATCH_METHOD, true, {}))),
              "Invalid object id: " + std::to_string(id));
    EXPECT_EQ(ErrorFor(Frame(0xDA03, {I4(id), Text(u"Echo")})), "Invalid object id: " + std::to_string(id));
  }
}

TEST_F(InterpreterWireTest, LookupNameAnswersTheDispatchIdOrTheFailure) {
  // Payload 0x10 = 16 bytes: HRESULT 0 and dispatch id 2. The upper-case name still matches.
  EXPECT_EQ(ToHex(Request(Frame(0xDA03, {I4(0), Text(u"ECHO")}))),
            ToHex(Hex("03 DB 00 00 10 00 00 00 03 00 00 00 00 00 00 00 03 00 00 00 02 00 00 00")));
  const TValues missing = Call(0xDA03, {I4(0), Text(u"NoSuchMethod")}, 0xDB03);
  ASSERT_EQ(missing.size(), 1u) << "no dispatch id after a failure";
  EXPECT_EQ(missing[0].ToInt(), DISP_E_UNKNOWNNAME);
}

// Invoke passes its list in record order, so {2, 1} means b = 2 and a = 1, and the result is 1 *
// 10 + 2 = 12.
TEST_F(InterpreterWireTest, ArgumentsTravelLastFirst) {
  // Add(a, b) = a * 10 + b: the parameter record holds b first.
  EXPECT_EQ(Invoke(0, kAdd, {I4(2), I4(1)}).Rest.at(0).ToInt(), 12);
}

TEST_F(InterpreterWireTest, EveryValueKindGoesThereAndBack) {
  struct TCase {
    const char* Name;
    TBytes Value;
  };
  const TCase cases[] = {
      {"empty", Hex("00 00 00 00")},
      {"null", Hex("01 00 00 00")},
      {"I2", Hex("02 00 00 00 FE FF")},
      {"I4", Hex("03 00 00 00 78 56 34 12")},
      {"R4", Hex("04 00 00 00 00 00 C0 3F")},
      {"R8", Hex("05 00 00 00 00 00 00 00 00 00 F8 3F")},
      {"CY", Hex("06 00 00 00 10 27 00 00 00 00 00 00")},
      {"DATE", Hex("07 00 00 00 00 00 00 00 80 C0 E2 40")},
      {"BSTR", Hex("08 00 00 00 03 00 00 00 4B 6D 2D 4E 61 00")},
      {"ERROR", Hex("0A 00 00 00 05 40 00 80")},
      {"BOOL", Hex("0B 00 00 00 FF FF")},
      {"I1", Hex("10 00 00 00 80")},
      {"UI1", Hex("11 00 00 00 FF")},
      {"UI2", Hex("12 00 00 00 FF FF")},
      {"UI4", Hex("13 00 00 00 FF FF FF FF")},
      {"byte array", Hex("11 20 00 00 01 00 00 00 00 00 00 00 02 00 00 00 03 00 00 00 01 02 03")},
      {"string array", Hex("08 20 00 00 01 00 00 00 00 00 00 00 01 00 00 00"
                           "08 00 00 00 01 00 00 00 61 00 08 00 00 00 00 00 00 00")},
      {"variant array", Hex("0C 20 00 00 01 00 00 00 05 00 00 00 06 00 00 00"
                            "03 00 00 00 07 00 00 00 01 00 00 00")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes request = InvokeFrame(0, kEcho, true, 1, c.Value);
    const TBytes reply = Request(request);
    // The echo reply is the HRESULT followed by the value's own bytes unchanged. The length fits
    // in one byte because every case is under 248 bytes.
    EXPECT_EQ(ToHex(reply), ToHex(Hex("02 DB 00 00") + TBytes{static_cast<std::uint8_t>(8 + c.Value.size()), 0, 0, 0} +
                                  Hex("03 00 00 00 00 00 00 00") + c.Value));
  }
}

TEST_F(InterpreterWireTest, ByReferenceValuesComeBackChangedBeforeTheResult) {
  struct TCase {
    const char* Name;
    TBytes Argument;
    TBytes Returned;
  };
  const TCase cases[] = {
      {"variant holding 7", Hex("00 40 00 00 03 00 00 00 07 00 00 00"), Hex("00 40 00 00 03 00 00 00 0E 00 00 00")},
      {"integer 7", Hex("03 40 00 00 07 00 00 00"), Hex("03 40 00 00 0E 00 00 00")},
      {"string ab", Hex("08 40 00 00 02 00 00 00 61 00 62 00"),
       Hex("08 40 00 00 04 00 00 00 61 00 62 00 61 00 62 00")},
      {"variant holding a string", Hex("00 40 00 00 08 00 00 00 01 00 00 00 7A 00"),
       Hex("00 40 00 00 08 00 00 00 02 00 00 00 7A 00 7A 00")},
      // Empty and Null have no storage: they reach the object as variants.
      {"variant holding empty", Hex("00 40 00 00 00 00 00 00"), Hex("00 40 00 00 03 00 00 00 01 00 00 00")},
      {"null", Hex("01 40 00 00"), Hex("00 40 00 00 03 00 00 00 01 00 00 00")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes reply = Request(InvokeFrame(0, kDouble, true, 1, c.Argument));
    // HRESULT, the by-reference value, then the (Empty) result.
    EXPECT_EQ(ToHex(reply), ToHex(Hex("02 DB 00 00") +
                                  TBytes{static_cast<std::uint8_t>(8 + c.Returned.size() + 4), 0, 0, 0} +
                                  Hex("03 00 00 00 00 00 00 00") + c.Returned + Hex("00 00 00 00")));
  }
}

TEST_F(InterpreterWireTest, FailingMethodAnswersTheExceptionRecord) {
  TInvokeReply reply = Invoke(0, kFail);
  EXPECT_EQ(reply.Result, DISP_E_EXCEPTION);
  EXPECT_EQ(reply.Scode, kFailScode);
  EXPECT_EQ(reply.Description, kFailDescription);
  // Rest holds what follows the exception record; here it is only the result.
  ASSERT_EQ(reply.Rest.size(), 1u);
  EXPECT_TRUE(reply.Rest[0].IsEmpty()) << "the result comes last";
}

TEST_F(InterpreterWireTest, FailingMethodStillSendsByReferenceValuesAfterTheRecord) {
  // The result is not wanted, and the by-reference variant holding 7 comes back unchanged after
  // the record.
  const TValues values =
      ValuesOf(Request(InvokeFrame(0, kFail, false, 1, Hex("00 40 00 00 03 00 00 00 07 00 00 00"))));
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0].ToInt(), DISP_E_EXCEPTION);
  EXPECT_EQ(values[1].ToInt(), kFailScode);
  EXPECT_EQ(values[2].ToU16String(), kFailDescription);
  EXPECT_EQ(values[3].ToInt(), 7) << "the by-reference value follows the record; no result was wanted";
}

TEST_F(InterpreterWireTest, ParameterRecordShowsHowEachArgumentArrived) {
  // Three arguments, one of them named (-5): a by-reference variant, a
  // by-reference integer and a plain integer, in parameter record order.
  const TBytes frame = InvokeFrame(0, kDescribe, true, 3,
                                   Hex("00 40 00 00 03 00 00 00 03 00 00 00  03 40 00 00 02 00 00 00"
                                       "03 00 00 00 01 00 00 00"),
                                   {-5});
  const TValues reply = ValuesOf(Request(frame));
  // The reply holds the HRESULT, the two by-reference values, and then the description as the
  // result.
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(reply[3].ToUtf8(), "400C 4003 0003 | -5");
}

TEST_F(InterpreterWireTest, CountsTheObjectMustNeverSeeAreRefusedBeforeTheCall) {
  struct TCase {
    LONG Arguments;
    LONG Named;
    const char* Message;
    // Empties actually puts the declared 65536 arguments into the payload, so the refusal comes
    // from the limit and not from running short of bytes.
    std::size_t Empties = 0;  // Empty values sent after the counts
  };
  const TCase cases[] = {
      {-1, 0, "Invalid argument count: -1"},
      {65536, 0, "Invalid argument count: 65536 (a call carries at most 65535 arguments)", 65536},
      {0, -2, "Invalid named argument count: -2"},
      {1, 2, "Invalid named argument count: 2 for 1 arguments"},
      {0x7FFFFFFF, 0, "Invalid data packet: a value runs past the end of the payload"},
      {1000, 1000, "Invalid data packet: a value runs past the end of the payload"},
  };
  // Counted before the refusals, so any object made by kNewChild would show in Created.
  ASSERT_EQ(Invoke(0, kGreeting).Result, S_OK);  // object 0 is in
  const int before = FCount->Created;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    // The six leading values are: object id, dispatch id, flags, result wanted, argument count and
    // named count.
    TValues values{I4(0), I4(kNewChild), I4(DISPATCH_METHOD), Bool(true), I4(c.Arguments), I4(c.Named)};
    values.resize(values.size() + c.Empties);
    EXPECT_EQ(ErrorFor(Frame(0xDA02, values)), c.Message);
  }
  EXPECT_EQ(FCount->Created, before) << "no request reached the object";
  // Every refused request made nothing, so the first child still gets id 1.
  EXPECT_EQ(NewChild(), 1) << "the connection goes on";
}

TEST_F(InterpreterWireTest, ValueThatDoesNotConvertFailsTheRequest) {
  // The first value must be an integer object id, and text does not convert to one. An empty
  // lookup has no value to read at all.
  EXPECT_EQ(ErrorFor(Frame(0xDA02, {Text(u"zero")})), "Could not convert variant of type (OleStr) into type (Integer)");
  EXPECT_EQ(ErrorFor(Frame(0xDA03, {})), "Invalid data packet: a value runs past the end of the payload");
}

TEST_F(InterpreterWireTest, ObjectReferenceFromTheClientIsAccepted) {
  // Echoed back, the proxy for client object 4 is one of the server's own
  // objects: it goes back under the server's next id, 1.
  EXPECT_EQ(ToHex(Request(InvokeFrame(0, kEcho, true, 1, Hex("09 00 00 00 04 00 00 00")))),
            "02 DB 00 00 10 00 00 00 03 00 00 00 00 00 00 00 09 00 00 00 01 00 00 00");
}

TEST_F(InterpreterWireTest, ErrorBlockFromThePeerEndsTheConnectionUnanswered) {
  // 0xDA01 carries the peer's error text: the server sends nothing back, closes, and keeps that
  // text as the end reason.
  FClient->Send(Frame(0xDA01, {Text(u"客户端出错")}));
  EXPECT_TRUE(FClient->Closed());
  ASSERT_TRUE(FServer->WaitEnded());
  EXPECT_EQ(FServer->Loop().EndReason(), "客户端出错");
}

TEST_F(InterpreterWireTest, ObjectsStillHeldGoWithTheConnection) {
  NewChild();
  NewChild();
  // Two children plus object 0 are live; all three go when the connection ends.
  EXPECT_EQ(FCount->Live, 3);
  FClient->Close();
  ASSERT_TRUE(FServer->WaitEnded());
  EXPECT_EQ(FCount->Live, 0);
}

}  // namespace
}  // namespace ss::protocol::test
