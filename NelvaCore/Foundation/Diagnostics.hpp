#pragma once

// Failures that the library swallows by design (a live-caption request that failed, a reply that
// came too late, a clean-up that could not run) are still counted here and handed to a log
// function the host may install. Without one they go nowhere, as before.
//
//   Diagnostics::setSink([](const Diagnostics::Event& e) { std::cerr << e.component << ": "
//                                                                     << e.what << "\n"; });
//   Diagnostics::report("ZipformerEngine", "live caption request failed", error.what());
//   Diagnostics::count("ZipformerEngine", "live caption request failed");   // 1
//
// Thread contract: every call may run on any thread at once. The sink runs on the reporting
// thread, outside the counters' lock; it must not block and must not throw (a throw is dropped).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nelva::Diagnostics {

struct Event {
  std::string_view component;  // the reporting type, "SidecarProcess"
  std::string_view what;       // a fixed sentence naming the kind of failure
  std::string_view detail;     // the error's own text, possibly empty
};

using Sink = std::function<void(const Event&)>;

// Installs the host's log function; an empty function removes it.
void setSink(Sink sink);

// Counts one failure of this kind and passes it to the sink.
void report(std::string_view component, std::string_view what, std::string_view detail = {});

// How many failures of this kind were reported since the start (or the last reset).
std::uint64_t count(std::string_view component, std::string_view what);
// All kinds together.
std::uint64_t total();

// Clears the counters (tests).
void resetCounts();

}  // namespace nelva::Diagnostics
