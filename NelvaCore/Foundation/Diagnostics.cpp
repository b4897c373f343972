#include "NelvaCore/Foundation/Diagnostics.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace nelva::Diagnostics {

namespace {

struct Registry {
  std::mutex lock;
  std::map<std::pair<std::string, std::string>, std::uint64_t, std::less<>> counts;
  std::uint64_t total = 0;
  std::shared_ptr<const Sink> sink;
};

// Never destroyed: work on a pool thread may still report while the process exits and runs its
// static destructors.
Registry& registry() {
  static auto* const instance = new Registry;
  return *instance;
}

}  // namespace

void setSink(Sink sink) {
  auto shared = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  auto& r = registry();
  std::lock_guard guard(r.lock);
  r.sink = std::move(shared);
}

void report(std::string_view component, std::string_view what, std::string_view detail) {
  auto& r = registry();
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard guard(r.lock);
    ++r.counts[{std::string(component), std::string(what)}];
    ++r.total;
    sink = r.sink;
  }
  if (!sink) return;
  try {
    (*sink)(Event{.component = component, .what = what, .detail = detail});
  } catch (...) {
    // A log function that throws must not turn a swallowed failure into a reported one.
  }
}

std::uint64_t count(std::string_view component, std::string_view what) {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  auto it = r.counts.find(std::pair<std::string, std::string>(component, what));
  return it == r.counts.end() ? 0 : it->second;
}

std::uint64_t total() {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  return r.total;
}

void resetCounts() {
  auto& r = registry();
  std::lock_guard guard(r.lock);
  r.counts.clear();
  r.total = 0;
}

}  // namespace nelva::Diagnostics
