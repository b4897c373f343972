// LinuxSystemFacts over a made-up /proc and /sys tree (what each kernel file means), then over
// this machine's own; and FixedSystemFacts giving back what it holds.

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "NelvaCore/Platform/SystemFacts.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using nelva::testing::TemporaryFolder;

using Trips = std::vector<std::pair<std::string, long>>;

// Creates the parent folders first, so a test can name a deep kernel path in one call. Keep
// relative free of a leading slash: joining a path with an absolute one drops root, and the write
// would then aim at the machine's own tree.
void writeUnder(const fs::path& root, const std::string& relative, const std::string& content) {
  const fs::path path = root / relative;
  fs::create_directories(path.parent_path());
  nelva::testing::writeFile(path, content);
}

// One thermal zone: its temperature and trip points as (type, millidegrees).
void writeZone(const fs::path& root, int index, const std::string& temp, const Trips& trips,
               std::optional<std::string> mode = std::nullopt) {
  const std::string folder = "sys/class/thermal/thermal_zone" + std::to_string(index) + "/";
  writeUnder(root, folder + "temp", temp);
  for (std::size_t i = 0; i < trips.size(); ++i) {
    // The shared number i is what ties a trip point's type file to its temperature file. Numbers
    // run from 0 without gaps, in the order of the list.
    const std::string trip = folder + "trip_point_" + std::to_string(i);
    writeUnder(root, trip + "_type", trips[i].first + "\n");
    writeUnder(root, trip + "_temp", std::to_string(trips[i].second) + "\n");
  }
  // Without a mode the file is left out altogether. Such a zone still counts, as the zones in
  // HottestEnabledZoneWins that pass no mode show.
  if (mode) writeUnder(root, folder + "mode", *mode);
}

// A folder that stands for "/" with the kernel files a test writes into it.
class FakeRoot : public ::testing::Test {
 protected:
  void write(const std::string& relative, const std::string& content) {
    writeUnder(root.path(), relative, content);
  }
  void zone(int index, const std::string& temp, const Trips& trips,
            std::optional<std::string> mode = std::nullopt) {
    writeZone(root.path(), index, temp, trips, std::move(mode));
  }
  // Builds a new object over the same root at each call, so a test may rewrite a file and ask
  // again. These tests therefore don't show whether one long-lived object would notice the change.
  LinuxSystemFacts facts() const { return LinuxSystemFacts(root.path()); }

  TemporaryFolder root;
};

TEST_F(FakeRoot, CpuBrandIsTheFirstModelNameLine) {
  // The tab before the colon and the two spaces at the line's end must not reach the value, and
  // the second processor's name must not replace the first.
  write("proc/cpuinfo",
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i7-8559U "
        "CPU @ 2.70GHz  \nflags\t\t: fpu vme\n\nprocessor\t: 1\nmodel name\t: Second\n");
  EXPECT_EQ(facts().value(SystemFacts::cpuBrandName), "Intel(R) Core(TM) i7-8559U CPU @ 2.70GHz");
}

TEST_F(FakeRoot, CpuBrandIsAbsentWithoutAModelName) {
  EXPECT_EQ(facts().value(SystemFacts::cpuBrandName), std::nullopt);  // no cpuinfo at all
  write("proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x61\n");
  EXPECT_EQ(facts().value(SystemFacts::cpuBrandName), std::nullopt);
  // A key with nothing after its colon gives an empty string, whereas a missing key or file gives
  // nullopt. Callers can tell the two apart.
  write("proc/cpuinfo", "model name\t:\n");
  EXPECT_EQ(facts().value(SystemFacts::cpuBrandName), "");
}

TEST_F(FakeRoot, MachineModelPrefersTheFirmwareProductName) {
  // The length is given because the text ends in a NUL byte, at which a plain literal would stop:
  // 41 characters and the NUL make 42. The expected value has the same length, so the NUL is kept.
  write("proc/device-tree/model", std::string("Apple MacBook Pro (14-inch, M1 Pro, 2021)\0", 42));
  EXPECT_EQ(facts().value(SystemFacts::machineModelName),
            std::string("Apple MacBook Pro (14-inch, M1 Pro, 2021)\0", 42));
  // The device-tree file from above is still there, so this shows which source wins. Here the
  // closing newline is dropped.
  write("sys/devices/virtual/dmi/id/product_name", "MacBookPro15,1\n");
  EXPECT_EQ(facts().value(SystemFacts::machineModelName), "MacBookPro15,1");
}

