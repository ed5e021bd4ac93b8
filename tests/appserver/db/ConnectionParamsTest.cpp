// The connection's parameter list: the site entries in their order, the
// password kept out of display text, and the meaning read from the entries.
#include <gtest/gtest.h>

#include "appserver/db/values/ConnectionParams.h"
#include "appserver/db/values/DatabaseError.h"
#include "support/ParamName.h"

namespace ss::appserver {
namespace {

TEST(ConnectionParams, SiteEntriesInOrder) {
  // Site takes the database path, user name and password, and puts them into the Database,
  // User_Name and Password entries. Every other entry has a fixed value.
  const TConnectionParams params = TConnectionParams::Site("/opt/app/data/rivoredaz.fdb", "sysdba", "pw");
  const std::vector<TConnectionParams::TEntry> expected{
      {"BlobSize", "-1"},        {"CommitRetain", "False"},
      {"Database", "/opt/app/data/rivoredaz.fdb"},
      {"DriverName", "Firebird"}, {"ErrorResourceFile", ""},
      {"LocaleCode", "0000"},    {"Password", "pw"},
      {"RoleName", "RoleName"},  {"ServerCharSet", ""},
      {"SQLDialect", "3"},       {"TransIsolation", "ReadCommited"},
      {"User_Name", "sysdba"},   {"WaitOnLocks", "True"},
  };
  // Comparing the whole vector checks the order as well as each name and value, so any reordered,
  // added or dropped entry fails. The expected names run in alphabetical order, ignoring case.
  EXPECT_EQ(params.Entries(), expected);
}

TEST(ConnectionParams, SiteSettingsMeanWhatTheEntriesSay) {
  // Settings parses the text entries into typed fields. The text "3" becomes the integer dialect
  // 3, and "True" becomes a bool.
  const TConnectionSettings settings = TConnectionParams::Site("/db.fdb", "alice", "pw").Settings();
  EXPECT_EQ(settings.Database, "/db.fdb");
  EXPECT_EQ(settings.UserName, "alice");
  EXPECT_EQ(settings.Password, "pw");
  EXPECT_EQ(settings.RoleName, "RoleName");
  EXPECT_EQ(settings.ServerCharSet, "");
  EXPECT_EQ(settings.Dialect, 3);
  // The entry's text "ReadCommited" is what maps to the enum value ReadCommitted.
  EXPECT_EQ(settings.Isolation, TTransIsolation::ReadCommitted);
  EXPECT_TRUE(settings.WaitOnLocks);
  // The BlobSize entry of "-1" is kept as -1, not refused as a negative size.
  EXPECT_EQ(settings.BlobSizeKb, -1);
}

TEST(ConnectionParams, SetValueReplacesInPlaceAndNamesIgnoreCase) {
  TConnectionParams params = TConnectionParams::Site("/a.fdb", "u", "p");
  // The lowercase name finds the existing "Database" entry. Its value is replaced at index 2, and
  // the entry keeps its original spelling.
  params.SetValue("database", "/b.fdb");
  EXPECT_EQ(params.Entries()[2], (TConnectionParams::TEntry{"Database", "/b.fdb"}));
  EXPECT_EQ(params.Value("DATABASE"), "/b.fdb");
  // A name that no entry has is appended after all the site entries.
  params.SetValue("Extra", "1");
  EXPECT_EQ(params.Entries().back(), (TConnectionParams::TEntry{"Extra", "1"}));
  // Asking for an absent name yields an empty string rather than an exception.
  EXPECT_EQ(params.Value("Missing"), "");
}

TEST(ConnectionParams, DisplayTextNeverShowsThePassword) {
  const std::string text = TConnectionParams::Site("/a.fdb", "sysdba", "Very$ecret").DisplayText();
  EXPECT_EQ(text.find("Very$ecret"), std::string::npos);
  // The password always shows as five asterisks, whatever its length. Each entry ends with a
  // newline.
  EXPECT_NE(text.find("Password=*****\n"), std::string::npos);
  EXPECT_NE(text.find("User_Name=sysdba\n"), std::string::npos);
}

TEST(ConnectionParams, OtherIsolationsAndLockModes) {
  TConnectionParams params = TConnectionParams::Site("/a.fdb", "u", "p");
  params.SetValue("TransIsolation", "RepeatableRead");
  // Lowercase "false" is accepted, so the True/False text is read without regard to case.
  params.SetValue("WaitOnLocks", "false");
  params.SetValue("SQLDialect", "1");
  params.SetValue("BlobSize", "64");
  const TConnectionSettings settings = params.Settings();
  EXPECT_EQ(settings.Isolation, TTransIsolation::RepeatableRead);
  EXPECT_FALSE(settings.WaitOnLocks);
  EXPECT_EQ(settings.Dialect, 1);
  EXPECT_EQ(settings.BlobSizeKb, 64);
}

// A parameter name and a value that Settings must refuse.
struct TBadValue {
  const char* Name;
  const char* Value;
};
// A case prints as the parameter and its value.
void PrintTo(const TBadValue& c, std::ostream* out) { *out << c.Name << '=' << c.Value; }

class ConnectionParamsRefused : public ::testing::TestWithParam<TBadValue> {};

TEST_P(ConnectionParamsRefused, NamesTheParameter) {
  TConnectionParams params = TConnectionParams::Site("/a.fdb", "u", "p");
  // SetValue stores any text. The value is only checked when Settings parses the entries.
  params.SetValue(GetParam().Name, GetParam().Value);
  try {
    params.Settings();
    FAIL() << "accepted " << GetParam().Name << "=" << GetParam().Value;
  } catch (const EDatabaseError& error) {
    // For example, the first case expects "Invalid value '2' for connection parameter SQLDialect".
    EXPECT_EQ(std::string(error.what()),
              std::string("Invalid value '") + GetParam().Value + "' for connection parameter " + GetParam().Name);
  }
}

// Each refused value sits next to an accepted one: dialect 2 between 1 and 3, BlobSize -2 beside
// -1 and 64, CommitRetain "True" against the site's "False", and a charset carrying a control
// byte.
INSTANTIATE_TEST_SUITE_P(Values, ConnectionParamsRefused,
                         ::testing::Values(TBadValue{"SQLDialect", "2"}, TBadValue{"SQLDialect", "three"},
                                           TBadValue{"TransIsolation", "Serializable"},
                                           TBadValue{"WaitOnLocks", "yes"}, TBadValue{"CommitRetain", "True"},
                                           TBadValue{"BlobSize", "-2"}, TBadValue{"DriverName", "Oracle"},
                                           TBadValue{"ServerCharSet", "KLINGON"},
                                           TBadValue{"ServerCharSet", "UTF8\x01x"}),
                         [](const auto& info) {
                           // gtest allows only letters, digits and '_' in test names. Values such
                           // as "-2" or "UTF8\x01x" have other characters, so the value goes
                           // through ReadableName.
                           return std::string(info.param.Name) + "_" + ss::testing::ReadableName(info.param.Value);
                         });

TEST(ConnectionParams, EmptyDatabaseRefused) {
  // Site accepts an empty path. The refusal only comes when Settings reads the Database entry.
  TConnectionParams params = TConnectionParams::Site("", "u", "p");
  EXPECT_THROW(params.Settings(), EDatabaseError);
}

}  // namespace
}  // namespace ss::appserver
