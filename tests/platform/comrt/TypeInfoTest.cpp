// Dispatch from type information: name lookup, argument order and coercion,
// by-reference and retval parameters, named and optional arguments, and every
// failure code of Invoke.
#include <gtest/gtest.h>

#include "ComTestSupport.h"
#include "platform/comrt/ErrorInfo.h"
#include "platform/text/Text.h"

namespace ss::com {
namespace {

using namespace testing;

// Each test gets a new TTestObject, so property changes don't carry over between tests.
class TypeInfoTest : public ::testing::Test {
 protected:
  TComPtr<TTestObject> FObject = MakeComObject<TTestObject>();
  IDispatch* Object() { return FObject.Get(); }

  // names is taken by value so the raw pointers stay valid during the call. ids is first filled
  // with 12345 so a test can see which entries GetIDsOfNames wrote.
  HRESULT Lookup(std::vector<std::u16string> names, std::vector<DISPID>& ids) {
    std::vector<LPOLESTR> raw;
    for (auto& n : names) raw.push_back(n.data());
    ids.assign(names.size(), 12345);
    return Object()->GetIDsOfNames(IID_NULL, raw.data(), static_cast<UINT>(raw.size()), 0, ids.data());
  }
};

TEST_F(TypeInfoTest, NamesAreFoundWithoutRegardToCase) {
  std::vector<DISPID> ids;
  EXPECT_EQ(Lookup({u"ADD"}, ids), S_OK);
  EXPECT_EQ(ids[0], kAdd);
  // The first name is the member and the rest are its parameters. "B" gives 1 and "a" gives 0, so
  // parameters match in any order and any case.
  EXPECT_EQ(Lookup({u"concat", u"B", u"a"}, ids), S_OK);
  EXPECT_EQ(ids, (std::vector<DISPID>{kConcat, 1, 0}));
  EXPECT_EQ(Lookup({u"name"}, ids), S_OK);
  EXPECT_EQ(ids[0], kName);
}

TEST_F(TypeInfoTest, UnknownNamesAnswerUnknownName) {
  std::vector<DISPID> ids;
  EXPECT_EQ(Lookup({u"Subtract"}, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  // The unknown "c" gets DISPID_UNKNOWN while the names before it are still resolved.
  EXPECT_EQ(Lookup({u"Add", u"a", u"c"}, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids, (std::vector<DISPID>{kAdd, 0, DISPID_UNKNOWN}));
  std::u16string name = u"Add";
  LPOLESTR raw[] = {name.data()};
  DISPID id;
  const GUID other{1, 2, 3, {4}};
  // A riid other than IID_NULL is refused before any name is looked up.
  EXPECT_EQ(Object()->GetIDsOfNames(other, raw, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(TypeInfoTest, ArgumentsArePositionalLastFirstAndCoercedToTheirTypes) {
  auto r = Call(Object(), kConcat, {Str(u"left-"), Str(u"right")});
  ASSERT_EQ(r.Hr, S_OK);
  EXPECT_EQ(r.Value.ToU16String(), u"left-right");
  // The parameters are VT_I4: "40" converts to 40 and 2.0 converts to 2, so the retval is the
  // VT_I4 42.
  auto sum = Call(Object(), kAdd, {Str(u"40"), TVariant(2.0)});
  ASSERT_EQ(sum.Hr, S_OK);
  EXPECT_EQ(sum.Value.vt, VT_I4);
  EXPECT_EQ(sum.Value.lVal, 42);
  // Int(1) reads as "1" and true as "-1"; concatenated they give "1-1".
  auto joined = Call(Object(), kConcat, {Int(1), TVariant(true)});
  ASSERT_EQ(joined.Hr, S_OK);
  EXPECT_EQ(joined.Value.ToU16String(), u"1-1");  // a boolean reads as -1 without VARIANT_ALPHABOOL
}

TEST_F(TypeInfoTest, ByReferenceArgumentsAreWrittenBack) {
  LONG a = 5, b = 9;
  VARIANT refA{}, refB{};
  refA.vt = VT_BYREF | VT_I4;
  refA.plVal = &a;
  refB.vt = VT_BYREF | VT_I4;
  refB.plVal = &b;
  // Each VT_BYREF|VT_I4 points at a caller LONG, and the swap writes straight into a and b.
  ASSERT_EQ(Call(Object(), kSwap, {refA, refB}).Hr, S_OK);
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, 5);

  // Through a by-reference variant: converted in, the new value stored back.
  TVariant heldA(Str(u"3"));
  // heldA starts as the text "3" and is converted to VT_I4 on the way in. After the swap it holds
  // the VT_I4 value 4: the held variant takes the parameter's type.
  TVariant heldB(Int(4));
  VARIANT viaA{}, viaB{};
  viaA.vt = VT_BYREF | VT_VARIANT;
  viaA.pvarVal = &heldA;
  viaB.vt = VT_BYREF | VT_VARIANT;
  viaB.pvarVal = &heldB;
  ASSERT_EQ(Call(Object(), kSwap, {viaA, viaB}).Hr, S_OK);
  EXPECT_EQ(heldA.vt, VT_I4);
  EXPECT_EQ(heldA.lVal, 4);
  EXPECT_EQ(heldB.lVal, 3);
}

TEST_F(TypeInfoTest, AVariantParameterWritesBackIntoAnotherByReferenceType) {
  // A method that stores a text into its [in, out] VARIANT.
  static std::u16string stored;
  // Store replaces its [in, out] VARIANT with a BSTR copy of stored, whatever the caller passed.
  TMemberInfo store{u"Store", 1, TMemberKind::Method, {InOut(u"value", VT_VARIANT)}, [](void*, VARIANT* args) -> HRESULT {
    VariantClear(args[0].pvarVal);
    args[0].pvarVal->vt = VT_BSTR;
    args[0].pvarVal->bstrVal = SysAllocStringLen(stored.data(), static_cast<UINT>(stored.size()));
    return S_OK;
  }};
  auto info = TTypeInfoBuilder<IDispatch>(u"IStore", IID_IDispatch).Member(store).Build();
  LONG number = 5;
  VARIANT arg{};
  arg.vt = VT_BYREF | VT_I4;
  arg.plVal = &number;
  // Fields in order: rgvarg, rgdispidNamedArgs, cArgs, cNamedArgs. One positional argument, no
  // named ones.
  DISPPARAMS params{&arg, nullptr, 1, 0};

  stored = u"12";  // fits the caller's integer
  ASSERT_EQ(info->Invoke(nullptr, 1, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  // "12" converts into the caller's VT_I4, so the LONG becomes 12 and the argument keeps its
  // by-reference type.
  EXPECT_EQ(number, 12);
  EXPECT_EQ(arg.vt, VT_BYREF | VT_I4);

  stored = u"twelve";  // does not: the argument record takes the value
  ASSERT_EQ(info->Invoke(nullptr, 1, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(number, 12);
  ASSERT_EQ(arg.vt, VT_BSTR);
  // "twelve" can't convert, so arg itself now holds the BSTR and number keeps 12. The caller then
  // owns that string, hence the VariantClear.
  EXPECT_EQ(std::u16string(arg.bstrVal), u"twelve");
  VariantClear(&arg);
}

TEST_F(TypeInfoTest, PropertiesGetAndPut) {
  DISPID put = DISPID_PROPERTYPUT;
  // A property put needs DISPID_PROPERTYPUT as its named argument.
  ASSERT_EQ(Call(Object(), kName, {Str(u"renamed")}, DISPATCH_PROPERTYPUT, {put}).Hr, S_OK);
  auto r = Call(Object(), kName, {}, DISPATCH_PROPERTYGET);
  ASSERT_EQ(r.Hr, S_OK);
  EXPECT_EQ(r.Value.ToU16String(), u"renamed");
  // Callers that ask for "method or property" get the property.
  EXPECT_EQ(Call(Object(), kName, {}, DISPATCH_METHOD | DISPATCH_PROPERTYGET).Hr, S_OK);
}

TEST_F(TypeInfoTest, OptionalAndNamedArguments) {
  // Called with no arguments, Greet uses its optional parameter's default.
  auto r = Call(Object(), kGreet, {});
  ASSERT_EQ(r.Hr, S_OK);
  EXPECT_EQ(r.Value.ToU16String(), u"hello nobody");
  // Named arguments pair with rgvarg from its start: "second" goes to b.
  TVariant args[] = {Str(u"second"), Str(u"first")};
  // ids[i] names args[i]: args[0] "second" fills parameter 1 (b) and args[1] "first" fills
  // parameter 0 (a). Concat returns a then b.
  DISPID ids[] = {1, 0};
  DISPPARAMS params{args, ids, 2, 2};
  TVariant joined;
  ASSERT_EQ(Object()->Invoke(kConcat, IID_NULL, 0, DISPATCH_METHOD, &params, &joined, nullptr, nullptr), S_OK);
  EXPECT_EQ(joined.ToU16String(), u"firstsecond");
}

TEST_F(TypeInfoTest, AnyValueReachesAVariantParameterAsGiven) {
  // A VT_NULL argument to a VARIANT parameter comes back unconverted.
  auto r = Call(Object(), kEcho, {TVariant::Null()});
  ASSERT_EQ(r.Hr, S_OK);
  EXPECT_EQ(r.Value.vt, VT_NULL);
}

struct TFailureCase {
  const char* Name;
  DISPID Id;
  WORD Flags;
  std::vector<TVariant> Args;
  std::vector<DISPID> Named;
  HRESULT Expected;
  // The expected puArgErr, as an rgvarg index.
  UINT ArgErr;  // 0xFFFFFFFF: not set
};

// Each case records the HRESULT and the argument index that Invoke must report. Cases that don't
// fail on one argument expect puArgErr left at 0xFFFFFFFF.
TEST_F(TypeInfoTest, EveryInvokeFailureHasItsCode) {
  const std::vector<TFailureCase> cases = {
      {"unknown dispatch id", 99, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, 0xFFFFFFFF},
      {"method called as a property", kAdd, DISPATCH_PROPERTYGET, {Int(1), Int(2)}, {}, DISP_E_MEMBERNOTFOUND, 0xFFFFFFFF},
      {"read-only property put", kThreadId, DISPATCH_PROPERTYPUT, {Int(1)}, {DISPID_PROPERTYPUT}, DISP_E_MEMBERNOTFOUND, 0xFFFFFFFF},
      {"too few arguments", kAdd, DISPATCH_METHOD, {Int(1)}, {}, DISP_E_BADPARAMCOUNT, 0xFFFFFFFF},
      {"too many arguments", kAdd, DISPATCH_METHOD, {Int(1), Int(2), Int(3)}, {}, DISP_E_BADPARAMCOUNT, 0xFFFFFFFF},
      // rgvarg holds the arguments last first: the first argument is index 1.
      {"first argument does not convert", kAdd, DISPATCH_METHOD, {Str(u"x"), Int(2)}, {}, DISP_E_TYPEMISMATCH, 1},
      {"second argument does not convert", kAdd, DISPATCH_METHOD, {Int(1), Str(u"y")}, {}, DISP_E_TYPEMISMATCH, 0},
      {"argument overflows", kAdd, DISPATCH_METHOD, {TVariant(1e20), Int(2)}, {}, DISP_E_OVERFLOW, 1},
      {"object where a number goes", kAdd, DISPATCH_METHOD, {TVariant(static_cast<IDispatch*>(nullptr)), Int(2)}, {}, DISP_E_TYPEMISMATCH, 1},
      {"unknown named argument", kConcat, DISPATCH_METHOD, {Str(u"a"), Str(u"b")}, {0, 7}, DISP_E_PARAMNOTFOUND, 1},
      {"named argument leaves a gap", kConcat, DISPATCH_METHOD, {Str(u"b")}, {1}, DISP_E_PARAMNOTOPTIONAL, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Call takes plain VARIANTs, so the TVariant cases are handed over as a VARIANT vector.
    std::vector<VARIANT> args(c.Args.begin(), c.Args.end());
    auto r = Call(Object(), c.Id, args, c.Flags, c.Named);
    EXPECT_EQ(r.Hr, c.Expected);
    EXPECT_EQ(r.ArgErr, c.ArgErr);
  }
}

TEST_F(TypeInfoTest, AFailingMethodBecomesAnExceptionFilledFromItsErrorInformation) {
  // The method's error record fills scode, description, source and help context of EXCEPINFO, and
  // Invoke answers DISP_E_EXCEPTION.
  auto r = Call(Object(), kFail, {Int(static_cast<std::int32_t>(E_UNEXPECTED))});
  ASSERT_EQ(r.Hr, DISP_E_EXCEPTION);
  EXPECT_EQ(r.Excep.scode, E_UNEXPECTED);
  EXPECT_EQ(r.Description(), "failed on purpose");
  EXPECT_EQ(std::u16string(r.Excep.bstrSource), u"Test.Object");
  EXPECT_EQ(r.Excep.dwHelpContext, 7u);
  IErrorInfo* left = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);  // the record went into the exception
}

TEST_F(TypeInfoTest, AnExceptionInsideAMethodCarriesItsMessage) {
  // A C++ exception thrown inside the method becomes DISP_E_EXCEPTION with scode E_UNEXPECTED and
  // the exception's message as description.
  auto r = Call(Object(), kThrow, {});
  ASSERT_EQ(r.Hr, DISP_E_EXCEPTION);
  EXPECT_EQ(r.Excep.scode, E_UNEXPECTED);
  EXPECT_EQ(r.Description(), "thrown inside");
}

TEST_F(TypeInfoTest, AFailureWithoutErrorInformationIsDescribedByItsCode) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXCEPINFO excep{};
  TMemberInfo failing{u"Broken", 1, TMemberKind::Method, {}, [](void*, VARIANT*) -> HRESULT { return E_NOTIMPL; }};
  auto bare = TTypeInfoBuilder<IDispatch>(u"IBare", IID_IDispatch).Member(failing).Build();
  // With no error record, the description is SystemMessage of the returned code, converted to
  // UTF-16. The caller frees the BSTR.
  EXPECT_EQ(bare->Invoke(nullptr, 1, DISPATCH_METHOD, &none, nullptr, &excep, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_NOTIMPL);
  ASSERT_NE(excep.bstrDescription, nullptr);
  EXPECT_EQ(std::u16string(excep.bstrDescription), text::Utf8ToUtf16(SystemMessage(E_NOTIMPL)));
  SysFreeString(excep.bstrDescription);
  // Without an exception record the method's own code comes back.
  EXPECT_EQ(bare->Invoke(nullptr, 1, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), E_NOTIMPL);
}

TEST_F(TypeInfoTest, DescriptionsThatDoNotFitTheMethodAreRefused) {
  // The builder checks each description against the method's signature and throws std::logic_error
  // at Method for each mismatch. The three cases are: a parameter missing for Add, a VT_R8 where
  // Add's parameter has another type, and Swap's first parameter marked In instead of by
  // reference.
  EXPECT_THROW(TTypeInfoBuilder<ITestObject>(u"I", IID_ITestObject)
                   .Method<&ITestObject::Add>(u"Add", 1, {In(u"a", VT_I4), RetVal(u"sum", VT_I4)}),
               std::logic_error);
  EXPECT_THROW(TTypeInfoBuilder<ITestObject>(u"I", IID_ITestObject)
                   .Method<&ITestObject::Add>(u"Add", 1, {In(u"a", VT_R8), In(u"b", VT_I4), RetVal(u"sum", VT_I4)}),
               std::logic_error);
  EXPECT_THROW(TTypeInfoBuilder<ITestObject>(u"I", IID_ITestObject)
                   .Method<&ITestObject::Swap>(u"Swap", 1, {In(u"a", VT_I4), InOut(u"b", VT_I4)}),
               std::logic_error);
}

TEST_F(TypeInfoTest, TypeInformationIsHandedOut) {
  UINT count = 0;
  EXPECT_EQ(Object()->GetTypeInfoCount(&count), S_OK);
  // The object has one type information, at index 0.
  EXPECT_EQ(count, 1u);
  ITypeInfo* info = nullptr;
  EXPECT_EQ(Object()->GetTypeInfo(0, 0, &info), S_OK);
  // The same object as TTestObject::Type(). GetTypeInfo adds a reference, hence the Release.
  EXPECT_EQ(info, static_cast<ITypeInfo*>(&TTestObject::Type()));
  info->Release();
  EXPECT_EQ(Object()->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
}

}  // namespace
}  // namespace ss::com
