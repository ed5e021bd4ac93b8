/*
 * Tests the text form of a hive. WriteHiveText turns a TKeyNode tree into export-like lines, and
 * ReadHiveText parses such text back into a tree under a named hive root, reporting the failing
 * line and a message. Round trips compare trees value by value through ExpectSameTree, and
 * hand-written input checks tolerance of byte order marks, CRLF, comments, spacing, case and
 * continued hex lists. A parameterised suite pins the line each kind of bad input is reported on,
 * and a last test checks the order in which subkeys are enumerated.
 */
#include <gtest/gtest.h>

#include "platform/registry/HiveFile.h"

namespace ss::registry {
namespace {

constexpr const char* kHive = "HKEY_LOCAL_MACHINE";

// Builds a string from byte values so that data with zero or high bytes can be written as a list;
// each int is truncated to a char.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Parses text, failing the test on a parse error.
std::unique_ptr<TKeyNode> Parse(std::string_view text) {
  auto root = std::make_unique<TKeyNode>(kHive);
  std::size_t line = 0;
  std::string error;
  // EXPECT rather than ASSERT, so a failed parse still returns the partly filled root and the
  // comparison after it shows where the trees differ.
  EXPECT_TRUE(ReadHiveText(text, kHive, *root, line, error)) << "line " << line << ": " << error;
  return root;
}

// Compares trees recursively: first the name, then each value's name, type and bytes in stored
// order, then subkeys pairwise in enumeration order. The ASSERTs on counts return from this call
// before either list is indexed past its end.
void ExpectSameTree(const TKeyNode& a, const TKeyNode& b) {
  EXPECT_EQ(a.Name(), b.Name());
  ASSERT_EQ(a.Values().size(), b.Values().size()) << a.Name();
  for (std::size_t i = 0; i < a.Values().size(); ++i) {
    EXPECT_EQ(a.Values()[i].Name, b.Values()[i].Name);
    EXPECT_EQ(a.Values()[i].Type, b.Values()[i].Type) << a.Values()[i].Name;
    EXPECT_EQ(a.Values()[i].Data, b.Values()[i].Data) << a.Values()[i].Name;
  }
  ASSERT_EQ(a.SubKeys().size(), b.SubKeys().size()) << a.Name();
  // Only i is tested against its end; the size assertion above keeps j in step.
  for (auto i = a.SubKeys().begin(), j = b.SubKeys().begin(); i != a.SubKeys().end(); ++i, ++j)
    ExpectSameTree(*i->second, *j->second);
}

TEST(HiveFile, WritesTheExportLikeForm) {
  TKeyNode root(kHive);
  TKeyNode& server = root.AddSubKey("SOFTWARE").AddSubKey("Corvane").AddSubKey("Socket Server");
  // String data carries its terminating zero, and the writer shows it as a quoted string without
  // that zero.
  server.AddSubKey("211").SetValue("Port", REG_SZ, std::string("211\0", 4));
  TKeyNode& clsid = root.AddSubKey("CLSID");
  // An empty value name is the key's default value, written as @.
  clsid.SetValue("", REG_SZ, std::string("operationLayer Object\0", 22));
  // The little-endian bytes 10,0,0,0 print as dword:0000000a.
  clsid.SetValue("Count", REG_DWORD, Bytes({10, 0, 0, 0}));
  clsid.SetValue("Blob", REG_BINARY, Bytes({1, 0xff}));
  // REG_EXPAND_SZ comes out as hex(2) bytes with its zero: '%' is 25, 'T' is 54, then 00.
  clsid.SetValue("Path", REG_EXPAND_SZ, std::string("%T\0", 3));
  clsid.SetValue("List", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
  // The data "ab" lacks a terminating zero, so it cannot be a quoted string and is written as
  // hex(1):61,62.
  clsid.SetValue("Odd", REG_SZ, "ab");

  const std::string text = WriteHiveText(root, kHive);
  EXPECT_NE(text.find("\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Socket Server\\211]\n\"Port\"=\"211\"\n"),
            std::string::npos)
      << text;
  // The key one level above the server key has no values of its own, yet the last entry expects a
  // header line for it.
  for (const char* line : {"\n@=\"operationLayer Object\"\n", "\n\"Count\"=dword:0000000a\n",
                           "\n\"Blob\"=hex:01,ff\n", "\n\"Path\"=hex(2):25,54,00\n",
                           "\n\"List\"=hex(7):61,00,62,00,00\n", "\n\"Odd\"=hex(1):61,62\n",
                           "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane]\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " missing in\n" << text;
  // Unlike the keys below it, the root gets no header of its own while it has no values.
  EXPECT_EQ(text.find("[HKEY_LOCAL_MACHINE]"), std::string::npos) << "root without values is not written";
}

TEST(HiveFile, RoundTripsAwkwardNamesAndData) {
  TKeyNode root(kHive);
  root.SetValue("at root", REG_SZ, std::string("x\0", 2));
  TKeyNode& key = root.AddSubKey("备份 [x]").AddSubKey("Empty key");
  // The name and data mix quote, backslash, tab, newline, CR, control and DEL bytes, and all of
  // them must come back unchanged after writing and reading.
  key.SetValue("quote\" back\\ tab\t nl\n", REG_SZ, std::string("a\"b\\c\r\n\x01\x7f\0", 10));
  key.SetValue("embedded zero", REG_SZ, std::string("a\0b\0", 4));
  key.SetValue("not utf8 \xff", REG_SZ, std::string("\xb1\xb8\xb7\xdd\0", 5));
  key.SetValue("路径", REG_SZ, std::string("C:\\备份\\\0", 11));
  key.SetValue("empty", REG_SZ, std::string("\0", 1));
  key.SetValue("no data", REG_BINARY, "");
  // Two bytes under REG_DWORD, type 11 with eight bytes, and a DWORD with every bit set all have
  // to keep their exact type and bytes.
  key.SetValue("short dword", REG_DWORD, Bytes({1, 2}));
  key.SetValue("qword", 11, Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  key.SetValue("big dword", REG_DWORD, Bytes({0xff, 0xff, 0xff, 0xff}));
  // A chain of keys without values must still come back with all three levels.
  root.AddSubKey("z").AddSubKey("deep").AddSubKey("leaf");

  const std::string text = WriteHiveText(root, kHive);
  // The text is parsed twice. The second tree is written again and must give identical text, so
  // the output depends only on the tree.
  ExpectSameTree(root, *Parse(text));
  EXPECT_EQ(WriteHiveText(*Parse(text), kHive), text) << "writing is stable";
}

TEST(HiveFile, ReadsHandWrittenText) {
  // The input starts with a UTF-8 byte order mark and a comment, mixes CRLF and LF, puts spaces
  // around '=' and after a header, writes the hive name in lower case, gives a dword without
  // leading zeros, continues a hex list with a trailing backslash and names the same key again in
  // other case.
  const auto root = Parse(
      "\xEF\xBB\xBF; comment\r\n"
      "\r\n"
      "[hkey_local_machine\\Software\\A]   \r\n"
      "  \"One\" = \"1\"\r\n"
      "@=dword:a\n"
      "\"Long\"=hex:01,02,\\\n"
      "    03,04\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\a]\n"
      "\"one\"=\"2\"\n"
      "\"Esc\"=\"\\x41\\\\\"\n");
  // Find matches each path component without regard to case.
  const TKeyNode* a = root->Find({"software", "A"});
  ASSERT_NE(a, nullptr);
  // Four values are One (set twice), @, Long and Esc.
  EXPECT_EQ(a->Values().size(), 4u) << "both sections are one key; the later One wins";
  EXPECT_EQ(a->FindValue("ONE")->Data, std::string("2\0", 2));
  EXPECT_EQ(a->FindValue("ONE")->Name, "One") << "the name keeps its first case";
  // dword:a reads as the four little-endian bytes 10,0,0,0.
  EXPECT_EQ(a->FindValue("")->Data, Bytes({10, 0, 0, 0}));
  EXPECT_EQ(a->FindValue("Long")->Data, Bytes({1, 2, 3, 4}));
  // The quoted text holds the escape \x41 followed by an escaped backslash, which gives 'A', one
  // backslash and the added terminating zero.
  EXPECT_EQ(a->FindValue("Esc")->Data, std::string("A\\\0", 3));
}

// One malformed input: Name labels the test case, and Line is the 1-based line ReadHiveText must
// report.
struct TBadHive {
  const char* Name;
  const char* Text;
  std::size_t Line;
};
// A case prints as its name.
void PrintTo(const TBadHive& c, std::ostream* out) { *out << c.Name; }

class HiveFileErrors : public ::testing::TestWithParam<TBadHive> {};

// Every case must fail, report its expected line and leave a non-empty message.
TEST_P(HiveFileErrors, NameTheLine) {
  TKeyNode root(kHive);
  std::size_t line = 0;
  std::string error;
  EXPECT_FALSE(ReadHiveText(GetParam().Text, kHive, root, line, error));
  EXPECT_EQ(line, GetParam().Line) << error;
  EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Registry, HiveFileErrors,
    ::testing::Values(TBadHive{"ValueBeforeKey", "; x\n\"a\"=\"b\"\n", 2},
                      TBadHive{"OtherHive", "[HKEY_CLASSES_ROOT\\x]\n", 1},
                      TBadHive{"HivePrefixOnly", "[HKEY_LOCAL_MACHINEX]\n", 1},
                      TBadHive{"UnclosedHeader", "[HKEY_LOCAL_MACHINE\\x\n", 1},
                      TBadHive{"EmptyKeyName", "[HKEY_LOCAL_MACHINE\\a\\\\b]\n", 1},
                      TBadHive{"UnclosedQuote", "[HKEY_LOCAL_MACHINE]\n\"a\"=\"b\n", 2},
                      TBadHive{"BadEscape", "[HKEY_LOCAL_MACHINE]\n\"a\"=\"\\q\"\n", 2},
                      TBadHive{"ShortHexEscape", "[HKEY_LOCAL_MACHINE]\n\"a\"=\"\\x4\"\n", 2},
                      TBadHive{"TextAfterString", "[HKEY_LOCAL_MACHINE]\n\"a\"=\"b\" c\n", 2},
                      TBadHive{"MissingEquals", "[HKEY_LOCAL_MACHINE]\n\"a\" \"b\"\n", 2},
                      TBadHive{"EmptyName", "[HKEY_LOCAL_MACHINE]\n\"\"=\"b\"\n", 2},
                      TBadHive{"LongDword", "[HKEY_LOCAL_MACHINE]\n\"a\"=dword:123456789\n", 2},
                      TBadHive{"BadDword", "[HKEY_LOCAL_MACHINE]\n\"a\"=dword:12g\n", 2},
                      TBadHive{"BadHexByte", "[HKEY_LOCAL_MACHINE]\n\n\"a\"=hex:01,123\n", 3},
                      TBadHive{"TrailingComma", "[HKEY_LOCAL_MACHINE]\n\"a\"=hex:01,\n", 2},
                      TBadHive{"BadHexType", "[HKEY_LOCAL_MACHINE]\n\"a\"=hex(z):01\n", 2},
                      TBadHive{"HexPastEnd", "[HKEY_LOCAL_MACHINE]\n\"a\"=hex:01,\\\n", 2},
                      TBadHive{"UnknownData", "[HKEY_LOCAL_MACHINE]\n\"a\"=qword:1\n", 2},
                      TBadHive{"StrayText", "[HKEY_LOCAL_MACHINE]\nPort=211\n", 2},
                      TBadHive{"HalfWritten", "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"Port\"=\"21", 2}),
    [](const auto& info) { return std::string(info.param.Name); });

// Builds a header with kMaxKeyDepth + 1 components under the hive, one more than allowed. For a
// limit of 2 the path would be \k\k\k.
TEST(HiveFile, RefusesKeysNestedDeeperThanThePlatformAllows) {
  std::string path = "[HKEY_LOCAL_MACHINE";
  for (std::size_t i = 0; i <= kMaxKeyDepth; ++i) path += "\\k";
  TKeyNode root(kHive);
  std::size_t line = 0;
  std::string error;
  EXPECT_FALSE(ReadHiveText(path + "]\n", kHive, root, line, error));
}

TEST(KeyTree, EnumeratesNamesWithoutRegardToCase) {
  TKeyNode root(kHive);
  for (const char* name : {"Settings", "8080", "_x", "211", "apple", "Zeta", "1024"}) root.AddSubKey(name);
  std::vector<std::string> names;
  for (const auto& [name, child] : root.SubKeys()) names.push_back(child->Name());
  // '_x' sorts after 'Zeta' but '1024' before '211', so names are compared character by character
  // as if upper-cased: '_' is 0x5F, after 'Z' at 0x5A, while 'a' at 0x61 would fold to 'A'.
  EXPECT_EQ(names, (std::vector<std::string>{"1024", "211", "8080", "apple", "Settings", "Zeta", "_x"}));
  bool created = true;
  // AddSubKey with an existing name in other case returns the existing child and sets created to
  // false.
  EXPECT_EQ(&root.AddSubKey("SETTINGS", &created), root.FindSubKey("settings"));
  EXPECT_FALSE(created);
}

}  // namespace
}  // namespace ss::registry
