#pragma once

// The facts about the machine that decide which speech and language models it can afford: the
// processor, the machine model, physical memory, free space where the models live, whether the
// processor is Apple silicon, the thermal state and low-power mode. A plain value with a JSON
// form; current() probes the running machine in one blocking call and caches nothing.
//
//   MacHardware hardware = MacHardware::current(paths.models);
//   if (hardware.memoryGB() >= 16 && hardware.thermal < MacHardware::Thermal::serious) ...
//   hardware.summary();                                   // "Apple M3 Pro · 18 GB"
//
// Thread contract: a value; current() may be called from any thread at once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Platform/SystemFacts.hpp"

namespace nelva {

struct MacHardware {
  // Ordered by value: nominal < fair < serious < critical.
  enum class Thermal : int { nominal = 0, fair = 1, serious = 2, critical = 3 };

  std::string chip;   // the processor's brand; "Apple Silicon" or "Intel" when none is given
  std::string model;  // the machine's model identifier; empty when none is given
  std::uint64_t memoryBytes = 0;
  std::optional<std::uint64_t> freeDiskBytes;  // on the volume of the models folder
  bool appleSilicon = false;
  Thermal thermal = Thermal::nominal;
  bool lowPowerMode = false;

  bool operator==(const MacHardware&) const = default;

  // Memory in units of 2^30 bytes, halves rounded away from zero.
  std::int64_t memoryGB() const;
  // Free disk space in units of 10^9 bytes, not rounded.
  std::optional<double> freeDiskGB() const;
  // "<chip> · <memoryGB> GB".
  std::string summary() const;

  // The running machine. Free space is measured on the volume of modelsFolder (its nearest
  // existing parent when it does not exist yet), or of the home folder when none is given.
  // Never fails: a probe that fails leaves its default.
  static MacHardware current(const std::optional<std::filesystem::path>& modelsFolder);
  // The same rules over given facts.
  static MacHardware current(const std::optional<std::filesystem::path>& modelsFolder,
                             const SystemFacts& facts);
};

// {"chip", "model", "memoryBytes", "freeDiskBytes" (left out when absent), "appleSilicon",
// "thermal" (0 to 3), "lowPowerMode"}; reading another thermal value is an error.
void to_json(Json& json, const MacHardware& hardware);
void from_json(const Json& json, MacHardware& hardware);

}  // namespace nelva
