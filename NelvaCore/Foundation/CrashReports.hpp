#pragma once

// The crash-report hook table. The host installs a function that forwards a message with tags to
// its crash reporter, and one that hears when the user flips the switch; code inside the library
// (the speech sidecar, when its child ends abnormally) reports through it without knowing the
// crash reporter. Nothing is queued, retried or batched.
//
// It sits with the library-wide types so that the speech engines and setup, which builds on them,
// report through the same table.
//
// Thread contract: every function may be called from any thread. The hooks are copied under one
// lock and always called outside it, so a hook may call back in (install, setEnabled) freely.
//
//   CrashReports::install([](const std::string& message, const CrashReports::Tags& tags) {...},
//                         [](bool enabled) {...});
//   CrashReports::report("Python sidecar exited with status 1", {{"sidecar_exit", "status"}});

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace nelva::CrashReports {

using Tags = std::map<std::string, std::string>;
using SendHook = std::function<void(const std::string& message, const Tags& tags)>;
using ToggledHook = std::function<void(bool enabled)>;

namespace detail {

struct Hooks {
  std::mutex lock;
  SendHook send;
  ToggledHook toggled;
  // The switch shared with usage analytics; on until the user turns it off.
  std::atomic<bool> enabled{true};
};

// Never destroyed: a child may end, and be reported, while static objects are torn down.
inline Hooks& hooks() {
  static Hooks* table = new Hooks;
  return *table;
}

}  // namespace detail

// Replaces both hooks (either may be empty).
inline void install(SendHook send, ToggledHook toggled) {
  SendHook oldSend;
  ToggledHook oldToggled;
  {
    auto& table = detail::hooks();
    std::lock_guard guard(table.lock);
    oldSend = std::exchange(table.send, std::move(send));
    oldToggled = std::exchange(table.toggled, std::move(toggled));
  }
  // The replaced hooks are destroyed here, outside the lock, in case their captures call back.
}

inline bool isEnabled() { return detail::hooks().enabled.load(); }

// Writes the switch, then tells the toggled hook (on every call, changed or not).
inline void setEnabled(bool enabled) {
  auto& table = detail::hooks();
  table.enabled.store(enabled);
  ToggledHook toggled;
  {
    std::lock_guard guard(table.lock);
    toggled = table.toggled;
  }
  if (toggled) toggled(enabled);
}

// Hands the message and tags to the send hook when the switch is on and a hook is installed;
// otherwise does nothing. Never fails towards its caller.
inline void report(const std::string& message, const Tags& tags) {
  auto& table = detail::hooks();
  if (!table.enabled.load()) return;
  SendHook send;
  {
    std::lock_guard guard(table.lock);
    send = table.send;
  }
  if (!send) return;
  try {
    send(message, tags);
  } catch (...) {
    // A reporter that throws must not take the reporting thread (often a child's waiter) down.
  }
}

}  // namespace nelva::CrashReports
