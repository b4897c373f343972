#pragma once

// Meeting time stamps: seconds from a meeting's start written as "mm:ss" (from one hour on,
// "h:mm:ss") and read back from the texts that people and language models write ("[01:02:03]",
// Bengali digits, the visarga "ঃ" used as a colon). Pure; any thread.
//
//   formatMeetingTime(3723.9);           // "1:02:03"
//   parseMeetingTime("[৫ঃ০৭]");          // 307
//   parseMeetingTime("1: 30");           // none: a space inside is not a time stamp

#include <optional>
#include <string>
#include <string_view>

namespace nelva {

// Whole seconds (floor), a negative time counting as 0: "%02d:%02d" below an hour, else
// "%d:%02d:%02d". A time that is not a number or infinite gives "00:00"; a finite time beyond
// the range of 64-bit whole seconds is held at its largest value.
std::string formatMeetingTime(double seconds);

// "[", "]" and spaces are cut from both ends, every "ঃ" becomes ":" and Bengali digits become
// ASCII ones; the text is then cut at ":" (empty parts dropped) and each part must be a whole
// decimal number with an optional sign. The parts fold as value × 60 + part, so one part is
// seconds and 1:75 is 135. None when a part is not such a number, when there is no part, or when
// the value leaves the range of a 64-bit signed integer.
std::optional<double> parseMeetingTime(std::string_view text);

}  // namespace nelva
