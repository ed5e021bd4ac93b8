// ss_stalled_readers: what clients that ask for a large reply and then never
// read it cost sockhost, bounded in time, on loopback only.
//
//   ss_stalled_readers [--sockhost PATH]... [--clients N] [--rows R] [--observe S]
//
// For each sockhost given (default: the one beside this program), one after
// the other in the same run so that before and after meet the same machine:
//  1. starts it in a folder of its own (TSoakHost) and fills the table BIG
//     with R rows (default 200,000) of about 110 bytes each in the packet;
//  2. one reading client fetches `SELECT ID, S FROM BIG` with
//     AS_GetRecords("opvd", -1, ...) and reads the reply whole: its frame is
//     the wire size of one large reply, and the engine's caches are warm;
//     while it stays connected, the host's resident memory is what a
//     client costs once its reply is sent (its object, cursor and the page
//     its provider reads ahead);
//  3. one client sends the same request and never reads: once the host's
//     resident memory has settled, (resident - rest) / wire size is the
//     ratio of memory to wire bytes for one pending reply, and (resident -
//     served client) / wire size that of the reply alone; the client then
//     closes and the host is given a moment to settle;
//  4. N clients (default 5) send the same request and never read, staying
//     connected: resident memory is sampled every 100 ms for S seconds
//     (default 100); the report gives the start, the peak, the level held at
//     the end and for how long memory stayed above the start by more than a
//     tenth of the peak's rise.
// Exit code 0 when every host could be measured, 1 otherwise, 2 for a wrong
// command line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "SoakHost.h"
#include "client/Connection.h"
#include "platform/sys/ProcessPaths.h"
#include "support/Frames.h"
#include "support/WireClient.h"
#include "support/CountArgument.h"
#include "protocol/AppServerName.h"

namespace ss::soak {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char16_t* kProgId = protocol::kAppServerProgIdW;
constexpr const char16_t* kSelect = u"SELECT ID, S FROM BIG";
constexpr int kMaxClients = 64;
constexpr int kMaxRows = 2'000'000;
constexpr int kMaxObserve = 600;
constexpr auto kSampleEvery = 100ms;
// Resident memory counts as settled when it moved less than this over kSettled.
constexpr long kSettleKiB = 512;
constexpr auto kSettled = 2s;
constexpr auto kSettleLimit = 30s;

constexpr const char* kUsage =
    "usage: ss_stalled_readers [--sockhost PATH]... [--clients N] [--rows R] [--observe S]\n"
    "Runs each sockhost (default: the one beside this program) in a folder of its own under /tmp, on\n"
    "loopback only: one large reply pending for one client, then N clients (default 5) that ask for\n"
    "all R rows (default 200000) and never read, watched for S seconds (default 100).\n";

struct TOptions {
  std::vector<std::string> Hosts;
  int Clients = 5;
  int Rows = 200'000;
  int Observe = 100;
};

using test::ParseCount;

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
    const std::string value = argv[++i];
    if (name == "--sockhost") {
      if (!std::filesystem::exists(value)) throw std::invalid_argument("no sockhost at " + value);
      options.Hosts.push_back(value);
    } else if (name == "--clients") {
      options.Clients = ParseCount(value, 1, kMaxClients, "--clients");
    } else if (name == "--rows") {
      options.Rows = ParseCount(value, 1, kMaxRows, "--rows");
    } else if (name == "--observe") {
      options.Observe = ParseCount(value, 1, kMaxObserve, "--observe");
    } else {
      throw std::invalid_argument("unknown option " + name);
    }
  }
  if (options.Hosts.empty())
    options.Hosts.push_back(std::filesystem::path(sys::ExecutablePath()).parent_path() / "sockhost");
  return options;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A raw client with its object, the select opened, ready to ask for the rows.
class TRowsClient {
 public:
  explicit TRowsClient(std::uint16_t port) : FWire(port) {
    FObject = FWire.Create(kProgId);
    const com::LONG openId = LookUp(u"openqry");
    FGetRecordsId = LookUp(u"AS_GetRecords");
    testing::TValues open{testing::I4(FObject), testing::I4(openId), testing::I4(1), testing::Bool(true),
                          testing::I4(1), testing::I4(0), testing::Text(kSelect)};
    FWire.Call(testing::Frame(0xDA02, open), 0xDB02);
  }
  // Asks for every row in one packet.
  void AskForAll() { FWire.Send(testing::GetRecordsRequest(FObject, FGetRecordsId, u"opvd", -1)); }
  // The reply's frame size.
  std::size_t ReadReply() { return FWire.ReceiveFrame().size(); }

 private:
  com::LONG LookUp(std::u16string_view name) {
    const auto values = FWire.Call(testing::LookupRequest(FObject, name), 0xDB03);
    if (values.size() != 2 || values[0].Integer != 0) throw std::runtime_error("cannot look up a method");
    return values[1].Integer;
  }

