// Per-thread error information and the method boundary that fills it.
#include <gtest/gtest.h>

#include <thread>

#include "platform/comrt/ErrorInfo.h"
#include "platform/base/Errors.h"

namespace ss::com {
namespace {

// The record is set on the test's thread, so the second thread must find none. Taking it here
// succeeds once, and a second take fails, which shows that taking clears the thread's record.
TEST(ErrorInfoTest, ARecordStaysOnItsThreadAndIsTakenOnce) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(CreateErrorInfo(&create), S_OK);
  std::u16string source = u"Some.Source";
  std::u16string description = u"went wrong";
  create->SetSource(source.data());
  create->SetDescription(description.data());
  create->SetHelpContext(12);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  create->Release();
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  info->Release();

  std::thread other([] {
    // Seeded with a non-null value, so the next check proves that GetErrorInfo writes nullptr when
    // it answers S_FALSE.
    IErrorInfo* none = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
    EXPECT_EQ(none, nullptr);
  });
  other.join();

  TErrorRecord record;
  ASSERT_TRUE(TakeErrorRecord(record));
  EXPECT_EQ(record.Source, u"Some.Source");
  EXPECT_EQ(record.Description, u"went wrong");
  EXPECT_EQ(record.HelpContext, 12u);
  EXPECT_FALSE(TakeErrorRecord(record));
}

// EOleSysError and EOleException keep their own codes. A plain EError, or anything that is not an
// EError, gives E_UNEXPECTED. Each case leaves a record carrying the iid and source passed in,
// taken before the next case.
TEST(ErrorInfoTest, TheMethodBoundaryKeepsTheErrorsCodeOrAnswersUnexpected) {
  const GUID iid{0x11, 0x22, 0x33, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(HandleSafeCallException(EOleSysError("denied", E_ACCESSDENIED), iid, u"Src"), E_ACCESSDENIED);
  TErrorRecord record;
  ASSERT_TRUE(TakeErrorRecord(record));
  EXPECT_EQ(record.Description, u"denied");
  EXPECT_EQ(record.Iid, iid);
  EXPECT_EQ(record.Source, u"Src");

  EXPECT_EQ(HandleSafeCallException(EOleException("with help", E_FAIL, "s", "", 42), iid, u"Src"), E_FAIL);
  ASSERT_TRUE(TakeErrorRecord(record));
  EXPECT_EQ(record.HelpContext, 42u);

  EXPECT_EQ(HandleSafeCallException(EError("文字"), iid, u"Src"), E_UNEXPECTED);
  ASSERT_TRUE(TakeErrorRecord(record));
  EXPECT_EQ(record.Description, u"文字");

  // A thrown int carries no message, so the record falls back to a fixed description.
  EXPECT_EQ(HandleSafeCallException(std::make_exception_ptr(42), iid, u"Src"), E_UNEXPECTED);
  ASSERT_TRUE(TakeErrorRecord(record));
  EXPECT_EQ(record.Description, u"Exception of unknown type");
}

}  // namespace
}  // namespace ss::com
