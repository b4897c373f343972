#pragma once

// Values made once per key for the life of the process: the first call for a key runs `make`
// while later calls for that key wait for it; other keys' values are made meanwhile, since the
// map's lock is not held while making. A `make` that throws leaves the key unmade, so the next
// call tries again. Values are never destroyed, nor is the object itself meant to be: keep it in
// a function's static pointer, so that threads still using a value while the process exits find
// it there.
//
//   static auto* const lexicons = new OncePerKey<std::unique_ptr<Lexicon>>;
//   const auto& lexicon = lexicons->get(path, [&](std::unique_ptr<Lexicon>& value) {
//     value = std::make_unique<Lexicon>(path);
//   });
//
// Thread contract: get may be called from any thread at once; the reference it returns stays
// valid and the value unchanged once made.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace nelva {

template <typename Value>
class OncePerKey {
 public:
  template <typename Make>
  const Value& get(const std::string& key, Make&& make) {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mutex_);
      auto& entry = slots_[key];
      if (!entry) entry = std::make_shared<Slot>();
      slot = entry;
    }
    // The key's own lock, held while it is made, so that later calls for it wait for the value;
    // not std::call_once, whose flag a throwing make leaves stuck under ThreadSanitizer.
    std::lock_guard making(slot->making);
    if (!slot->made) {
      make(slot->value);
      slot->made = true;
    }
    return slot->value;
  }

 private:
  struct Slot {
    std::mutex making;
    bool made = false;
    Value value{};
  };
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Slot>> slots_;
};

}  // namespace nelva
