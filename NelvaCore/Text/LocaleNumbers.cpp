#include "NelvaCore/Text/LocaleNumbers.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

namespace nelva::LocaleNumbers {

std::string currentLocale() { return icu::Locale::getDefault().getName(); }

std::string grouped(std::int64_t value, std::string_view localeID) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text =
      icu::number::NumberFormatter::withLocale(icu::Locale(std::string(localeID).c_str()))
          .formatInt(value, status)
          .toString(status);
  // ICU fails here only when it runs out of memory or lacks its data; plain digits still say it.
  if (U_FAILURE(status)) return std::to_string(value);
  std::string result;
  text.toUTF8String(result);
  return result;
}

}  // namespace nelva::LocaleNumbers
