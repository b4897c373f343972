#include "NelvaCore/Platform/SystemFacts.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "NelvaCore/Foundation/FileDescriptor.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;

// Kernel files are small, but /proc/cpuinfo grows with the core count; nothing we read comes
// near this, and a bound keeps a strange file from costing much.
constexpr std::size_t maxFactFileBytes = 8 << 20;

// The whole content of a kernel file. Their reported size is a placeholder (often 4096 or 0),
// so this reads to the end instead of trusting it.
std::optional<std::string> readFactFile(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string content;
  char buffer[4096];
  while (content.size() < maxFactFileBytes) {
    const ssize_t n = readSome(fd.get(), buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::string_view trimmedBlanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

template <class Integer>
std::optional<Integer> parseInteger(std::string_view text) {
  text = trimmedBlanks(text);
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// The value of the first line "key : value" of a /proc listing whose key is `key`.
std::optional<std::string> procField(std::string_view listing, std::string_view key) {
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string_view::npos) end = listing.size();
    const std::string_view line = listing.substr(start, end - start);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos && trimmedBlanks(line.substr(0, colon)) == key) {
      return std::string(trimmedBlanks(line.substr(colon + 1)));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// A field of proc/meminfo under `root` in bytes ("24680652 kB": the unit is always kibibytes);
// none when the file or the field is missing or unreadable.
std::optional<std::uint64_t> meminfoBytes(const fs::path& root, std::string_view key) {
  const auto listing = readFactFile(root / "proc/meminfo");
  if (!listing) return std::nullopt;
  const auto field = procField(*listing, key);
  if (!field) return std::nullopt;
  std::string_view text = *field;
  if (text.ends_with("kB")) text.remove_suffix(2);
  const auto kib = parseInteger<std::uint64_t>(text);
  if (!kib || *kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
  return *kib * 1024;
}

// The level one trip point type stands for once the zone's temperature has reached it.
SystemFacts::ThermalLevel levelOfTrip(std::string_view type) {
  if (type == "critical" || type == "hot") return 3;
  if (type == "passive") return 2;
  if (type == "active") return 1;
  return 0;
}

// A zone's level; none when the zone is disabled or its temperature cannot be read (some
// sensors answer EIO or ENODATA while asleep).
std::optional<SystemFacts::ThermalLevel> zoneLevel(const fs::path& zone) {
  if (auto mode = readFactFile(zone / "mode"); mode && trimmedBlanks(*mode) == "disabled") {
    return std::nullopt;
  }
  const auto tempText = readFactFile(zone / "temp");
  if (!tempText) return std::nullopt;
  const auto temp = parseInteger<long long>(*tempText);  // millidegrees Celsius
  if (!temp) return std::nullopt;
  SystemFacts::ThermalLevel level = 0;
  // Trip points are numbered from 0 without gaps; the bound only guards against a strange tree.
  for (int index = 0; index < 256; ++index) {
    const std::string prefix = "trip_point_" + std::to_string(index);
    const auto type = readFactFile(zone / (prefix + "_type"));
    if (!type) break;
    const auto tripTemp = readFactFile(zone / (prefix + "_temp"));
    const auto trip = tripTemp ? parseInteger<long long>(*tripTemp) : std::nullopt;
    // Drivers leave trip points they do not use at 0 (or far below); such a point is not a limit.
    if (!trip || *trip <= 0) continue;
    if (*temp >= *trip) level = std::max(level, levelOfTrip(trimmedBlanks(*type)));
  }
  return level;
}

}  // namespace

LinuxSystemFacts::LinuxSystemFacts(fs::path root) : root_(std::move(root)) {}

std::optional<std::string> LinuxSystemFacts::value(std::string_view name) const {
  if (name == cpuBrandName) return cpuBrand();
  if (name == machineModelName) return machineModel();
  return std::nullopt;
}

std::optional<std::int32_t> LinuxSystemFacts::integer(std::string_view name) const {
  if (name == arm64Name) return isArm64();
  return std::nullopt;
}

std::optional<std::string> LinuxSystemFacts::cpuBrand() const {
  const auto listing = readFactFile(root_ / "proc/cpuinfo");
  if (!listing) return std::nullopt;
  return procField(*listing, "model name");
}

std::optional<std::string> LinuxSystemFacts::machineModel() const {
  if (auto product = readFactFile(root_ / "sys/devices/virtual/dmi/id/product_name")) {
    if (!product->empty() && product->back() == '\n') product->pop_back();
    return product;
  }
  // Device-tree strings are stored with their terminating zero byte, as the system value is.
  return readFactFile(root_ / "proc/device-tree/model");
}

std::int32_t LinuxSystemFacts::isArm64() const {
  std::string machine;
  if (auto arch = readFactFile(root_ / "proc/sys/kernel/arch")) {
    machine = std::string(trimmedBlanks(*arch));
  } else if (utsname names{}; ::uname(&names) == 0) {
    machine = names.machine;
  }
  return machine == "aarch64" || machine == "arm64" ? 1 : 0;
}

std::uint64_t LinuxSystemFacts::availableMemory() const {
  return meminfoBytes(root_, "MemAvailable").value_or(0);
}

std::uint64_t LinuxSystemFacts::physicalMemory() const {
  if (auto total = meminfoBytes(root_, "MemTotal")) return *total;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

SystemFacts::ThermalLevel LinuxSystemFacts::thermalLevel() const {
  std::error_code error;
  fs::directory_iterator zones(root_ / "sys/class/thermal", error);
  if (error) return 0;
  ThermalLevel level = 0;
  for (const auto& entry : zones) {
    if (!entry.path().filename().string().starts_with("thermal_zone")) continue;
    if (auto zone = zoneLevel(entry.path())) level = std::max(level, *zone);
  }
  return level;
}

bool LinuxSystemFacts::lowPowerMode() const {
  const auto profile = readFactFile(root_ / "sys/firmware/acpi/platform_profile");
  return profile && trimmedBlanks(*profile) == "low-power";
}

bool LinuxSystemFacts::exists(const fs::path& path) const {
  std::error_code error;
  return fs::exists(path, error);
}

std::optional<std::int64_t> LinuxSystemFacts::availableCapacity(const fs::path& path) const {
  struct statvfs volume {};
  if (::statvfs(path.c_str(), &volume) != 0) return std::nullopt;
  const std::uint64_t unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
  const std::uint64_t blocks = volume.f_bavail;
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (unit != 0 && blocks > most / unit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(blocks * unit);
}

std::optional<std::string> FixedSystemFacts::value(std::string_view name) const {
  const auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int32_t> FixedSystemFacts::integer(std::string_view name) const {
  const auto it = integers.find(name);
  if (it == integers.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> FixedSystemFacts::availableCapacity(const fs::path& path) const {
  const auto it = capacities.find(path);
  if (it == capacities.end()) return std::nullopt;
  return it->second;
}

}  // namespace nelva
