#pragma once

// Numbers written with Bangla digits and Indian grouping (the last three digits, then groups of
// two): 100000 is "১,০০,০০০". Independent of the process's locale. Pure; any thread.
//
//   BanglaNumerals::format(25000);    // "২৫,০০০"

#include <cstdint>
#include <string>

namespace nelva::BanglaNumerals {

// Every 64-bit value, the most negative included; a negative number gets an ASCII "-".
std::string format(std::int64_t value);

}  // namespace nelva::BanglaNumerals
