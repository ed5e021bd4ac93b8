// socketclient: its command line, its value texts and formats, and the
// program itself against a server running in the test process.
#include <gtest/gtest.h>

#include <signal.h>

#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Options.h"
#include "ResultWriter.h"
#include "ValueText.h"
#include "appserver/ServedObjectFixture.h"
#include "platform/text/Text.h"
#include "protocol/AppServerName.h"

namespace ss::socketclient {
namespace {

using appserver::packet::TFieldType;
using appserver::packet::TPacketField;
using appserver::packet::TPacketValue;

// ---- command line ---------------------------------------------------------------

TEST(SocketClientOptionsTest, ReadsOptionsAnywhereAndTheCommand) {
  // Options may come before or after the command and in either "--port=2110" or "--port 2110"
  // form. Every word that is not an option or an option's value becomes the command (first) or an
  // argument (the rest), in order.
  const TOptions options = ParseOptions(
      {"--host", "db1", "query", "--port=2110", "--format", "csv", "--slot", "3", "--page", "100", "SELECT 1"});
  EXPECT_EQ(options.Host, "db1");
  EXPECT_EQ(options.Port, 2110);
  EXPECT_EQ(options.Format, TFormat::Csv);
  EXPECT_EQ(options.Slot, 3);
  EXPECT_EQ(options.PageRows, 100);
  EXPECT_EQ(options.Command, "query");
  EXPECT_EQ(options.Args, std::vector<std::string>{"SELECT 1"});
  // After "--" nothing is read as an option. The argument here starts with "--", so without the
  // separator it would be taken for an unknown option.
  const TOptions dashed = ParseOptions({"exec", "--", "--a comment\nDELETE FROM T"});
  EXPECT_EQ(dashed.Args, std::vector<std::string>{"--a comment\nDELETE FROM T"});
  // A word like "-5", starting with a dash and then a digit, is kept as an argument rather than
  // refused as an unknown short option.
  EXPECT_EQ(ParseOptions({"call", "X.Y", "M", "-5"}).Args, (std::vector<std::string>{"X.Y", "M", "-5"}));
  EXPECT_TRUE(ParseOptions({"--help"}).Help);
  EXPECT_TRUE(ParseOptions({"-h"}).Help);
  // With no --port given, the port is 211.
  EXPECT_EQ(ParseOptions({"servers"}).Port, 211);
  // Short options take their value as the next word ("-p 2110") or glued on ("-fjson"). "-t 0"
  // gives a zero timeout, not a refusal.
  const TOptions shortly = ParseOptions({"-p", "2110", "-fjson", "-s", "2", "-t", "0", "query", "SELECT 1"});
  EXPECT_EQ(shortly.Port, 2110);
  EXPECT_EQ(shortly.Format, TFormat::Json);
  EXPECT_EQ(shortly.Slot, 2);
  EXPECT_EQ(shortly.Timeout.count(), 0);
  EXPECT_EQ(ParseOptions({"--ho", "db2", "servers"}).Host, "db2");  // an unambiguous abbreviation
  // A lone "-" and "-.5" stay arguments. An option after them ("--port=7") is still read as an
  // option and left out of Args.
  EXPECT_EQ(ParseOptions({"call", "X.Y", "M", "-", "-.5", "--port=7"}).Args,
            (std::vector<std::string>{"X.Y", "M", "-", "-.5"}));
}

// Each case must be refused with an EUsage carrying exactly this message. "--verbose=1" names only
// the option, and "--help=yes" shows that a switch taking no value refuses one given with "=".
TEST(SocketClientOptionsTest, RefusesWhatItCannotUse) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{}, "no command given"},
      {{"fetch"}, "unknown command 'fetch'"},
      {{"query"}, "query takes one SQL text (quote it)"},
      {{"query", "a", "b"}, "query takes one SQL text (quote it)"},
      {{"servers", "x"}, "servers takes no arguments"},
      {{"call", "X.Y"}, "call needs a ProgID and a method name"},
      {{"--port", "70000", "servers"}, "--port needs a number from 1 to 65535, not '70000'"},
      {{"--port", "21x", "servers"}, "--port needs a number from 1 to 65535, not '21x'"},
      {{"--format", "xml", "servers"}, "--format is table, csv or json, not 'xml'"},
      {{"--slot", "7", "servers"}, "--slot needs a number from 0 to 6, not '7'"},
      {{"--page"}, "--page needs a value"},
      {{"--verbose", "1", "servers"}, "unknown option --verbose"},
      {{"--verbose=1", "servers"}, "unknown option --verbose"},
      {{"-x", "servers"}, "unknown option -x"},
      {{"servers", "-p"}, "--port needs a value"},
      {{"--help=yes"}, "unknown option --help"},
  };
  // If ParseOptions returns, the case was accepted and is reported. Any exception other than
  // EUsage escapes the loop and fails the test.
  for (const auto& [arguments, message] : cases) {
    try {
      ParseOptions(arguments);
      ADD_FAILURE() << "accepted: " << message;
    } catch (const EUsage& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

// ---- value texts and formats ---------------------------------------------------------

TPacketField Field(const char* name, TFieldType type, std::int8_t scale = 0, std::uint8_t flags = 0) {
  TPacketField field;
  field.Name = name;
  field.Type = type;
  field.Scale = scale;
  field.Flags = flags;
  return field;
}

TEST(SocketClientValueTest, ValuesReadAsOperatorsExpect) {
  struct TCase {
    TPacketField Field;
    TPacketValue Value;
    std::string Text;
  };
  // Numeric divides the stored integer by 10 to the power of minus the scale. The int64 minimum at
  // scale -4 must print all its digits without overflowing when made positive. Dates and times are
  // a day number and a count of 1/10000 seconds. Day 0 is the date the Timestamp case shows, and
  // 45296 * 10000 is 12*3600 + 34*60 + 56 seconds, hence "12:34:56". Binary text and blobs print
  // as "\x" followed by lowercase hex, so an empty blob is just "\x".
  const std::vector<TCase> cases{
      {Field("N", TFieldType::Numeric, -2), TPacketValue::Int(1234567), "12345.67"},
      {Field("N", TFieldType::Numeric, -2), TPacketValue::Int(-5), "-0.05"},
      {Field("N", TFieldType::Numeric, -4), TPacketValue::Int(std::numeric_limits<std::int64_t>::min()),
       "-922337203685477.5808"},
      {Field("N", TFieldType::Numeric, 0), TPacketValue::Int(7), "7"},
      {Field("B", TFieldType::BigInt), TPacketValue::Int(std::numeric_limits<std::int64_t>::max()),
       "9223372036854775807"},
      {Field("D", TFieldType::Double), TPacketValue::Real64(0.1), "0.1"},
      {Field("F", TFieldType::Float), TPacketValue::Real64(1.5), "1.5"},
      {Field("D", TFieldType::Date), TPacketValue::DateTime(60369, 0), "2024-02-29"},
      {Field("D", TFieldType::Date), TPacketValue::DateTime(-678575, 0), "0001-01-01"},
      {Field("D", TFieldType::Date), TPacketValue::DateTime(2973483, 0), "9999-12-31"},
      {Field("T", TFieldType::Time), TPacketValue::DateTime(0, 863999999), "23:59:59.9999"},
      {Field("T", TFieldType::Time), TPacketValue::DateTime(0, 45296 * 10000), "12:34:56"},
      {Field("S", TFieldType::Timestamp), TPacketValue::DateTime(0, 1), "1858-11-17 00:00:00.0001"},
      {Field("O", TFieldType::Boolean), TPacketValue::Int(1), "true"},
      {Field("V", TFieldType::VarChar), TPacketValue::Text("中文"), "中文"},
      {Field("V", TFieldType::VarChar, 0, appserver::packet::kFieldBinary), TPacketValue::Text("\x01\xAB"), "\\x01ab"},
      {Field("L", TFieldType::Blob), TPacketValue::Text(""), "\\x"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ValueText(c.Field, c.Value), c.Text) << c.Text;
}

// Width counts terminal columns, not bytes: wide and full-width characters take 2 and a combining
// accent takes 0. Each byte that is not valid UTF-8 counts 1, so the cut-off two-byte sequence is
// 2.
TEST(SocketClientValueTest, DisplayWidthIsWhatATerminalShows) {
  const std::vector<std::pair<std::string, std::size_t>> cases{
      {"", 0},
      {"ab", 2},
      {"中文ab", 6},                 // wide characters take two columns
      {"ＡＢ", 4},                   // full-width Latin
      {"e\xCC\x81", 1},             // e and a combining acute accent
      {"\xF0\x9F\x98\x80", 2},       // an emoji
      {"a\xFF\xFE" "b", 4},          // bytes that are no UTF-8: one column each
      {"\xE4\xB8", 2},               // a cut-off sequence
  };
  for (const auto& [text, width] : cases) EXPECT_EQ(DisplayWidth(text), width) << text;
}

// Drives a writer in the order it expects (Begin with the columns, Row for each row, then End) and
// returns everything it wrote.
std::string Render(TFormat format, const std::vector<TPacketField>& fields,
                   const std::vector<std::vector<TPacketValue>>& rows) {
  std::ostringstream out;
  auto writer = MakeResultWriter(format, out);
  writer->Begin(fields);
  for (const auto& row : rows) writer->Row(row);
  writer->End();
  return out.str();
}

TEST(SocketClientFormatTest, TableCsvAndJson) {
  const std::vector<TPacketField> fields{Field("ID", TFieldType::Integer), Field("NAME", TFieldType::VarChar),
                                         Field("AMOUNT", TFieldType::Numeric, -2)};
  const std::vector<std::vector<TPacketValue>> rows{
      {TPacketValue::Int(1), TPacketValue::Text("中文"), TPacketValue::Int(1234567)},
      {TPacketValue::Int(22), TPacketValue::Text("a,\"b\"\nc"), TPacketValue::Null()},
      {TPacketValue::Int(3), TPacketValue::Text(""), TPacketValue::Int(-1)},
  };
  // A table column is as wide as its widest header or cell by display width. NAME is 8 columns
  // wide, set by a,"b"\nc, so 中文 (4 columns) gets 4 spaces of padding. Numeric cells are
  // right-aligned, a newline inside text is shown as \n, NULL shows as NULL, and the last column
  // gets no trailing padding.
  EXPECT_EQ(Render(TFormat::Table, fields, rows),
            "ID | NAME     | AMOUNT\n"
            "---+----------+---------\n"
            " 1 | 中文     | 12345.67\n"
            "22 | a,\"b\"\\nc |     NULL\n"
            " 3 |          |    -0.01\n"
            "(3 rows)\n");
  // CSV ends lines with CRLF. A field holding a comma, a quote or a newline is quoted, with its
  // quotes doubled. An empty string is written as "" so it differs from NULL, which is written as
  // nothing.
  EXPECT_EQ(Render(TFormat::Csv, fields, rows),
            "ID,NAME,AMOUNT\r\n"
            "1,中文,12345.67\r\n"
            "22,\"a,\"\"b\"\"\nc\",\r\n"
            "3,\"\",-0.01\r\n");
  // JSON writes one object per row on its own line, keeping numbers (including Numeric values)
  // unquoted and NULL as null.
  EXPECT_EQ(Render(TFormat::Json, fields, rows),
            "[\n"
            "{\"ID\":1,\"NAME\":\"中文\",\"AMOUNT\":12345.67},\n"
            "{\"ID\":22,\"NAME\":\"a,\\\"b\\\"\\nc\",\"AMOUNT\":null},\n"
            "{\"ID\":3,\"NAME\":\"\",\"AMOUNT\":-0.01}\n"
            "]\n");
  // With no rows, JSON still writes a valid empty array. The table writes only the row count, and
  // no header when there are no columns.
  EXPECT_EQ(Render(TFormat::Json, fields, {}), "[]\n");
  EXPECT_EQ(Render(TFormat::Table, {}, {}), "(0 rows)\n");
}

// The column name holds a quote and a backslash, so keys must be escaped too. The cases cover
// control characters, DEL, an embedded NUL and four-byte UTF-8. Invalid bytes become U+FFFD: \xFF
// and the \xC3 cut short by "(" give one replacement each.
TEST(SocketClientFormatTest, JsonStringsParseBackWithAJsonParser) {
  const std::vector<TPacketField> fields{Field("K\"ey\\", TFieldType::VarChar), Field("ID", TFieldType::Integer)};
  const std::vector<std::pair<std::string, std::string>> cases{
      {"say \"hi\" \\ there", "say \"hi\" \\ there"},
      {std::string("\x01\x1F\t\n\r\b\f\x7F", 9), std::string("\x01\x1F\t\n\r\b\f\x7F", 9)},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
      {"中文 and 😀", "中文 and 😀"},
      {"bad \xFF\xC3( end", "bad \xEF\xBF\xBD\xEF\xBF\xBD( end"},  // replaced by U+FFFD, not passed
      {"\xE4\xB8", "\xEF\xBF\xBD"},
  };
  std::vector<std::vector<TPacketValue>> rows;
  for (const auto& c : cases) rows.push_back({TPacketValue::Text(c.first), TPacketValue::Int(1)});
  const std::string json = Render(TFormat::Json, fields, rows);
  // Parsing with an independent JSON library checks the escaping itself, not just the expected
  // text.
  const nlohmann::json parsed = nlohmann::json::parse(json);  // throws on anything that is not JSON
  ASSERT_EQ(parsed.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Looking up the escaped key shows the name's quote and backslash came back intact.
    EXPECT_EQ(parsed[i]["K\"ey\\"].get<std::string>(), cases[i].second) << i;
    EXPECT_EQ(parsed[i]["ID"].get<int>(), 1);
  }
}

TEST(SocketClientFormatTest, EmptyResults) {
  EXPECT_EQ(Render(TFormat::Table, {}, {}), "(0 rows)\n");
}

// ---- the program against a running server ----------------------------------------------

class SocketClientTest : public appserver::testing::TServedObjectFixture {
 protected:
  // Both rows are in place before each test. PRICE has two decimals, so it prints as 0.25 and
  // 12345.67.
  void SetUp() override {
    TServedObjectFixture::SetUp();
    Exec("CREATE TABLE STOCK (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), PRICE NUMERIC(15,2))");
    Exec("INSERT INTO STOCK VALUES (1, 'bolt', 0.25)");
    Exec("INSERT INTO STOCK VALUES (2, 'nut', 12345.67)");
  }
  // The port of the server in this process goes first on the command line. Run serves this
  // thread's queue while the program works, so the server can make objects for it.
  appserver::testing::TProgramRun Client(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--port", std::to_string(Port())});
    return Run(SS_SOCKETCLIENT_PATH, arguments);
  }
};

// The query's result is printed as the table format shown in TableCsvAndJson, with "(2 rows)" at
// the end and nothing on standard error.
TEST_F(SocketClientTest, QueryPrintsTheRows) {
  const auto run = Client({"query", "SELECT ID, NAME, PRICE FROM STOCK ORDER BY ID"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "ID | NAME | PRICE\n"
            "---+------+---------\n"
            " 1 | bolt |     0.25\n"
            " 2 | nut  | 12345.67\n"
            "(2 rows)\n");
  EXPECT_EQ(run.Err, "");
}

// The block adds rows 3 to 2500 to the two from SetUp, 2500 rows in all, each with a Chinese name.
TEST_F(SocketClientTest, QueryPagesThroughLargeResultsInEveryFormat) {
  // The SQL text goes to the engine as the server sends it: in the ANSI code page.
  Exec(text::Utf8ToAnsi("EXECUTE BLOCK AS DECLARE I INTEGER = 3; BEGIN WHILE (I <= 2500) DO BEGIN "
                        "INSERT INTO STOCK VALUES (:I, '零件' || :I, :I); I = I + 1; END END"));
  // Pages of 1000 rows are fewer than the 2500 rows, so the client must fetch more than one page
  // to print them all.
  const auto csv = Client({"--page", "1000", "--slot", "4", "--format", "csv", "query",
                           "SELECT ID, NAME FROM STOCK ORDER BY ID"});
  ASSERT_EQ(csv.ExitCode, 0) << csv.Err;
  std::istringstream lines(csv.Out);
  std::string line;
  // getline splits on "\n" alone, so each CSV line keeps its "\r".
  std::getline(lines, line);
  EXPECT_EQ(line, "ID,NAME\r");
  int count = 0;
  while (std::getline(lines, line)) ++count;
  EXPECT_EQ(count, 2500);
  // The last row must be complete, with its CRLF on both sides.
  EXPECT_NE(csv.Out.find("\r\n2500,零件2500\r\n"), std::string::npos);

  const auto json = Client({"--format", "json", "query", "SELECT NAME FROM STOCK WHERE ID = 2500"});
  ASSERT_EQ(json.ExitCode, 0) << json.Err;
  EXPECT_EQ(json.Out, "[\n{\"NAME\":\"零件2500\"}\n]\n");
}

// Chinese text of a GBK column and in the engine's message, in every format.
TEST_F(SocketClientTest, ChineseTextInEveryFormatAndInMessages) {
  // UNIQUE on the GBK column makes the second insert of the same text fail later in this test.
  Exec("CREATE TABLE G (ID INTEGER NOT NULL PRIMARY KEY, N VARCHAR(20) CHARACTER SET GBK UNIQUE)");
  const auto insert = Client({"exec", "INSERT INTO G VALUES (1, '中文')"});
  ASSERT_EQ(insert.ExitCode, 0) << insert.Err;
  const std::string query = "SELECT ID, N FROM G";
  const auto table = Client({"query", query});
  // Column N is 4 wide because 中文 takes 4 terminal columns. One row is counted as "(1 row)",
  // singular.
  EXPECT_EQ(table.Out,
            "ID | N\n"
            "---+-----\n"
            " 1 | 中文\n"
            "(1 row)\n")
      << table.Err;
  EXPECT_EQ(Client({"--format", "csv", "query", query}).Out, "ID,N\r\n1,中文\r\n");
  EXPECT_EQ(Client({"--format", "json", "query", query}).Out, "[\n{\"ID\":1,\"N\":\"中文\"}\n]\n");

  // The engine's duplicate-key message must reach standard error with the Chinese value readable,
  // and the program must exit with 1.
  const auto duplicate = Client({"exec", "INSERT INTO G VALUES (2, '中文')"});
  EXPECT_EQ(duplicate.ExitCode, 1);
  EXPECT_NE(duplicate.Err.find("'中文'"), std::string::npos) << duplicate.Err;
  // An unknown quoted Chinese column name must come back readable in the engine's message lines.
  const auto unknown = Client({"query", "SELECT \"名称\" FROM G"});
  EXPECT_EQ(unknown.ExitCode, 1);
  EXPECT_NE(unknown.Err.find("Column unknown\n  名称\n"), std::string::npos) << unknown.Err;
}

// A successful exec prints "OK", and the change is checked in the database directly.
TEST_F(SocketClientTest, ExecChangesAndFailuresExitWithOne) {
  const auto exec = Client({"exec", "UPDATE STOCK SET NAME = 'screw' WHERE ID = 1"});
  EXPECT_EQ(exec.ExitCode, 0) << exec.Err;
  EXPECT_EQ(exec.Out, "OK\n");
  EXPECT_EQ(TextColumn("SELECT NAME FROM STOCK WHERE ID = 1"), std::vector<std::string>{"screw"});

  // A failed statement gives one summary line, then each line of the engine's message indented by
  // two spaces, and exit code 1.
  const auto bad = Client({"exec", "UPDATE NOWHERE SET X = 1"});
  EXPECT_EQ(bad.ExitCode, 1);
  EXPECT_EQ(bad.Err,
            "socketclient: the server could not run the statement: Dynamic SQL Error\n"
            "  SQL error code = -204\n"
            "  Table unknown\n"
            "  NOWHERE\n"
            "  At line 1, column 8\n");
  // VALUE is not accepted as an alias here, so even on slot 5 the query fails with the engine's
  // "Token unknown".
  const auto reserved = Client({"--slot", "5", "query", "SELECT ID AS VALUE FROM STOCK"});
  EXPECT_EQ(reserved.ExitCode, 1);
  EXPECT_NE(reserved.Err.find("socketclient: the server could not run the query: Dynamic SQL Error\n"),
            std::string::npos) << reserved.Err;
  EXPECT_NE(reserved.Err.find("Token unknown"), std::string::npos) << reserved.Err;
  // A statement run as a query that returns no cursor still runs. The client adds a line telling
  // the user to use exec, and the count below shows the row was deleted.
  const auto noRows = Client({"query", "DELETE FROM STOCK WHERE ID = 2"});
  EXPECT_EQ(noRows.ExitCode, 1);
  EXPECT_EQ(noRows.Err,
            "socketclient: the server could not run the query: Cursor not returned from Query\n"
            "socketclient: the statement returns no rows and has been carried out; use exec for such statements\n");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM STOCK WHERE ID = 2"), 0);
}

// The servers command prints a heading and then each registered ProgID on its own line, indented
// by two spaces.
TEST_F(SocketClientTest, ServersAndCall) {
  const auto servers = Client({"servers"});
  EXPECT_EQ(servers.ExitCode, 0) << servers.Err;
  EXPECT_NE(servers.Out.find(std::string("Application servers:\n  ") + protocol::kAppServerProgId + "\n"), std::string::npos)
      << servers.Out;

  // A call that returns a list of names prints one name per line.
  const auto names = Client({"call", protocol::kAppServerProgId, "AS_GetProviderNames"});
  EXPECT_EQ(names.ExitCode, 0) << names.Err;
  EXPECT_EQ(names.Out, "opvd\nopvd01\nopvd1\nopvd2\nopvd3\nopvd4\nopvd5\nopvd6\n");

  // A boolean result prints as "true".
  const auto opened = Client({"call", protocol::kAppServerProgId, "openqry", "SELECT 1 FROM RDB$DATABASE"});
  EXPECT_EQ(opened.Out, "true\n");

  // The argument "null" is passed on as a null value. A server error is printed with its code in
  // hex, in parentheses, with exit code 1.
  const auto refused = Client({"call", protocol::kAppServerProgId, "AS_GetParams", "opvd7", "null"});
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_EQ(refused.Err, "socketclient: Provider not exported: opvd7 (0x8000FFFF)\n");

  // Only the prefix is checked here; the rest of the message comes from the server.
  const auto unknown = Client({"call", "No.SuchClass", "Go"});
  EXPECT_EQ(unknown.ExitCode, 1);
  EXPECT_EQ(unknown.Err.rfind("socketclient: ", 0), 0u);
}

// Each failure kind has its own exit code: 3 when no connection can be made (nothing listens on
// port 1 here), 2 for a bad command line with the usage text on standard error, and 0 for --help
// with the usage text on standard output.
TEST_F(SocketClientTest, UnreachableServerAndWrongCommandLinesHaveTheirOwnCodes) {
  const auto refused = Run(SS_SOCKETCLIENT_PATH, {"--host", "127.0.0.1", "--port", "1", "servers"});
  EXPECT_EQ(refused.ExitCode, 3);
  EXPECT_EQ(refused.Err, "socketclient: cannot connect to 127.0.0.1:1: connection refused\n");
  const auto usage = Run(SS_SOCKETCLIENT_PATH, {"query"});
  EXPECT_EQ(usage.ExitCode, 2);
  EXPECT_EQ(usage.Err.rfind("socketclient: query takes one SQL text (quote it)\nusage: socketclient", 0), 0u);
  const auto help = Run(SS_SOCKETCLIENT_PATH, {"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Out.rfind("usage: socketclient", 0), 0u);
}

}  // namespace
}  // namespace ss::socketclient
