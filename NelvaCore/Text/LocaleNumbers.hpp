#pragma once

// Numbers written for people in a locale's own way: its digits and its grouping ("1,000" in
// English, "1.000" in German). Backed by ICU; the locale is given explicitly so that callers and
// tests pin it, or taken from the process (ICU reads it from the environment, LANG and LC_*).
//
//   LocaleNumbers::grouped(5000, "en_US");                          // "5,000"
//   LocaleNumbers::grouped(5000, LocaleNumbers::currentLocale());   // as the user reads it
//
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace nelva::LocaleNumbers {

// The identifier of the process's locale as ICU understands it ("en_US", "bn_BD").
std::string currentLocale();

// The integer with the locale's digits and grouping separators. An identifier ICU does not know
// formats like the root locale.
std::string grouped(std::int64_t value, std::string_view localeID);

}  // namespace nelva::LocaleNumbers
