// The examples of the documents (README.md and docs/*.md) are tested: every
// code block names its kind (DocBlocks.h), hex examples must decode with the
// real codecs, wire exchanges and socketclient sessions are run against a
// server in this process and must answer exactly as written, and C++
// examples are compiled into this program (DocCppExamples, generated).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "DocBlocks.h"
#include "appserver/ServedObjectFixture.h"
#include "appserver/packet/DataPacket.h"
#include "client/ClientObject.h"
#include "platform/base/Errors.h"
#include "protocol/DataBlock.h"
#include "protocol/ValueCodec.h"
#include "protocol/ValueContext.h"

namespace ss::docs {
namespace {

// The source tree's root, given to the build as a macro; every document, and every file a "file"
// block quotes, is read relative to it.
const std::string kRoot = SS_SOURCE_ROOT;

std::string ParamName(const ::testing::TestParamInfo<TDocBlock>& info) {
  std::string name;
  for (char c : info.param.File + "_" + std::to_string(info.param.Line))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// ---- every block has a kind; hex examples decode ------------------------------

TEST(DocBlocksTest, EveryBlockNamesAKnownKind) {
  // A new block kind used in a document must be added here, or this test fails on it.
  const std::set<std::string> kinds{"wire", "frames", "value", "packet", "console", "cpp", "file", "sh", "text"};
  const std::vector<TDocBlock> blocks = ReadDocBlocks(kRoot);
  // Keeps the test from passing with nothing checked, as it would if kRoot pointed at the wrong
  // place.
  EXPECT_GT(blocks.size(), 20u);
  for (const TDocBlock& block : blocks)
    EXPECT_TRUE(kinds.count(block.Kind)) << block.Where() << ": a code block of unknown kind '" << block.Kind << "'";
}

// A "file PATH" block quotes lines of a file of the source tree, whole and
// in order, so a document that shows a sample cannot drift from it.
TEST(DocBlocksTest, QuotedFilesHoldTheQuotedLines) {
  for (const TDocBlock& block : BlocksOfKind(kRoot, "file")) {
    ASSERT_EQ(block.Args.size(), 1u) << block.Where() << ": name the quoted file";
    std::ifstream in(kRoot + "/" + block.Args[0]);
    ASSERT_TRUE(in) << block.Where() << ": cannot read " << block.Args[0];
    std::stringstream whole;
    whole << in.rdbuf();
    std::string quoted;
    // Each quoted line gets its newline and the whole quote must appear as one run of text, so a
    // quote of a file's last line fails if that file has no final newline.
    for (const std::string& line : block.Lines) quoted += line + "\n";
    EXPECT_NE(whole.str().find(quoted), std::string::npos) << block.Where() << ": not as in " << block.Args[0];
  }
}

// Decodes what the codec can: object references become stand-ins.
class TDocValueContext final : public protocol::IValueContext {
 public:
  // Every object is admitted with id 0, and any id is given a fresh client object, so decoding
  // never depends on a live server.
  com::LONG AdmitObject(const com::VARIANT&) override { return 0; }
  com::TComPtr<com::IDispatch> MakeProxy(com::LONG) override { return client::MakeClientObject({}); }
};

// The values of a frame's payload, decoded one after another to its end.
std::size_t DecodeFrame(const std::string& frame) {
  com::TComPtr<protocol::IDataBlock> block = protocol::TDataBlock::Create();
  block->LoadFrame(frame.data(), static_cast<com::LONG>(frame.size()), true);
  TDocValueContext context;
  protocol::TValueCodec codec(context);
  std::size_t values = 0;
  // Values are read until no payload byte remains, and the count goes back to the caller, which
  // checks it.
  while (static_cast<protocol::TDataBlock&>(*block).ReadRemaining() > 0) {
    com::TVariant value;
    codec.ReadValue(*block, value);
    ++values;
  }
  return values;
}

TEST(DocBlocksTest, HexExamplesDecodeWhole) {
  std::size_t checked = 0;
  for (const TDocBlock& block : ReadDocBlocks(kRoot)) {
    if (block.Kind != "wire" && block.Kind != "frames" && block.Kind != "value" && block.Kind != "packet") continue;
    std::vector<THexItem> items;
    try {
      items = ParseHex(block);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    EXPECT_FALSE(items.empty()) << block.Where();
    for (const THexItem& item : items) {
      if (item.Elided) continue;
      try {
        if (block.Kind == "value") {
          // A bare value is given an 8-byte header: four fixed bytes, then the payload length in
          // little-endian order in bytes 4 to 7; a 5-byte value gets 05 00 00 00 there.
          const std::string frame = std::string("\x02\xDA\x00\x00", 4) + std::string(4, '\0') + item.Bytes;
          std::string sized = frame;
          const auto length = static_cast<std::uint32_t>(item.Bytes.size());
          for (int i = 0; i < 4; ++i) sized[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
          // Exactly one value must come out, so a value example with trailing bytes fails.
          EXPECT_EQ(DecodeFrame(sized), 1u) << block.Where() << ": more than one value";
        } else if (block.Kind == "packet") {
          appserver::packet::TDataPacketReader reader(item.Bytes);
          std::vector<appserver::packet::TPacketValue> row;
          appserver::packet::TDeltaChange change;
          // The readers run to the end so that every row or change is parsed; what they read is
          // discarded.
          if (reader.Kind() == appserver::packet::TPacketKind::Data) {
            while (reader.NextRow(row)) {
            }
          } else {
            while (reader.NextChange(change)) {
            }
          }
        } else {
          // Wire and frames items are whole frames and may hold any number of values.
          DecodeFrame(item.Bytes);
        }
        ++checked;
      } catch (const std::exception& error) {
        ADD_FAILURE() << block.Where() << " (" << item.Label << "): " << error.what() << "\n" << HexText(item.Bytes);
      }
    }
  }
  EXPECT_GT(checked, 20u);
}

// ---- examples run against a server ---------------------------------------------

class DocServedTest : public appserver::testing::TServedObjectFixture,
                      public ::testing::WithParamInterface<TDocBlock> {
 protected:
  void SetUp() override {
    TServedObjectFixture::SetUp();
    // The sample class libraries, registered under the fixture's machine root.
    if (GetParam().Has("orderbook")) {
      ASSERT_EQ(Run(SS_REGSVR_PATH, {"-s", SS_ORDERBOOK_PATH}).ExitCode, 0);
    }
    if (GetParam().Has("counter")) {
      ASSERT_EQ(Run(SS_REGSVR_PATH, {"-s", SS_COUNTER_PATH}).ExitCode, 0);
    }
    if (GetParam().Has("stock")) {
      Exec("CREATE TABLE STOCK (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20))");
      Exec("INSERT INTO STOCK VALUES (1, 'bolt')");
      Exec("INSERT INTO STOCK VALUES (2, 'nut')");
    }
  }
};

// A raw TCP client: sends frames, reads whole frames, every wait bounded.
class TRawClient {
 public:
  explicit TRawClient(std::uint16_t port) {
    // With SOCK_CLOEXEC, the programs the fixture runs do not inherit this socket.
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot connect to the test server");
  }
  ~TRawClient() { ::close(FSocket); }
  void Send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that would end the
    // test program; a partial send is not retried and counts as a failure.
    if (::send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("send failed");
  }
  std::string ReadFrame() {
    std::string frame = Read(8);
    std::uint32_t length = 0;
    // The payload length is read from bytes 4 to 7, low byte first: 10 00 00 00 gives 16.
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(frame[4 + i])) << (8 * i);
    // 1 << 26 caps a reply at 64 MiB, so a corrupt length cannot make the test wait for or buffer
    // huge data.
    if (length > (1u << 26)) throw std::runtime_error("a reply too long for an example");
    return frame + Read(length);
  }

 private:
  std::string Read(std::size_t count) {
    std::string bytes;
    while (bytes.size() < count) {
      pollfd ready{FSocket, POLLIN, 0};
      // The 30 s limit applies to each wait for more bytes, not to the whole frame.
      if (::poll(&ready, 1, 30'000) <= 0) throw std::runtime_error("no reply within 30 s");
      char buffer[4096];
      // Only the bytes still wanted are requested, so the start of the next frame stays in the
      // socket for the next ReadFrame.
      const ssize_t got = ::recv(FSocket, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
      // recv gives 0 on an orderly close and a negative value on an error; both end the exchange.
      if (got <= 0) throw std::runtime_error("the server closed the connection");
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  int FSocket = -1;
};

using DocWireTest = DocServedTest;

TEST_P(DocWireTest, RepliesAsWritten) {
  const std::vector<THexItem> items = ParseHex(GetParam());
  std::string failure;
  com::TEvent done;
  // The exchange runs on its own thread while this thread waits with WaitForEventServing, because
  // the server lives in this process.
  std::thread client([&] {
    try {
      TRawClient raw(Port());
      for (const THexItem& item : items) {
        // Items are sent and awaited in the order the block lists them; the labels decide the
        // direction.
        if (item.Label == "request") {
          raw.Send(item.Bytes);
        } else if (item.Label == "reply") {
          const std::string got = raw.ReadFrame();
          // Differences are gathered in failure and reported once, on the test thread, after the
          // join.
          if (got != item.Bytes)
            failure += "a reply differs; the server sent\n" + HexText(got) + "the text has\n" + HexText(item.Bytes);
        } else {
          failure += "an item labelled '" + item.Label + "' in a wire example\n";
        }
      }
    } catch (const std::exception& error) {
      failure += error.what();
    }
    done.Set();
  });
  EXPECT_TRUE(com::WaitForEventServing(done, 60'000));
  // After the 60 s limit has failed the test, the wait continues without limit so that the join
  // below never blocks on a client that still needs the server; its own reads give up after 30 s.
  if (!done.IsSet()) com::WaitForEventServing(done, com::INFINITE);
  client.join();
  EXPECT_EQ(failure, "") << GetParam().Where();
}

INSTANTIATE_TEST_SUITE_P(Docs, DocWireTest, ::testing::ValuesIn(BlocksOfKind(kRoot, "wire")), ParamName);

// A command line split as a POSIX shell splits simple words and quotes.
std::vector<std::string> ShellWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Quotes have no escapes and no expansion, and quoted text joins the current word: a'b c'd
    // gives the single word "ab cd".
    if (c == '\'' || c == '"') {
      const std::size_t end = line.find(c, i + 1);
      if (end == std::string::npos) throw std::runtime_error("unbalanced quote in: " + line);
      word += line.substr(i + 1, end - i - 1);
      inWord = true;
      i = end;
    } else if (c == ' ') {
      // A word is ended only by a space, never by a tab; a run of spaces ends one word, and ''
      // still yields an empty word because inWord is set.
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

using DocConsoleTest = DocServedTest;

TEST_P(DocConsoleTest, PrintsAsWritten) {
  const TDocBlock& block = GetParam();
  // Commands and the lines each is expected to print.
  std::vector<std::pair<std::string, std::string>> steps;
  for (const std::string& line : block.Lines) {
    // A line starting with "$ " opens a new command; each line after it is added, with a newline,
    // to the output that command must print.
    if (line.rfind("$ ", 0) == 0) {
      steps.emplace_back(line.substr(2), "");
    } else {
      ASSERT_FALSE(steps.empty()) << block.Where() << ": output before the first command";
      steps.back().second += line + "\n";
    }
  }
  ASSERT_FALSE(steps.empty()) << block.Where();
  for (const auto& [command, expected] : steps) {
    std::vector<std::string> words = ShellWords(command);
    ASSERT_FALSE(words.empty());
    // socketclient is dropped from the words because Run is given its path directly.
    ASSERT_EQ(words[0], "socketclient") << block.Where() << ": only socketclient runs here";
    words.erase(words.begin());
    // The example's port stands for the test server's.
    const auto port = std::find(words.begin(), words.end(), "--port");
    // "socketclient --port 9000 servers" runs with the test server's port in place of 9000; a
    // trailing "--port" with no value is left as it is, and a port is put in front.
    if (port != words.end() && port + 1 != words.end()) {
      port[1] = std::to_string(Port());
    } else {
      words.insert(words.begin(), {"--port", std::to_string(Port())});
    }
    const appserver::testing::TProgramRun run = Run(SS_SOCKETCLIENT_PATH, words);
    // Standard output and then standard error are compared as one text, so how the two streams
    // interleave is not checked.
    EXPECT_EQ(run.Out + run.Err, expected) << block.Where() << ": $ " << command;
  }
}

INSTANTIATE_TEST_SUITE_P(Docs, DocConsoleTest, ::testing::ValuesIn(BlocksOfKind(kRoot, "console")), ParamName);

}  // namespace
}  // namespace ss::docs
