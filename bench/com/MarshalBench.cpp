// An empty method called through a marshalled proxy across two threads,
// against a plain two-thread ping-pong (mutex + condition variable) measured
// in the same run. Prints the ratio of the two at the end (target: <= 2.0).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/comrt/Apartment.h"
#include "platform/comrt/CallTask.h"
#include "platform/comrt/DispatchImpl.h"
#include "platform/comrt/Event.h"
#include "platform/comrt/Marshal.h"

namespace {

using namespace ss::com;

// ---- the baseline: one round trip per iteration ----
class TPingPong {
 public:
  // The thread starts in the initializer list. FThread is declared after the mutex, the condition
  // variable and both flags, so those already exist when Serve first takes the lock.
  TPingPong() : FThread([this] { Serve(); }) {}
  ~TPingPong() {
    {
      // FStop is set under the lock so that Serve's wait predicate cannot miss it. Serve checks
      // FStop before FRequest, so a request still pending at shutdown is dropped.
      std::lock_guard lock(FLock);
      FStop = true;
    }
    FWake.notify_all();
    FThread.join();
  }
  // One round trip: raise FRequest, wake the serving thread, then sleep until Serve clears the
  // flag. Both threads wait on the same condition variable with different predicates, so every
  // wake-up uses notify_all to reach whichever side is waiting.
  void RoundTrip() {
    std::unique_lock lock(FLock);
    FRequest = true;
    FWake.notify_all();
    FWake.wait(lock, [this] { return !FRequest; });
  }

 private:
  void Serve() {
    std::unique_lock lock(FLock);
    for (;;) {
      FWake.wait(lock, [this] { return FRequest || FStop; });
      if (FStop) return;
      FRequest = false;
      FWake.notify_all();
    }
  }
  std::mutex FLock;
  std::condition_variable FWake;
  bool FRequest = false;
  bool FStop = false;
  std::thread FThread;
};

// The baseline: each iteration is one hand-over to the serving thread and one hand-back.
void BM_PlainPingPong(benchmark::State& state) {
  TPingPong pingPong;
  for (auto _ : state) pingPong.RoundTrip();
}
BENCHMARK(BM_PlainPingPong)->UseRealTime();

// ---- the marshalled call ----
class TEmpty final : public TComObject<TDispatchImpl<IDispatch>> {
 public:
  // Nothing and Add become DISPIDs 1 and 2 in the type info below. The benchmarks invoke them by
  // those numbers.
  HRESULT Nothing() { return S_OK; }
  HRESULT Add(LONG a, LONG b, LONG* sum) {
    *sum = a + b;
    return S_OK;
  }

 protected:
  TTypeInfo& DispatchTypeInfo() const override {
    // The type info is built once, in a function-local static, and is shared by every TEmpty.
    static TComPtr<TTypeInfo> info = TTypeInfoBuilder<IDispatch>(u"IEmpty", IID_IDispatch)
                                         .Method<&TEmpty::Nothing>(u"Nothing", 1)
                                         .Method<&TEmpty::Add>(u"Add", 2, {In(u"a", VT_I4), In(u"b", VT_I4), RetVal(u"sum", VT_I4)})
                                         .Build();
    return *info;
  }
};

// An apartment thread serving an object; the benchmark's thread holds a proxy.
class TServedObject {
 public:
  TServedObject() {
    // The apartment thread fills the stream. The ready event orders that write before this thread
    // reads it at the unmarshal below.
    IStream* stream = nullptr;
    TEvent ready;
    FThread = std::thread([&] {
      CoInitialize(nullptr);
      FQueue = TMessageQueue::Current();
      {
        auto object = MakeComObject<TEmpty>();
        CoMarshalInterThreadInterfaceInStream(IID_IDispatch, object->Identity(), &stream);
      }
      ready.Set();
      MSG msg;
      while (GetMessage(&msg)) DispatchMessage(&msg);
      CoUninitialize();
    });
    ready.Wait(INFINITE);
    // The calling thread must already be initialised for COM. The benchmarks call CoInitialize
    // before constructing this.
    CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(FProxy.ReleaseAndGetAddressOf()));
  }
  ~TServedObject() {
    // The proxy is released while the loop still runs, so its release can still be served before
    // the quit.
    FProxy.Reset();
    FQueue->PostQuit(0);
    FThread.join();
  }
  IDispatch* Proxy() const { return FProxy.Get(); }

 private:
  std::thread FThread;
  std::shared_ptr<TMessageQueue> FQueue;
  TComPtr<IDispatch> FProxy;
};

void BM_MarshalledEmptyCall(benchmark::State& state) {
  CoInitialize(nullptr);
  {
    TServedObject served;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    for (auto _ : state) {
      // Invokes DISPID 1 (Nothing) with no arguments and no result.
      const HRESULT hr = served.Proxy()->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
      if (hr != S_OK) state.SkipWithError("call failed");
    }
  }
  CoUninitialize();
}
BENCHMARK(BM_MarshalledEmptyCall)->UseRealTime();

void BM_MarshalledCallWithArguments(benchmark::State& state) {
  CoInitialize(nullptr);
  {
    TServedObject served;
    for (auto _ : state) {
      // DISPPARAMS lists arguments right to left, so args[1] = 40 is a and args[0] = 2 is b. Add
      // then answers 42.
      VARIANT args[2];
      args[0].vt = VT_I4;
      args[0].lVal = 2;
      args[1].vt = VT_I4;
      args[1].lVal = 40;
      DISPPARAMS params{args, nullptr, 2, 0};
      VARIANT result;
      VariantInit(&result);
      served.Proxy()->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
      benchmark::DoNotOptimize(result.lVal);
    }
  }
  CoUninitialize();
}
BENCHMARK(BM_MarshalledCallWithArguments)->UseRealTime();

// Keeps each benchmark's time per iteration to print the ratio.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // ReportRuns also receives aggregate rows such as the "_median" entries when repetitions are
    // asked for, so those names land in Times as well.
    for (const auto& run : runs) Times[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // With --benchmark_repetitions the medians are compared, else the single runs.
  for (const char* suffix : {"_median", ""}) {
    const auto plain = reporter.Times.find(std::string("BM_PlainPingPong/real_time") + suffix);
    const auto call = reporter.Times.find(std::string("BM_MarshalledEmptyCall/real_time") + suffix);
    if (plain == reporter.Times.end() || call == reporter.Times.end() || plain->second <= 0) continue;
    std::printf("marshalled empty call / plain ping-pong = %.2f (target <= 2.0)\n", call->second / plain->second);
    break;
  }
  benchmark::Shutdown();
  return 0;
}
