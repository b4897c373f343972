// What one motion call costs, and that it allocates nothing: the host calls it for every classed
// node on every frame. Every heap allocation of this program goes through the counting operator
// new below, so a call that allocated would show in allocations_per_call (and stop the benchmark
// with an error).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <vector>

#include "NelvaCore/Mascot/MascotArt.hpp"
#include "NelvaCore/Mascot/MascotMotion.hpp"

namespace {
std::atomic<long> allocations{0};

void* counted(std::size_t size, std::size_t alignment) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return counted(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return counted(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return counted(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return counted(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace nelva;

struct ClassedNode {
  const MascotArt::Node* node;
  std::size_t frame;  // which of the frames below: the character and mood it is drawn in
};

void collect(const MascotArt::Node& node, std::size_t frame, std::vector<ClassedNode>& into) {
  if (!node.classes.empty()) into.push_back({&node, frame});
  if (const auto* group = std::get_if<MascotArt::GroupShape>(&node.shape)) {
    for (const MascotArt::Node& child : group->children) collect(child, frame, into);
  }
}

// Every classed node of every character and mood, each with its own frame: what a host that draws
// all of them once per frame asks for.
void BM_MotionPerCall(benchmark::State& state) {
  std::vector<MascotMotion::Frame> frames;
  std::vector<ClassedNode> nodes;
  for (const MascotArt::Mascot& mascot : MascotArt::all()) {
    for (const auto& [mood, root] : mascot.moods) {
      frames.push_back(MascotMotion::Frame{
          .t = 0, .mood = mood, .level = 0.6, .motion = 1, .flags = mascot.flags()});
      collect(root, frames.size() - 1, nodes);
    }
  }
  if (nodes.empty()) {
    state.SkipWithError("the mascot catalogue is missing");
    return;
  }
  // The class tables are built on the first call; that one-time work is not a call's cost.
  benchmark::DoNotOptimize(
      MascotMotion::motion(nodes[0].node->classes, nodes[0].node->box, frames[nodes[0].frame]));
  double t = 0;
  std::size_t i = 0;
  const long before = allocations.load();
  for (auto _ : state) {
    const ClassedNode& classed = nodes[i];
    MascotMotion::Frame& frame = frames[classed.frame];
    frame.t = t;
    auto moved = MascotMotion::motion(classed.node->classes, classed.node->box, frame);
    benchmark::DoNotOptimize(moved);
    if (++i == nodes.size()) {
      i = 0;
      t += 1.0 / 60;
    }
  }
  const long during = allocations.load() - before;
  state.counters["allocations_per_call"] =
      static_cast<double>(during) / static_cast<double>(state.iterations());
  state.counters["nodes"] = static_cast<double>(nodes.size());
  state.SetItemsProcessed(state.iterations());
  if (during != 0) state.SkipWithError("motion allocated on the heap");
}
BENCHMARK(BM_MotionPerCall);

}  // namespace

BENCHMARK_MAIN();
