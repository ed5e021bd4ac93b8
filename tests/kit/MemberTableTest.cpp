// The member table a class describes is checked when it is built: every
// dispatch id and every name stands for one member (a property's reading
// and writing function share both), and parameter names match the count.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "socketserver/kit/ServerClass.h"

namespace ss::kit {
namespace {

class TProbe : public TServerObject<TProbe> {
 public:
  static TClassInfo Class() { return {"Tests.Probe", "{0D6B2F1A-8C3E-4A57-B9E0-3F2D1C4B5A69}", "Probe"}; }
  static void Describe(TMembers<TProbe>&) {}

  std::int32_t One() { return 1; }
  std::int32_t Two() { return 2; }
  std::int32_t Sum(std::int32_t a, std::int32_t b) { return a + b; }
  std::string Name() { return FName; }
  void SetName(const std::string& name) { FName = name; }

 private:
  std::string FName;
};

using M = TMembers<TProbe>;

TEST(MemberTableTest, RefusesClashesAndMiscountedParameterNames) {
  struct TTable {
    std::string Case;
    std::function<void(M&)> Describe;
    std::string Error;  // empty: the table is accepted
  };
  const std::vector<TTable> tables{
      {"distinct members and a property's pair",
       [](M& m) { m.Method<&TProbe::One>(1, "One").Property<&TProbe::Name, &TProbe::SetName>(2, "Name"); }, ""},
      {"one id, two methods", [](M& m) { m.Method<&TProbe::One>(1, "One").Method<&TProbe::Two>(1, "Two"); },
       "Two: dispatch id 1 is taken by One"},
      {"one name, two ids, in another case",
       [](M& m) { m.Method<&TProbe::One>(1, "One").Method<&TProbe::Two>(2, "ONE"); },
       "ONE: the name is taken by dispatch id 1"},
      {"one method twice", [](M& m) { m.Method<&TProbe::One>(1, "One").Method<&TProbe::Two>(1, "one"); },
       "one: dispatch id 1 is described twice"},
      {"a method and a property under one id and name",
       [](M& m) { m.Method<&TProbe::One>(3, "Name").Property<&TProbe::Name>(3, "Name"); },
       "Name: dispatch id 3 is described twice"},
      {"too few parameter names", [](M& m) { m.Method<&TProbe::Sum>(1, "Sum", {"a"}); },
       "Sum: 1 parameter names for 2 parameters"},
  };
  for (const TTable& table : tables) {
    M members;
    try {
      table.Describe(members);
      EXPECT_EQ(table.Error, "") << table.Case << ": accepted";
    } catch (const std::logic_error& error) {
      EXPECT_EQ(error.what(), table.Error) << table.Case;
    }
  }
}

}  // namespace
}  // namespace ss::kit
