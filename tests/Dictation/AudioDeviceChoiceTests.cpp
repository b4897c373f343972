// The microphone picker: which device a stored choice pins, and the rows it shows.

#include <gtest/gtest.h>

#include <unordered_set>

#include "NelvaCore/Dictation/AudioDeviceChoice.hpp"

namespace nelva {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Two entries share a uid but differ in id, so a test can tell which one was picked. The ids used
// as system default, 7 and 9, are not in this list, which makes a fallback visible in the result.
const std::vector<AudioDeviceInfo> devices{
    {.id = 41, .uid = "usb-mic", .name = "USB Microphone"},
    {.id = 42, .uid = "headset", .name = "Headset"},
    {.id = 43, .uid = "usb-mic", .name = "USB Microphone (2)"},
};

// A match gives the device's id, and otherwise the system default is passed through unchanged,
// even when there is none.
TEST(AudioDeviceChoice, ResolveFindsTheFirstDeviceWithTheChosenUID) {
  struct Case {
    const char* chosen;
    std::optional<std::uint32_t> systemDefault;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"", 7, 7},  // the empty choice is the system default
      {"", std::nullopt, std::nullopt},
      {"headset", 7, 42},
      {"usb-mic", 7, 41},  // two devices share the uid: the first wins
      {"gone", 7, 7},      // not connected: the system default
      {"gone", std::nullopt, std::nullopt},
      {"Headset", 7, 7},  // uids compare exactly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(AudioDeviceChoice::resolve(c.chosen, devices, c.systemDefault), c.expected);
  }
  // With no devices connected, even a uid known elsewhere falls back to the default.
  EXPECT_EQ(AudioDeviceChoice::resolve("headset", {}, 9), 9u);
}

TEST(AudioDeviceChoice, OptionsListTheDefaultTheDevicesAndAChoiceThatIsGone) {
  struct Case {
    const char* chosen;
    std::optional<std::string> defaultName;
    Rows expected;
  };
  // Each row pairs a uid with its label. The first row names the default device when its name is
  // known, devices keep their order and shared uids are not merged, and a choice that matches no
  // device is added last.
  const Case cases[] = {
      {"",
       std::nullopt,
       {{"", "System default"},
        {"usb-mic", "USB Microphone"},
        {"headset", "Headset"},
        {"usb-mic", "USB Microphone (2)"}}},
      {"headset",
       "Headset",
       {{"", "System default (Headset)"},
        {"usb-mic", "USB Microphone"},
        {"headset", "Headset"},
        {"usb-mic", "USB Microphone (2)"}}},
      {"old-mic",
       std::nullopt,
       {{"", "System default"},
        {"usb-mic", "USB Microphone"},
        {"headset", "Headset"},
        {"usb-mic", "USB Microphone (2)"},
        {"old-mic", "Chosen mic (not connected): using system default"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(AudioDeviceChoice::options(c.chosen, devices, c.defaultName), c.expected);
  }
}

TEST(AudioDeviceChoice, WithNoDevicesOnlyTheDefaultAndAMissingChoiceRemain) {
  // The default choice is not a missing device, so no "not connected" row follows it.
  EXPECT_EQ(AudioDeviceChoice::options(AudioDeviceChoice::systemDefault, {}, std::nullopt),
            (Rows{{"", "System default"}}));
  EXPECT_EQ(AudioDeviceChoice::options("x", {}, "Mic"),
            (Rows{{"", "System default (Mic)"},
                  {"x", "Chosen mic (not connected): using system default"}}));
}

TEST(AudioDeviceInfo, EqualityAndHashingUseEveryField) {
  const AudioDeviceInfo a{.id = 1, .uid = "u", .name = "n"};
  // The other three entries differ from the first in one field each: id, uid, then name. Ignoring
  // a field in the comparison could merge two of them and leave fewer than four.
  std::unordered_set<AudioDeviceInfo> set{a,
                                          {.id = 2, .uid = "u", .name = "n"},
                                          {.id = 1, .uid = "v", .name = "n"},
                                          {.id = 1, .uid = "u", .name = "m"}};
  EXPECT_EQ(set.size(), 4u);
  // A separately built equal value is found only if equal values also hash alike.
  EXPECT_EQ(set.count(AudioDeviceInfo{.id = 1, .uid = "u", .name = "n"}), 1u);
  // Names compare by exact case.
  EXPECT_NE(a, (AudioDeviceInfo{.id = 1, .uid = "u", .name = "N"}));
}

}  // namespace
}  // namespace nelva
