#pragma once

// The facts about this machine that decide which models it can afford: named system values (the
// processor's brand, the machine model, whether the processor is 64-bit ARM), physical memory and
// the memory available now, the thermal state, the low-power setting, whether a path exists and the
// space free on the volume that holds a path.
//
// LinuxSystemFacts reads them afresh on every call from /proc, /sys and statvfs; FixedSystemFacts
// holds given values, so that the rules built on top can be tested with any machine in mind.
//
//   LinuxSystemFacts facts;
//   auto brand = facts.value(SystemFacts::cpuBrandName);     // bytes, none when unknown
//   std::uint64_t memory = facts.physicalMemory();
//   auto free = facts.availableCapacity("/home/me/models");  // none when not reported
//
// Thread contract: every member is const, keeps no state between calls and may be called from
// any thread at once. Nothing here throws.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace nelva {

class SystemFacts {
 public:
  // The names of the system values that the library asks for.
  static constexpr std::string_view cpuBrandName = "machdep.cpu.brand_string";
  static constexpr std::string_view machineModelName = "hw.model";
  static constexpr std::string_view arm64Name = "hw.optional.arm64";

  // How warm the machine runs, as a raw level: 0 nominal, 1 fair (slightly elevated, fans on),
  // 2 serious (the system is throttling), 3 critical (near shutdown). A source may report other
  // values; callers decide what those mean.
  using ThermalLevel = int;

  virtual ~SystemFacts() = default;

  // The bytes of a named text value as the system hands them out: text values may end in a zero
  // byte or carry one inside. An empty value is a value of size zero. None when the name is not
  // known here.
  virtual std::optional<std::string> value(std::string_view name) const = 0;
  // A named 4-byte signed integer value; none when the name is not known here.
  virtual std::optional<std::int32_t> integer(std::string_view name) const = 0;
  // Physical memory in bytes; 0 when the system does not say.
  virtual std::uint64_t physicalMemory() const = 0;
  // The bytes a new program could take now without the system swapping (free memory and what
  // the page cache would give back); 0 when the system does not say.
  virtual std::uint64_t availableMemory() const = 0;
  virtual ThermalLevel thermalLevel() const = 0;
  virtual bool lowPowerMode() const = 0;
  // Whether something exists at the path (symbolic links followed).
  virtual bool exists(const std::filesystem::path& path) const = 0;
  // Bytes available to ordinary use on the volume that holds the path (it must exist); none
  // when the system does not report it. Kept signed because some sources report negative
  // values; callers decide what those mean.
  virtual std::optional<std::int64_t> availableCapacity(
      const std::filesystem::path& path) const = 0;
};

// This machine, read through the kernel's files under `root` (normally "/"; a test passes a
// folder that mimics /proc and /sys):
//   - cpu brand: the first "model name" line of proc/cpuinfo, without surrounding blanks;
//   - machine model: sys/devices/virtual/dmi/id/product_name without its line feed, else the raw
//     bytes of proc/device-tree/model (zero-terminated);
//   - arm64: 1 when proc/sys/kernel/arch (else the running kernel's uname) names aarch64 or
//     arm64, 0 otherwise;
//   - memory: MemTotal of proc/meminfo, else the page count times the page size;
//   - available memory: MemAvailable of proc/meminfo (0 without it);
//   - thermal level: the highest over the enabled zones of sys/class/thermal, each zone's level
//     being that of its highest trip point the zone's temperature has reached: "active" fair,
//     "passive" serious, "hot" and "critical" critical; trip points at or below 0 °C are unset
//     ones and count for nothing; no zone gives 0;
//   - low power: sys/firmware/acpi/platform_profile reads "low-power".
// exists and availableCapacity (statvfs: blocks available to unprivileged users times the
// fragment size) look at the real file system; they are not moved under `root`.
class LinuxSystemFacts : public SystemFacts {
 public:
  explicit LinuxSystemFacts(std::filesystem::path root = "/");

  std::optional<std::string> value(std::string_view name) const override;
  std::optional<std::int32_t> integer(std::string_view name) const override;
  std::uint64_t physicalMemory() const override;
  std::uint64_t availableMemory() const override;
  ThermalLevel thermalLevel() const override;
  bool lowPowerMode() const override;
  bool exists(const std::filesystem::path& path) const override;
  std::optional<std::int64_t> availableCapacity(const std::filesystem::path& path) const override;

 private:
  std::optional<std::string> cpuBrand() const;
  std::optional<std::string> machineModel() const;
  std::int32_t isArm64() const;

  std::filesystem::path root_;
};

// Given facts. Paths are compared as written (no normalisation): list them as the caller will
// ask for them.
struct FixedSystemFacts : SystemFacts {
  std::map<std::string, std::string, std::less<>> values;
  std::map<std::string, std::int32_t, std::less<>> integers;
  std::uint64_t memoryBytes = 0;
  std::uint64_t availableBytes = 0;
  ThermalLevel thermal = 0;
  bool lowPower = false;
  std::set<std::filesystem::path> existing;
  std::map<std::filesystem::path, std::int64_t> capacities;

  std::optional<std::string> value(std::string_view name) const override;
  std::optional<std::int32_t> integer(std::string_view name) const override;
  std::uint64_t physicalMemory() const override { return memoryBytes; }
  std::uint64_t availableMemory() const override { return availableBytes; }
  ThermalLevel thermalLevel() const override { return thermal; }
  bool lowPowerMode() const override { return lowPower; }
  bool exists(const std::filesystem::path& path) const override { return existing.contains(path); }
  std::optional<std::int64_t> availableCapacity(const std::filesystem::path& path) const override;
};

}  // namespace nelva
