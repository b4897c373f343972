/*
 * Fills a hardware snapshot from a SystemFacts source and turns it into rounded figures, a short
 * text and JSON. The one-argument current() supplies the Linux facts and hands over to the
 * two-argument one, which holds the rules, so they can run on given facts too. The local helpers
 * turn raw answers into optional values, and current() decides what stands in for an absent one.
 * Nothing is shared between calls.
 */
#include "NelvaCore/Engines/MacHardware.hpp"

#include <algorithm>
#include <system_error>

#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;

// A text value: the bytes before the first zero byte, invalid UTF-8 replaced. None when the
// system does not know the value or it has no bytes at all.
std::optional<std::string> systemText(const SystemFacts& facts, std::string_view name) {
  auto bytes = facts.value(name);
  if (!bytes || bytes->empty()) return std::nullopt;
  // find gives npos, the largest size, when there is no zero byte, so min then keeps the whole
  // value. A value that starts with a zero byte gives an empty text, not none.
  const std::string_view kept(bytes->data(), std::min(bytes->size(), bytes->find('\0')));
  return replacingInvalidUTF8(kept);
}

std::optional<std::int64_t> systemInteger(const SystemFacts& facts, std::string_view name) {
  const auto value = facts.integer(name);
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// The root counts as one component and a trailing slash adds none: "/" gives 1, "/a/b/" gives 3.
std::size_t componentCount(const fs::path& path) {
  std::size_t count = 0;
  for (const auto& component : path) {
    if (!component.empty()) ++count;
  }
  return count;
}

// The path without empty components, so that "/a/b/" counts and climbs as "/a/b".
fs::path withoutEmptyComponents(const fs::path& path) {
  fs::path result;
  for (const auto& component : path) {
    if (!component.empty()) result /= component;
  }
  return result;
}

std::optional<std::uint64_t> freeDisk(const SystemFacts& facts, const fs::path& at) {
  std::error_code error;
  // Made absolute first, so that a relative folder can climb through its real parents; on an error
  // the path is used as given.
  fs::path location = fs::absolute(at, error);
  if (error) location = at;
  location = withoutEmptyComponents(location);
  // A models folder that is not made yet is measured on its nearest existing parent; the climb
  // ends at the root, which has one component.
  while (!facts.exists(location) && componentCount(location) >= 2) {
    // With only "/a" present, "/a/b/c" climbs to "/a/b" and then stops at "/a".
    location = location.parent_path();
  }
  const auto capacity = facts.availableCapacity(location);
  if (!capacity) return std::nullopt;
  // A negative capacity becomes 0, because the cast to unsigned would wrap it into a huge free
  // space.
  return *capacity < 0 ? 0 : static_cast<std::uint64_t>(*capacity);
}

MacHardware::Thermal thermalFromLevel(SystemFacts::ThermalLevel level) {
  switch (level) {
    case 1: return MacHardware::Thermal::fair;
    case 2: return MacHardware::Thermal::serious;
    case 3: return MacHardware::Thermal::critical;
    // Level 0 and any level outside 1 to 3 read as nominal.
    default: return MacHardware::Thermal::nominal;
  }
}

}  // namespace

std::int64_t MacHardware::memoryGB() const {
  // Exact in integers: the quotient by 2^30, plus one when the remainder is at least half.
  const std::uint64_t whole = memoryBytes >> 30;
  // Bit 29 is the top bit of the remainder, so it is set from half a unit upwards: 17.5 units
  // shift to 35, which is odd, and the result is 17 + 1 = 18.
  const std::uint64_t half = (memoryBytes >> 29) & 1;
  return static_cast<std::int64_t>(whole + half);
}

std::optional<double> MacHardware::freeDiskGB() const {
  if (!freeDiskBytes) return std::nullopt;
  return static_cast<double>(*freeDiskBytes) / 1e9;
}

std::string MacHardware::summary() const {
  return chip + " \u00B7 " + std::to_string(memoryGB()) + " GB";
}

MacHardware MacHardware::current(const std::optional<fs::path>& modelsFolder) {
  return current(modelsFolder, LinuxSystemFacts());
}

MacHardware MacHardware::current(const std::optional<fs::path>& modelsFolder,
                                 const SystemFacts& facts) {
  MacHardware hardware;
  const auto brand = systemText(facts, SystemFacts::cpuBrandName);
  const auto arm64 = systemInteger(facts, SystemFacts::arm64Name);
  // Either sign is enough. An absent arm64 value compares unequal to 1, and an absent brand is
  // tested as empty text.
  hardware.appleSilicon = arm64 == 1 || brand.value_or("").starts_with("Apple");
  if (brand && !brand->empty()) {
    hardware.chip = *brand;
  } else {
    // Relies on appleSilicon being set above.
    hardware.chip = hardware.appleSilicon ? "Apple Silicon" : "Intel";
  }
  hardware.model = systemText(facts, SystemFacts::machineModelName).value_or("");
  hardware.memoryBytes = facts.physicalMemory();
  hardware.freeDiskBytes = freeDisk(facts, modelsFolder ? *modelsFolder : NelvaFolders::home());
  hardware.thermal = thermalFromLevel(facts.thermalLevel());
  hardware.lowPowerMode = facts.lowPowerMode();
  return hardware;
}

void to_json(Json& json, const MacHardware& hardware) {
  json = Json::object();
  json["chip"] = hardware.chip;
  json["model"] = hardware.model;
  json["memoryBytes"] = hardware.memoryBytes;
  JsonFields::setOptional(json, "freeDiskBytes", hardware.freeDiskBytes);
  json["appleSilicon"] = hardware.appleSilicon;
  // The enum's numbers are the stored form, so renumbering them would change the meaning of saved
  // JSON.
  json["thermal"] = static_cast<int>(hardware.thermal);
  json["lowPowerMode"] = hardware.lowPowerMode;
}

void from_json(const Json& json, MacHardware& hardware) {
  // Read into a local value first, so an error partway leaves the caller's object unchanged.
  MacHardware read;
  read.chip = JsonFields::required<std::string>(json, "chip");
  read.model = JsonFields::required<std::string>(json, "model");
  read.memoryBytes = JsonFields::required<std::uint64_t>(json, "memoryBytes");
  read.freeDiskBytes = JsonFields::optional<std::uint64_t>(json, "freeDiskBytes");
  read.appleSilicon = JsonFields::required<bool>(json, "appleSilicon");
  const auto thermal = JsonFields::required<std::int64_t>(json, "thermal");
  // Checked before the cast, so that no number without a named state gets into the enum; 4 is an
  // error.
  if (thermal < 0 || thermal > 3) throw JsonDecodingError("thermal", "must be 0, 1, 2 or 3");
  read.thermal = static_cast<MacHardware::Thermal>(thermal);
  read.lowPowerMode = JsonFields::required<bool>(json, "lowPowerMode");
  hardware = std::move(read);
}

}  // namespace nelva