  testing::TWireClient FWire;
  com::LONG FObject = 0;
  com::LONG FGetRecordsId = 0;
};

void FillTable(std::uint16_t port, int rows) {
  client::TConnection connection("127.0.0.1", port);
  client::TObject layer = connection.Create(protocol::kAppServerProgId);
  if (!layer.Call("queryExec", {u"CREATE TABLE BIG (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(100))"}).ToBool())
    throw std::runtime_error("cannot create the table");
  const std::string fill = "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < " + std::to_string(rows) +
                           ") DO BEGIN INSERT INTO BIG (ID, S) VALUES (:I, RPAD('row ' || :I, 100, 'x')); "
                           "I = I + 1; END END";
  if (!layer.Call("queryExec", {com::TVariant::FromUtf8(fill)}).ToBool())
    throw std::runtime_error("cannot fill the table");
}

// Waits until resident memory stops moving; the level it settled at.
long Settle(const TSoakHost& host) {
  const auto end = Clock::now() + kSettleLimit;
  long last = host.ResidentKiB();
  auto stableSince = Clock::now();
  while (Clock::now() < end) {
    std::this_thread::sleep_for(kSampleEvery);
    const long now = host.ResidentKiB();
    if (std::abs(now - last) > kSettleKiB) {
      last = now;
      stableSince = Clock::now();
    } else if (Clock::now() - stableSince >= kSettled) {
      return now;
    }
  }
  return host.ResidentKiB();
}

bool Measure(const std::string& program, const TOptions& options) {
  std::printf("== %s\n", program.c_str());
  std::fflush(stdout);
  TSoakHost host(program);
  host.Start();
  FillTable(host.Port(), options.Rows);

  std::size_t wireBytes = 0;
  long served = 0;
  {
    TRowsClient reader(host.Port());
    reader.AskForAll();
    wireBytes = reader.ReadReply();
    // The reader's object stays: its connection, its cursor and the next
    // page the provider reads ahead.
    served = Settle(host);
  }
  const long quiet = Settle(host);
  std::printf("  one reply: %zu bytes on the wire; host at rest: %ld KiB; with a client served and still\n"
              "  connected (its object, cursor and the page read ahead): %ld KiB (+%ld KiB)\n",
              wireBytes, quiet, served, served - quiet);

  {
    TRowsClient stalled(host.Port());
    stalled.AskForAll();
    const long pending = Settle(host);
    const double ratio = static_cast<double>(pending - quiet) * 1024.0 / static_cast<double>(wireBytes);
    const double replyRatio = static_cast<double>(pending - served) * 1024.0 / static_cast<double>(wireBytes);
    std::printf("  one pending reply: resident %ld KiB: %.2f x its wire size above rest, %.2f x above a client\n"
                "  served and still connected (the reply alone)\n",
                pending, ratio, replyRatio);
  }
  const long start = Settle(host);

  std::vector<std::unique_ptr<TRowsClient>> clients;
  for (int i = 0; i < options.Clients; ++i) clients.push_back(std::make_unique<TRowsClient>(host.Port()));
  const auto sent = Clock::now();
  for (auto& client : clients) client->AskForAll();
  long peak = start;
  double peakAt = 0;
  std::vector<std::pair<double, long>> samples;
  while (SecondsSince(sent) < options.Observe && host.Running()) {
    std::this_thread::sleep_for(kSampleEvery);
    const long now = host.ResidentKiB();
    samples.emplace_back(SecondsSince(sent), now);
    if (now > peak) {
      peak = now;
      peakAt = samples.back().first;
    }
  }
  const long held = samples.empty() ? start : samples.back().second;
  const long line = start + (peak - start) / 10;
  double heldFor = 0;
  for (const auto& [at, kib] : samples)
    if (kib > line) heldFor = at;
  const bool stillHeld = !samples.empty() && samples.back().second > line;
  std::printf("  %d clients that never read: start %ld KiB, peak %ld KiB (+%ld KiB, %.1f s after the requests)\n",
              options.Clients, start, peak, peak - start, peakAt);
  std::printf("  held at the end of %d s: %ld KiB (+%ld KiB); above start + 10%% of the rise %s %.1f s\n",
              options.Observe, held, held - start, stillHeld ? "for the whole watch, at least" : "for", heldFor);
  std::fflush(stdout);
  clients.clear();
  host.Stop(20s);
  return true;
}

}  // namespace
}  // namespace ss::soak

int main(int argc, char** argv) {
  ss::soak::TOptions options;
  try {
    options = ss::soak::ParseOptions(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n%s", e.what(), ss::soak::kUsage);
    return 2;
  }
  bool measured = true;
  for (const std::string& host : options.Hosts) {
    try {
      measured = ss::soak::Measure(host, options) && measured;
    } catch (const std::exception& e) {
      std::printf("  failed: %s\n", e.what());
      measured = false;
    }
  }
  return measured ? 0 : 1;
}
