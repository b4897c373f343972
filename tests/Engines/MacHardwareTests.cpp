// MacHardware: the derived values, the rules that turn raw system facts into a record (through
// given facts), its JSON form, and one probe of this machine.

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

#include "NelvaCore/Engines/MacHardware.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using Thermal = MacHardware::Thermal;
using nelva::testing::ScopedEnvironment;
using nelva::testing::TemporaryFolder;

// The 64-bit type carries into the products below: 8 * GiB is 8,589,934,592, which a 32-bit int
// cannot hold.
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// Builds a record without any probing. The tests lean on its fixed fields: fair heat shows up as 1
// in the JSON test, and the equality test has to change each field to something other than what is
// set here.
MacHardware record(std::string chip, std::uint64_t memoryBytes,
                   std::optional<std::uint64_t> freeDiskBytes = std::nullopt) {
  // The two sizes are taken as given, so a case can put an exact byte count or an absent free disk
  // into the record.
  return MacHardware{.chip = std::move(chip),
                     .model = "Mac15,3",
                     .memoryBytes = memoryBytes,
                     .freeDiskBytes = freeDiskBytes,
                     .appleSilicon = true,
                     .thermal = Thermal::fair,
                     .lowPowerMode = false};
}

// memoryGB() divides by 2^30 and rounds to the nearest whole number, a half going up.
// 9,126,805,504 bytes are exactly 8.5 GiB and give 9; one byte fewer gives 8.
TEST(MacHardware, MemoryRoundsToWholeGiBWithHalvesUp) {
  struct Case {
    std::uint64_t bytes;
    std::int64_t gb;
  };
  // The last row guards the way the rounding is done. Adding half a GiB to the largest 64-bit
  // count before dividing would wrap around and give 0, while the right answer is 2^34 =
  // 17,179,869,184. The firmware row is about 15.52 GiB, so it still reads as 16.
  const Case cases[] = {
      {0, 0},
      {17'179'869'184, 16},
      {9'126'805'504, 9},  // 8.5 GiB
      {9'126'805'503, 8},  // just under the half
      {GiB / 2, 1},        // 0.5 GiB
      {GiB / 2 - 1, 0},
      {16'663'711'744, 16},  // what a 16 GiB machine reports after firmware reserves
      {std::uint64_t{192} * GiB, 192},
      {~std::uint64_t{0}, std::int64_t{1} << 34},  // the largest count rounds up without overflow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(record("x", c.bytes).memoryGB(), c.gb);
  }
}

// Disk space is divided by 10^9, unlike memory, which counts in units of 2^30. The results can be
// compared with plain equality because 500.0, 1.5 and 0.0 have exact binary forms.
TEST(MacHardware, FreeDiskIsInDecimalGigabytesUnrounded) {
  EXPECT_EQ(record("x", 0, 500'000'000'000).freeDiskGB(), 500.0);
  EXPECT_EQ(record("x", 0, 1'500'000'000).freeDiskGB(), 1.5);
  EXPECT_EQ(record("x", 0, 0).freeDiskGB(), 0.0);
  // Unknown free space stays absent. Turning it into 0.0 would make it look like the full disk of
  // the line before.
  EXPECT_EQ(record("x", 0, std::nullopt).freeDiskGB(), std::nullopt);
}

TEST(MacHardware, SummaryIsChipMiddleDotAndGiB) {
  EXPECT_EQ(record("Apple M3 Pro", 8 * GiB).summary(), "Apple M3 Pro \u00B7 8 GB");
  EXPECT_EQ(record("Apple M3 Pro", 8 * GiB).summary(), "Apple M3 Pro \xC2\xB7 8 GB");
  // 8.5 GiB shows as 9, so the summary uses the rounded memory.
  EXPECT_EQ(record("Intel", 9'126'805'504).summary(), "Intel \u00B7 9 GB");
}

// Starts from two equal records, then changes one field at a time and expects each change to break
// equality.
TEST(MacHardware, EqualityCoversEveryField) {
  const MacHardware base = record("Apple M1", 16 * GiB, 100);
  EXPECT_EQ(base, record("Apple M1", 16 * GiB, 100));
  // Each entry must move its field away from what record() set, or the changed copy would still
  // equal the base. Free disk has two entries: present against absent, and 100 against 101. A
  // field added to MacHardware needs an entry of its own, since the loop cannot notice that one is
  // lacking.
  const std::function<void(MacHardware&)> changes[] = {
      [](MacHardware& h) { h.chip = "Apple M2"; },
      [](MacHardware& h) { h.model = ""; },
      [](MacHardware& h) { h.memoryBytes += 1; },
      [](MacHardware& h) { h.freeDiskBytes = std::nullopt; },
      [](MacHardware& h) { h.freeDiskBytes = 101; },
      [](MacHardware& h) { h.appleSilicon = false; },
      [](MacHardware& h) { h.thermal = Thermal::nominal; },
      [](MacHardware& h) { h.lowPowerMode = true; },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    // A fresh copy per entry keeps the changes from piling up; otherwise a later field could go
    // uncompared and the test would still pass.
    MacHardware changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base);
  }
  // Two absent values compare equal, so a record without free disk equals its twin.
  EXPECT_EQ(record("a", 1, std::nullopt), record("a", 1, std::nullopt));
}

// The order runs from coolest to hottest, so callers can compare states with < and >.
TEST(MacHardware, ThermalStatesAreOrderedAndHashable) {
  EXPECT_LT(Thermal::nominal, Thermal::fair);
  EXPECT_LT(Thermal::fair, Thermal::serious);
  EXPECT_LT(Thermal::serious, Thermal::critical);
  EXPECT_GT(Thermal::critical, Thermal::nominal);
  // Fair is listed twice: five entries go in and four remain, which needs hashing and equality to
  // agree.
  const std::unordered_set<Thermal> states{Thermal::nominal, Thermal::fair, Thermal::serious,
                                           Thermal::critical, Thermal::fair};
  EXPECT_EQ(states.size(), 4u);
}

// ---------------------------------------------------------------------------------------------
// current(modelsFolder:, facts:)

// A machine whose models folder exists, so free space is found where it is asked.
FixedSystemFacts machine() {
  FixedSystemFacts facts;
  // The parents are listed as existing but have no capacity. A probe that climbed past the models
  // folder would therefore find no number instead of 42.
  facts.existing = {"/", "/Volumes", "/Volumes/Models"};
  facts.capacities = {{"/Volumes/Models", 42}};
  return facts;
}

// Covers how the two facts combine. The chip is the brand text, with a fallback name when that
// text is empty or absent; appleSilicon holds when the arm64 value is exactly 1 or the brand is an
// Apple one.
TEST(MacHardwareProbe, ChipAndAppleSiliconFollowTheBrandAndTheArm64Value) {
  struct Case {
    const char* name;
    std::optional<std::string> brand;
    std::optional<std::int32_t> arm64;
    std::string chip;
    bool appleSilicon;
  };
  // Explicit string lengths keep the zero bytes, where a plain literal would stop at the first
  // one. "Apple M2\0Max" has 12 characters and is cut to "Apple M2". A lone zero byte leaves
  // nothing, so with arm64 at 0 the fallback is "Intel". In the last row each of the two invalid
  // bytes becomes its own U+FFFD.
  const Case cases[] = {
      {"Apple brand on arm64", "Apple M3 Pro", 1, "Apple M3 Pro", true},
      {"no brand on arm64", std::nullopt, 1, "Apple Silicon", true},
      {"no brand, not arm64", std::nullopt, 0, "Intel", false},
      {"no brand, no arm64 value", std::nullopt, std::nullopt, "Intel", false},
      {"Apple brand, arm64 probe failed", "Apple M1", std::nullopt, "Apple M1", true},
      {"Apple brand, arm64 says 0", "Apple M1", 0, "Apple M1", true},
      {"Intel brand", "Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz", 0,
       "Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz", false},
      {"other brand on arm64", "Ampere Altra", 1, "Ampere Altra", true},
      {"arm64 value other than 1", "AMD EPYC", 2, "AMD EPYC", false},
      {"lower-case apple is not Apple", "apple m1", 0, "apple m1", false},
      {"empty brand on arm64", "", 1, "Apple Silicon", true},
      {"brand that is a lone zero byte", std::string(1, '\0'), 0, "Intel", false},
      {"brand cut at its zero byte", std::string("Apple M2\0Max", 12), std::nullopt, "Apple M2",
       true},
      {"brand with invalid UTF-8", "Chip \xFF\xFE", 0, "Chip \uFFFD\uFFFD", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixedSystemFacts facts = machine();
    // A fact goes in only when the case has one, so nullopt means the system gave no value, which
    // differs from an empty brand or an arm64 value of 0.
    if (c.brand) facts.values.emplace(SystemFacts::cpuBrandName, *c.brand);
    if (c.arm64) facts.integers.emplace(SystemFacts::arm64Name, *c.arm64);
    const MacHardware hardware = MacHardware::current("/Volumes/Models", facts);
    EXPECT_EQ(hardware.chip, c.chip);
    EXPECT_EQ(hardware.appleSilicon, c.appleSilicon);
  }
}

// The model has no fallback name: absent, empty and zero-first values all give an empty string,
// where the chip would get a substitute.
TEST(MacHardwareProbe, ModelIsTheTextBeforeTheFirstZeroByte) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string model;
  };
  // The lengths count the zero byte: "Mac15,3" is 7 characters, and 8 takes in the terminator
  // before or after it.
  const Case cases[] = {
      {"absent", std::nullopt, ""},
      {"empty", "", ""},
      {"with its terminator", std::string("Mac15,3\0", 8), "Mac15,3"},
      {"without a terminator", "MacBookPro18,1", "MacBookPro18,1"},
      {"zero byte first", std::string("\0Mac15,3", 8), ""},
      {"invalid UTF-8", "Mac\x80", "Mac\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixedSystemFacts facts = machine();
    if (c.value) facts.values.emplace(SystemFacts::machineModelName, *c.value);
    EXPECT_EQ(MacHardware::current("/Volumes/Models", facts).model, c.model);
  }
}

// Passes memory and low power through unchanged and maps the thermal level to a state.
TEST(MacHardwareProbe, MemoryPowerAndThermalComeFromTheFacts) {
  struct Case {
    SystemFacts::ThermalLevel level;
    Thermal thermal;
  };
  // Levels 0 to 3 map in order. 4 and -1 lie outside that range and fall back to nominal instead
  // of being cast to a state that does not exist.
  const Case cases[] = {{0, Thermal::nominal},  {1, Thermal::fair},    {2, Thermal::serious},
                        {3, Thermal::critical}, {4, Thermal::nominal}, {-1, Thermal::nominal}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    FixedSystemFacts facts = machine();
    facts.thermal = c.level;
    facts.memoryBytes = 24 * GiB;
    // Turns low power on for levels 1 and 3, so both flag values come up. For -1 the remainder is
    // -1 in C++, not 1, so the flag stays off there, and the expectation below uses the same
    // expression.
    facts.lowPower = c.level % 2 == 1;
    const MacHardware hardware = MacHardware::current("/Volumes/Models", facts);
    EXPECT_EQ(hardware.thermal, c.thermal);
    EXPECT_EQ(hardware.memoryBytes, 24 * GiB);
    EXPECT_EQ(hardware.lowPowerMode, c.level % 2 == 1);
  }
}

// The probe goes up from the asked folder until it meets one that exists and measures there, so a
// models folder that has yet to be made still gets a figure.
TEST(MacHardwareProbe, FreeDiskIsMeasuredOnTheNearestExistingFolder) {
  struct Case {
    const char* name;
    fs::path folder;
    std::optional<std::uint64_t> freeDisk;
  };
  FixedSystemFacts facts;
  facts.existing = {"/", "/Users", "/Users/me", "/Users/me/Models"};
  // Each capacity differs, so the number returned tells where the climb stopped. /Users has none
  // on purpose.
  facts.capacities = {{"/", 1}, {"/Users/me", 20}, {"/Users/me/Models", 30}};
  // /Users/me/Cache/Models passes two missing folders and stops at /Users/me, giving 20. /Users/x
  // stops at /Users, which exists but has no capacity: the result is absent, and the climb does
  // not go on to the root's 1.
  const Case cases[] = {
      {"existing folder", "/Users/me/Models", 30},
      {"existing folder with a trailing slash", "/Users/me/Models/", 30},
      {"last folder missing", "/Users/me/Models/whisper", 30},
      {"last two folders missing", "/Users/me/Cache/Models", 20},
      {"nothing but the root exists", "/Volumes/External/Models", 1},
      {"the root itself", "/", 1},
      {"existing folder without a reported capacity", "/Users/x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MacHardware::current(c.folder, facts).freeDiskBytes, c.freeDisk);
  }
}

// A relative folder is joined to the current folder before the climb. Both missing levels are
// passed and the current folder answers with 77; the root has no capacity, so climbing too far
// would show.
TEST(MacHardwareProbe, RelativeModelsFolderIsTakenFromTheCurrentFolder) {
  FixedSystemFacts facts;
  facts.existing = {"/", fs::current_path()};
  facts.capacities = {{fs::current_path(), 77}};
  EXPECT_EQ(MacHardware::current("not-made-yet/models", facts).freeDiskBytes, 77u);
}

// The capacity is signed but the record's field is not. Without the clamp, -5 would turn into
// 18,446,744,073,709,551,611 bytes free.
TEST(MacHardwareProbe, NegativeCapacityCountsAsZero) {
  FixedSystemFacts facts = machine();
  facts.capacities = {{"/Volumes/Models", -5}};
  EXPECT_EQ(MacHardware::current("/Volumes/Models", facts).freeDiskBytes, 0u);
}

// With no models folder given, the probe falls back to the folder named by HOME, which is set here
// for the length of the test.
TEST(MacHardwareProbe, NoModelsFolderMeasuresTheHomeFolder) {
  TemporaryFolder home;
  ScopedEnvironment environment("HOME", home.path().string());
  FixedSystemFacts facts = machine();
  // The home folder must also exist in the facts. Without this line the climb would end at the
  // root, which has no capacity.
  facts.existing.insert(home.path());
  facts.capacities.emplace(home.path(), 1234);
  EXPECT_EQ(MacHardware::current(std::nullopt, facts).freeDiskBytes, 1234u);
}

// Leaves out the facts argument, so this reads the real system. Values differ between machines, so
// the checks ask for presence, not for exact figures.
TEST(MacHardwareProbe, ThisMachineGivesPlausibleFacts) {
  TemporaryFolder folder;
  const MacHardware hardware = MacHardware::current(folder.path() / "Models" / "not-yet");
  EXPECT_FALSE(hardware.chip.empty());
  EXPECT_GT(hardware.memoryBytes, 0u);
  // The folder asked for does not exist, so only a climb to the temporary folder can find a
  // volume to measure.
  EXPECT_TRUE(hardware.freeDiskBytes.has_value());
}

// ---------------------------------------------------------------------------------------------
// JSON form

TEST(MacHardwareJson, WritesEveryFieldUnderItsName) {
  // The whole object is compared, so an extra key would fail as much as a wrong value. Thermal is
  // written as a number, with fair as 1.
  const Json json = record("Apple M3", 16 * GiB, 500'000'000'000);
  EXPECT_EQ(json, Json::parse(R"({"chip":"Apple M3","model":"Mac15,3",
      "memoryBytes":17179869184,"freeDiskBytes":500000000000,"appleSilicon":true,
      "thermal":1,"lowPowerMode":false})"));
  // The type needs its own check because the JSON library treats 1 and 1.0 as equal.
  EXPECT_TRUE(json["thermal"].is_number_integer());
  EXPECT_TRUE(json["memoryBytes"].is_number_integer());
}

// An absent value drops the key instead of writing null, and a missing key reads back as absent.
TEST(MacHardwareJson, AbsentFreeDiskIsLeftOutAndReadBackAbsent) {
  const MacHardware hardware = record("Intel", 8 * GiB);
  const Json json = hardware;
  EXPECT_FALSE(json.contains("freeDiskBytes"));
  EXPECT_EQ(json.get<MacHardware>(), hardware);
}

TEST(MacHardwareJson, RoundTripsEveryThermalState) {
  for (Thermal thermal : {Thermal::nominal, Thermal::fair, Thermal::serious, Thermal::critical}) {
    // The largest 64-bit counts would lose digits if they passed through a double on the way, so
    // they show that the numbers stay integers in the text.
    MacHardware hardware = record("Apple M4", ~std::uint64_t{0}, ~std::uint64_t{0});
    hardware.thermal = thermal;
    hardware.lowPowerMode = true;
    // Goes through dumped text, not just the in-memory object, so writing and parsing the digits
    // are covered too.
    EXPECT_EQ(Json::parse(Json(hardware).dump()).get<MacHardware>(), hardware);
  }
}

TEST(MacHardwareJson, RejectsWhatTheFormDoesNotAllow) {
  // The valid form that each case spoils in one place. It carries a free disk value, though
  // leaving that key out would be allowed.
  const Json good = record("Apple M3", 16 * GiB, 5);
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string path;
  };
  // The path must name the spoiled field. Numbers are strict: 1.0 is refused for thermal although
  // it equals 1, and 0 does not pass for false. No case erases freeDiskBytes, since that key is
  // optional.
  const Case cases[] = {
      {"thermal 4", [](Json& j) { j["thermal"] = 4; }, "thermal"},
      {"thermal -1", [](Json& j) { j["thermal"] = -1; }, "thermal"},
      {"thermal as text", [](Json& j) { j["thermal"] = "fair"; }, "thermal"},
      {"thermal as 1.0", [](Json& j) { j["thermal"] = 1.0; }, "thermal"},
      {"memory as a float", [](Json& j) { j["memoryBytes"] = 1.5e9; }, "memoryBytes"},
      {"negative memory", [](Json& j) { j["memoryBytes"] = -1; }, "memoryBytes"},
      {"free disk as text", [](Json& j) { j["freeDiskBytes"] = "5"; }, "freeDiskBytes"},
      {"flag as a number", [](Json& j) { j["lowPowerMode"] = 0; }, "lowPowerMode"},
      {"missing chip", [](Json& j) { j.erase("chip"); }, "chip"},
      {"missing model", [](Json& j) { j.erase("model"); }, "model"},
      {"missing memory", [](Json& j) { j.erase("memoryBytes"); }, "memoryBytes"},
      {"missing appleSilicon", [](Json& j) { j.erase("appleSilicon"); }, "appleSilicon"},
      {"missing thermal", [](Json& j) { j.erase("thermal"); }, "thermal"},
      {"missing lowPowerMode", [](Json& j) { j.erase("lowPowerMode"); }, "lowPowerMode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json json = good;
    c.change(json);
    try {
      (void)JsonFields::decode<MacHardware>(json);
      // Reached when decoding did not throw. It records a failure without stopping, so the
      // remaining cases still run.
      ADD_FAILURE() << "decoded";
    } catch (const JsonDecodingError& error) {
      // Just this exception type is caught; another one would leave the loop and fail the whole
      // test.
      EXPECT_EQ(error.path(), c.path);
    }
  }
}

// Reading is more lenient than writing: an unknown key is skipped, and a null free disk counts as
// absent although the writer leaves the key out.
TEST(MacHardwareJson, IgnoresUnknownKeysAndNullFreeDisk) {
  Json json = record("Apple M3", 16 * GiB);
  json["gpuCores"] = 18;
  json["freeDiskBytes"] = nullptr;
  EXPECT_EQ(json.get<MacHardware>(), record("Apple M3", 16 * GiB));
}

}  // namespace
}  // namespace nelva
