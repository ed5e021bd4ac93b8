// The interceptors' work on data packets like the fetch benchmark's (100,000
// rows of six columns in pages of 5000 or 50 rows), without sockets: zstd with one stream per
// direction against a frame per block, at a few levels, and the secure
// channel's seal and open. Counters: the wire bytes per payload byte
// ("ratio") and the payload bytes handled per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "appserver/packet/DataPacket.h"
#include "intercept/secure/SecureChannel.h"
#include "intercept/zstd/ZstdCodec.h"

namespace {

using namespace ss;
using namespace ss::intercept;
using TBytes = std::vector<std::uint8_t>;

// Rows in all pages together.
constexpr int kRows = 100'000;

// The packets of pages of pageRows rows, as the provider writes them.
std::vector<TBytes> MakePages(int pageRows) {
  {
    using namespace appserver::packet;
    std::vector<TPacketField> fields(6);
    const char* names[] = {"ID", "NAME", "CODE", "V", "TS", "AMOUNT"};
    const TFieldType types[] = {TFieldType::Integer, TFieldType::VarChar, TFieldType::VarChar,
                                TFieldType::Double,  TFieldType::Timestamp, TFieldType::Numeric};
    for (int i = 0; i < 6; ++i) {
      fields[i].Name = names[i];
      fields[i].Type = types[i];
    }
    fields[1].Size = 40;
    fields[2].Size = 80;
    fields[5].Size = 8;
    fields[5].Scale = -2;
    std::vector<TBytes> result;
    // Integer division sets the page count: 5000-row pages give 20 packets and 50-row pages give
    // 2000, and a page size that does not divide 100,000 drops the leftover rows.
    for (int page = 0; page < kRows / pageRows; ++page) {
      TRowEncoder rows(6);
      for (int r = 0; r < pageRows; ++r) {
        // Ids run on across pages from 0 to 99,999, so no two rows in the whole set carry the same
        // texts.
        const int id = page * pageRows + r;
        const std::string name = "Customer " + std::to_string(id) + " of the north-east region";
        const std::string code = "ORD-" + std::to_string(id) + "-abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        rows.BeginRow();
        rows.PutValue(0, types[0], TPacketValue::Int(id));
        rows.PutValue(1, types[1], TPacketValue::Text(name));
        rows.PutValue(2, types[2], TPacketValue::Text(code));
        rows.PutValue(3, types[3], TPacketValue::Real64(id * 1.25));
        // The first part grows by one every 86,400 ids and the second is the id's remainder times
        // 1000; for example, id 90,000 gives 737426 and 3,600,000.
        rows.PutValue(4, types[4], TPacketValue::DateTime(737425 + id / 86400, static_cast<std::uint32_t>(id % 86400) * 1000));
        rows.PutValue(5, types[5], TPacketValue::Int(id));
        rows.EndRow();
      }
      // Each packet is the prefix made from the field list and row count, followed by the first
      // pageRows rows of the encoder's body.
      const std::string prefix = PacketPrefix(TPacketKind::Data, 0, fields, static_cast<std::uint32_t>(pageRows));
      const std::string_view body = rows.Front(static_cast<std::size_t>(pageRows));
      TBytes packet(prefix.begin(), prefix.end());
      packet.insert(packet.end(), body.begin(), body.end());
      result.push_back(std::move(packet));
    }
    return result;
  }
}

// Both sets are built once, on the first call, and kept for the whole run; any page value other
// than 5000 returns the 50-row set.
const std::vector<TBytes>& Pages(std::int64_t pageRows) {
  static const std::vector<TBytes> large = MakePages(5000);
  static const std::vector<TBytes> small = MakePages(50);
  return pageRows == 5000 ? large : small;
}

void BM_Zstd(benchmark::State& state) {
  TZstdSettings settings;
  settings.Streaming = state.range(0) != 0;
  settings.Level = static_cast<int>(state.range(1));
  std::int64_t in = 0;
  std::int64_t out = 0;
  // Sender and receiver are made anew each iteration, so a streaming run starts fresh streams
  // every time and all pages of one pass share them.
  for (auto _ : state) {
    TZstdCodec sender(settings);
    TZstdCodec receiver(settings);
    for (const TBytes& page : Pages(state.range(2))) {
      // Compress rewrites the payload in place, so its size afterwards is the wire size; Expand
      // then restores it on the receiving side.
      TVectorPayload payload(page);
      sender.Compress(payload);
      out += static_cast<std::int64_t>(payload.Size());
      receiver.Expand(payload);
      in += static_cast<std::int64_t>(page.size());
    }
  }
  state.SetBytesProcessed(in);
  state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(in);
}
// The product gives eight runs: streaming or framed, levels 1 and 3, and both page sizes.
BENCHMARK(BM_Zstd)
    ->ArgNames({"streaming", "level", "page"})
    ->ArgsProduct({{1, 0}, {1, 3}, {5000, 50}})
    ->Unit(benchmark::kMillisecond);

// The key is a fixed fill shared by both ends; the replay guards live across iterations while the
// channels are rebuilt each time.
void BM_SecureSealOpen(benchmark::State& state) {
  std::array<std::uint8_t, TSecretKey::kSize> bytes{};
  bytes.fill(0x5A);
  const TSecretKey key(bytes);
  TReplayGuard clientGuard;
  TReplayGuard serverGuard;
  std::int64_t in = 0;
  for (auto _ : state) {
    TSecureChannel client(TSecureChannel::TRole::Client, key, clientGuard);
    TSecureChannel server(TSecureChannel::TRole::Server, key, serverGuard);
    for (const TBytes& page : Pages(5000)) {
      TVectorPayload payload(page);
      // Seal and Open are given the same number, and each page is sealed and opened in turn.
      client.Seal(0xDB02, payload);
      server.Open(0xDB02, payload);
      in += static_cast<std::int64_t>(page.size());
    }
  }
  state.SetBytesProcessed(in);
}
BENCHMARK(BM_SecureSealOpen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