TEST_F(FakeRoot, Arm64FollowsTheKernelArchitecture) {
  struct Case {
    const char* arch;
    std::int32_t arm64;
  };
  // The value is matched with or without a newline. The armv7l case gives 0, so a name that merely
  // starts with "arm" is not enough.
  for (const auto& c :
       {Case{"aarch64\n", 1}, Case{"arm64", 1}, Case{"x86_64\n", 0}, Case{"armv7l\n", 0}}) {
    SCOPED_TRACE(c.arch);
    write("proc/sys/kernel/arch", c.arch);
    EXPECT_EQ(facts().integer(SystemFacts::arm64Name), c.arm64);
  }
}

TEST_F(FakeRoot, Arm64FallsBackToTheRunningKernel) {
  // The fake root has no arch file, so the answer has to come from uname. The expected value is
  // worked out from the same call, which lets the test pass on either architecture.
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  const std::string machine = names.machine;
  EXPECT_EQ(facts().integer(SystemFacts::arm64Name),
            machine == "aarch64" || machine == "arm64" ? 1 : 0);
}

TEST_F(FakeRoot, UnknownNamesHaveNoValue) {
  // The file is written so that the last check can't pass merely because cpuinfo is missing. The
  // processor name is text and the arm64 flag is a number, and asking for either through the
  // other's method gives nullopt.
  write("proc/cpuinfo", "model name\t: X\n");
  EXPECT_EQ(facts().value("hw.ncpu"), std::nullopt);
  EXPECT_EQ(facts().value(SystemFacts::arm64Name), std::nullopt);
  EXPECT_EQ(facts().integer(SystemFacts::cpuBrandName), std::nullopt);
}

TEST_F(FakeRoot, MemoryIsMemTotalInKibibytes) {
  write("proc/meminfo", "MemTotal:       24680652 kB\nMemFree:        10972432 kB\n");
  // The factor is widened before multiplying: 24680652 * 1024 is 25272987648, which doesn't fit in
  // 32 bits.
  EXPECT_EQ(facts().physicalMemory(), std::uint64_t{24680652} * 1024);
}

TEST_F(FakeRoot, AvailableMemoryIsMemAvailableInKibibytes) {
  write("proc/meminfo",
        "MemTotal:       24680652 kB\nMemFree:        10972432 kB\n"
        "MemAvailable:   21234567 kB\n");
  EXPECT_EQ(facts().availableMemory(), std::uint64_t{21234567} * 1024);
  // A kernel without the field says nothing: free memory alone would understate it.
  write("proc/meminfo", "MemTotal:       24680652 kB\nMemFree:        10972432 kB\n");
  EXPECT_EQ(facts().availableMemory(), 0u);
}

TEST_F(FakeRoot, MemoryWithoutMeminfoComesFromThePageCount) {
  // The file exists but lacks MemTotal, which must lead to the page count too. That count belongs
  // to the host, so no exact number can be expected.
  write("proc/meminfo", "MemFree: 1 kB\n");
  EXPECT_GT(facts().physicalMemory(), 0u);
}

