// Value codec throughput.
//
// Packed arrays: writing and reading a 1 MiB VT_UI1 array, each reported
// with the counter "x_memcpy", its speed as a fraction of memcpy of the same
// size measured in the same run (target: at least 0.5). Strings: reading an
// array of 100,000 short strings, reported as items (values) per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Variant.h"
#include "protocol/DataBlock.h"
#include "protocol/ValueCodec.h"
#include "protocol/WireFormat.h"

namespace {

using namespace ss;
using namespace ss::com;
using namespace ss::protocol;

constexpr std::size_t kPackedBytes = 1 << 20;
constexpr LONG kStringCount = 100000;

class TNoObjects final : public IValueContext {
 public:
  LONG AdmitObject(const VARIANT&) override { return 0; }
  TComPtr<IDispatch> MakeProxy(LONG) override { return nullptr; }
};

// CPU time of the calling thread, in seconds. The machine is shared, so
// every figure here is CPU time rather than wall time.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// memcpy of kPackedBytes, in bytes per CPU second: the best of a few short
// rounds, measured right before the benchmark it is compared with, so both
// see the same load on the machine.
double MemcpyBytesPerSecond() {
  std::vector<char> from(kPackedBytes, 'a'), to(kPackedBytes);
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const double start = ThreadSeconds();
    std::size_t copies = 0;
    double elapsed = 0;
    do {
      for (int i = 0; i < 16; ++i, ++copies) {
        std::memcpy(to.data(), from.data(), kPackedBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
      }
      elapsed = ThreadSeconds() - start;
    } while (elapsed < 0.02);
    best = std::max(best, static_cast<double>(copies * kPackedBytes) / elapsed);
  }
  return best;
}

void ReportBytes(benchmark::State& state, std::size_t bytesPerIteration, double memcpyRate) {
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(bytesPerIteration);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // A rate counter is divided by the elapsed CPU time: this reads as our
  // speed over memcpy's.
  state.counters["x_memcpy"] = benchmark::Counter(bytes / memcpyRate, benchmark::Counter::kIsRate);
}

TVariant PackedBytes() {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, kPackedBytes);
  void* data = nullptr;
  SafeArrayAccessData(array, &data);
  for (std::size_t i = 0; i < kPackedBytes; ++i) static_cast<BYTE*>(data)[i] = static_cast<BYTE>(i * 7);
  SafeArrayUnaccessData(array);
  return TVariant::AdoptArray(array);
}

TVariant ShortStrings() {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, kStringCount);
  BSTR* slots = nullptr;
  SafeArrayAccessData(array, reinterpret_cast<void**>(&slots));
  for (LONG i = 0; i < kStringCount; ++i) {
    const std::u16string text = u"item" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    slots[i] = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  SafeArrayUnaccessData(array);
  return TVariant::AdoptArray(array);
}

// The frame holding `copies` encodings of value one after another.
std::vector<std::uint8_t> FrameOf(const VARIANT& value, int copies) {
  TNoObjects objects;
  TValueCodec codec(objects);
  auto block = TDataBlock::Create();
  block->SetActionWord(CallMarker | ActionInvoke);
  for (int i = 0; i < copies; ++i) codec.WriteValue(value, *block);
  const auto* frame = static_cast<const std::uint8_t*>(block->FrameMemory());
  return std::vector<std::uint8_t>(frame, frame + block->HeaderSize() + block->PayloadSize());
}

void BM_Memcpy1MiB(benchmark::State& state) {
  const double memcpyRate = MemcpyBytesPerSecond();
  std::vector<char> from(kPackedBytes, 'a'), to(kPackedBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kPackedBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  ReportBytes(state, kPackedBytes, memcpyRate);
}
BENCHMARK(BM_Memcpy1MiB);

void BM_WritePackedBytes1MiB(benchmark::State& state) {
  const double memcpyRate = MemcpyBytesPerSecond();
  TNoObjects objects;
  TValueCodec codec(objects);
  const TVariant value = PackedBytes();
  auto block = TDataBlock::Create();
  for (auto _ : state) {
    block->Reset();
    codec.WriteValue(value, *block);
    benchmark::DoNotOptimize(block->FrameMemory());
  }
  ReportBytes(state, kPackedBytes, memcpyRate);
}
BENCHMARK(BM_WritePackedBytes1MiB);

// Reads run through a frame holding several encodings, so reloading it (not
// timed) happens once every few reads.
void BM_ReadPackedBytes1MiB(benchmark::State& state) {
  const double memcpyRate = MemcpyBytesPerSecond();
  constexpr int kCopies = 4;
  TNoObjects objects;
  TValueCodec codec(objects);
  const std::vector<std::uint8_t> frame = FrameOf(PackedBytes(), kCopies);
  TComPtr<IDataBlock> block;
  int left = 0;
  TVariant value;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      block = TDataBlock::Create();
      block->LoadFrame(frame.data(), static_cast<LONG>(frame.size()), ToBool32(true));
      left = kCopies;
      state.ResumeTiming();
    }
    codec.ReadValue(*block, value);
    --left;
    benchmark::DoNotOptimize(value.parray);
  }
  ReportBytes(state, kPackedBytes, memcpyRate);
}
BENCHMARK(BM_ReadPackedBytes1MiB);

void BM_ReadShortStrings100k(benchmark::State& state) {
  TNoObjects objects;
  TValueCodec codec(objects);
  const std::vector<std::uint8_t> frame = FrameOf(ShortStrings(), 1);
  TVariant value;
  for (auto _ : state) {
    state.PauseTiming();
    auto block = TDataBlock::Create();
    block->LoadFrame(frame.data(), static_cast<LONG>(frame.size()), ToBool32(true));
    value.Clear();
    state.ResumeTiming();
    codec.ReadValue(*block, value);
    benchmark::DoNotOptimize(value.parray);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kStringCount);
}
BENCHMARK(BM_ReadShortStrings100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
