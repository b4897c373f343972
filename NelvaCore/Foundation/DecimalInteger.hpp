#pragma once

// Whole numbers written as plain decimal text, the form stored build numbers, markers and model
// replies use: an optional "+" or "-" and ASCII digits, nothing else.
//
//   decimalInteger("+12");    // 12
//   decimalInteger(" 7");     // none: white space is the caller's to trim
//
// Thread contract: a pure function.

#include <cstdint>
#include <optional>
#include <string_view>

namespace nelva {

// An optional "+" or "-" followed by ASCII digits only, within 64 bits; none for anything else
// (the empty text, a lone sign, white space, other signs or digits, a value beyond 64 bits).
std::optional<std::int64_t> decimalInteger(std::string_view text);

}  // namespace nelva
