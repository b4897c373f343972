// What the concurrency kit costs: stream hand-offs between threads, pool jobs and owned tasks.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"

namespace {

using nelva::AsyncStream;

// Yield and take on one thread: the cost of the queue and its lock alone.
void BM_AsyncStreamYieldThenNext(benchmark::State& state) {
  const auto batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    AsyncStream<int> stream;
    for (int i = 0; i < batch; ++i) stream.yield(i);
    stream.finish();
    long sum = 0;
    while (auto value = stream.next()) sum += *value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_AsyncStreamYieldThenNext)->Arg(1024);

// Producers on their own threads, one consumer waiting in next(): the engine-to-reader road.
void BM_AsyncStreamProducersToOneConsumer(benchmark::State& state) {
  const auto producers = static_cast<int>(state.range(0));
  constexpr int perProducer = 10000;
  for (auto _ : state) {
    AsyncStream<int> stream;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&stream] {
        for (int i = 0; i < perProducer; ++i) stream.yield(i);
      });
    }
    long count = 0;
    std::thread finisher([&] {
      for (auto& thread : threads) thread.join();
      stream.finish();
    });
    while (stream.next()) ++count;
    finisher.join();
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * producers * perProducer);
}
BENCHMARK(BM_AsyncStreamProducersToOneConsumer)->Arg(1)->Arg(4)->UseRealTime();

// A burst of small detached jobs, drained.
void BM_TaskPoolBurst(benchmark::State& state) {
  nelva::TaskPool pool;
  const auto jobs = static_cast<int>(state.range(0));
  std::atomic<long> ran = 0;
  for (auto _ : state) {
    for (int i = 0; i < jobs; ++i) pool.submit([&ran] { ++ran; });
    pool.waitUntilIdle(nelva::noDeadline);
  }
  state.SetItemsProcessed(state.iterations() * jobs);
}
BENCHMARK(BM_TaskPoolBurst)->Arg(1000)->UseRealTime();

// Starting and joining one owned task: the price of a task per dictation stream.
void BM_OwnedTaskStartAndJoin(benchmark::State& state) {
  for (auto _ : state) {
    nelva::OwnedTask task([](std::stop_token) {});
    task.join();
  }
}
BENCHMARK(BM_OwnedTaskStartAndJoin)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