TEST(LinuxSystemFactsThermal, ZoneLevelIsThatOfItsHighestTripReached) {
  // The trips run from highest to lowest, so taking the last one reached would give the wrong
  // level. At 95000 both passive (90000) and active (60000) are reached, and passive decides with
  // level 2.
  const Trips laptop = {
      {"critical", 105000}, {"hot", 100000}, {"passive", 90000}, {"active", 60000}};
  struct Case {
    const char* name;
    std::string temp;
    Trips trips;
    SystemFacts::ThermalLevel level;
  };
  // A temperature equal to a trip point has reached it, as 60000 and 100000 show. Hot and critical
  // both give 3, the top level. If trip points at 0 counted, 45000 would be past a critical one
  // and give 3 instead of 0.
  const Case cases[] = {
      {"cool", "45000\n", laptop, 0},
      {"fans on", "60000\n", laptop, 1},
      {"throttling", "95000\n", laptop, 2},
      {"hot", "100000\n", laptop, 3},
      {"past critical", "110000\n", laptop, 3},
      {"unset trip points at 0 count for nothing", "45000\n", {{"passive", 0}, {"critical", 0}}, 0},
      {"unknown trip type", "95000\n", {{"custom", 20000}}, 0},
      {"unreadable temperature", "not a number\n", laptop, 0},
      {"no trip points", "99000\n", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps old trip files out: the four of the laptop would otherwise
    // remain beside the two of a later case.
    TemporaryFolder fresh;
    writeZone(fresh.path(), 0, c.temp, c.trips);
    EXPECT_EQ(LinuxSystemFacts(fresh.path()).thermalLevel(), c.level);
  }
}

TEST_F(FakeRoot, HottestEnabledZoneWins) {
  zone(0, "50000", {{"passive", 90000}, {"active", 45000}});    // fair
  zone(1, "96000", {{"passive", 95000}});                       // serious
  zone(2, "120000", {{"critical", 100000}}, "disabled\n");      // disabled: ignored
  write("sys/class/thermal/cooling_device0/cur_state", "3\n");  // not a zone
  // Zone 0 gives 1 because 50000 is past its active trip at 45000, and zone 1 gives 2. Zone 2
  // would give 3 if its mode were not read, so 2 proves both the maximum and the exclusion.
  EXPECT_EQ(facts().thermalLevel(), 2);
}

TEST_F(FakeRoot, NoThermalZonesIsNominal) {
  EXPECT_EQ(facts().thermalLevel(), 0);
  // The first call found no thermal folder at all; now the folder exists but holds no zone. Both
  // must give 0.
  write("sys/class/thermal/cooling_device0/cur_state", "0\n");
  EXPECT_EQ(facts().thermalLevel(), 0);
}

TEST_F(FakeRoot, LowPowerIsTheLowPowerPlatformProfile) {
  // No profile file has been written yet, and its absence means false.
  EXPECT_FALSE(facts().lowPowerMode());
  struct Case {
    const char* profile;
    bool lowPower;
  };
  for (const auto& c : {Case{"low-power\n", true}, Case{"balanced\n", false},
                        Case{"quiet\n", false}, Case{"performance\n", false}}) {
    SCOPED_TRACE(c.profile);
    write("sys/firmware/acpi/platform_profile", c.profile);
    EXPECT_EQ(facts().lowPowerMode(), c.lowPower);
  }
}

TEST(LinuxSystemFacts, ThisMachineReportsMemoryAndDiskSpace) {
  const LinuxSystemFacts facts;
  EXPECT_GT(facts.physicalMemory(), 0u);
  // Needs a kernel that reports MemAvailable, since without that field the answer is 0.
  EXPECT_GT(facts.availableMemory(), 0u);
  EXPECT_LE(facts.availableMemory(), facts.physicalMemory());
  const SystemFacts::ThermalLevel level = facts.thermalLevel();
  EXPECT_GE(level, 0);
  EXPECT_LE(level, 3);

  TemporaryFolder folder;
  EXPECT_TRUE(facts.exists(folder.path()));
  EXPECT_FALSE(facts.exists(folder.path() / "missing"));
  const auto capacity = facts.availableCapacity(folder.path());
  ASSERT_TRUE(capacity.has_value());
  EXPECT_GE(*capacity, 0);
  // A missing path gets no answer, rather than the capacity of the parent folder that does exist.
  EXPECT_EQ(facts.availableCapacity(folder.path() / "missing"), std::nullopt);
}

TEST(LinuxSystemFacts, BrokenSymbolicLinkDoesNotExist) {
  TemporaryFolder folder;
  // The link itself is there but its target isn't, so exists has to follow the link to answer
  // false.
  fs::create_symlink(folder.path() / "nowhere", folder.path() / "link");
  EXPECT_FALSE(LinuxSystemFacts().exists(folder.path() / "link"));
}

TEST(FixedSystemFacts, GivesBackWhatItHolds) {
  FixedSystemFacts facts;
  // The numbers include a thermal level of 7 and a capacity of -3, outside what the machine test
  // above accepts, to show that nothing is clamped or checked on the way out.
  facts.values = {{"hw.model", "Mac15,3"}};
  facts.integers = {{"hw.optional.arm64", 1}};
  facts.memoryBytes = 8;
  facts.availableBytes = 5;
  facts.thermal = 7;
  facts.lowPower = true;
  facts.existing = {"/a"};
  facts.capacities = {{"/a", -3}};
  // Asking through the const base reference tests the interface that callers see, not the public
  // fields set above.
  const SystemFacts& asked = facts;
  EXPECT_EQ(asked.value("hw.model"), "Mac15,3");
  EXPECT_EQ(asked.value("hw.other"), std::nullopt);
  EXPECT_EQ(asked.integer("hw.optional.arm64"), 1);
  // The name is held among the texts, and the integer lookup doesn't fall back to them.
  EXPECT_EQ(asked.integer("hw.model"), std::nullopt);
  EXPECT_EQ(asked.physicalMemory(), 8u);
  EXPECT_EQ(asked.availableMemory(), 5u);
  EXPECT_EQ(asked.thermalLevel(), 7);
  EXPECT_TRUE(asked.lowPowerMode());
  EXPECT_TRUE(asked.exists("/a"));
  EXPECT_FALSE(asked.exists("/b"));
  EXPECT_EQ(asked.availableCapacity("/a"), -3);
  EXPECT_EQ(asked.availableCapacity("/b"), std::nullopt);
}

}  // namespace
}  // namespace nelva
