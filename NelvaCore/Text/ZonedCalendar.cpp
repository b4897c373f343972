/*
 * Answers calendar questions about instants, such as day shifts, day boundaries and formatted
 * text, in one time zone and locale through ICU. An object keeps just the two identifiers, and the
 * methods build a new ICU calendar when they need one, so no calendar state carries over between
 * calls. Date works in Unix seconds and ICU in milliseconds, hence the factor of 1000 on the way
 * in and out. ICU calls do nothing once their status holds a failure, which lets several calls
 * share one check at the end.
 */
#include "NelvaCore/Text/ZonedCalendar.hpp"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace nelva {

namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

// The ICU constructor needs a terminated C string, which a view does not promise, so the text is
// copied first.
icu::Locale locale(std::string_view id) { return icu::Locale(std::string(id).c_str()); }

UDate icuTime(Date date) { return date.unixSeconds() * 1000.0; }

// ICU names a zone it does not know "Etc/Unknown" and behaves like UTC; a typo in a zone name
// must not silently move every day boundary.
std::unique_ptr<icu::TimeZone> knownZone(std::string_view id) {
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(unicode(id)));
  if (!zone) return nullptr;
  icu::UnicodeString found;
  zone->getID(found);
  if (found == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) return nullptr;
  return zone;
}

std::unique_ptr<icu::Calendar> gregorian(const std::string& zoneID, const std::string& localeID) {
  auto zone = knownZone(zoneID);
  // The GMT object belongs to ICU, while the calendar deletes the zone it is given, so a clone is
  // handed over.
  if (!zone) zone.reset(icu::TimeZone::getGMT()->clone());
  UErrorCode status = U_ZERO_ERROR;
  auto calendar =
      std::make_unique<icu::GregorianCalendar>(zone.release(), locale(localeID), status);
  if (U_FAILURE(status)) return nullptr;
  return calendar;
}

std::optional<std::int32_t> localJulianDay(icu::Calendar& calendar, Date date) {
  UErrorCode status = U_ZERO_ERROR;
  calendar.setTime(icuTime(date), status);
  // ICU's Julian day changes at local midnight, so this one number stands for year, month and day
  // together in the calendar's zone.
  const std::int32_t day = calendar.get(UCAL_JULIAN_DAY, status);
  if (U_FAILURE(status)) return std::nullopt;
  return day;
}

// Sets the time of day to the day's first moment. A midnight that a daylight-saving change
// skips means the first time after the gap, so the moment still lies on that day.
void startingTheDay(icu::Calendar& calendar) {
  // The fields become an instant only when the caller asks for the time, and the option acts then.
  // Where clocks jump from 00:00 to 01:00, the day starts at 01:00.
  calendar.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  calendar.set(UCAL_HOUR_OF_DAY, 0);
  calendar.set(UCAL_MINUTE, 0);
  calendar.set(UCAL_SECOND, 0);
  calendar.set(UCAL_MILLISECOND, 0);
}

std::string formatWith(std::unique_ptr<icu::DateFormat> format,
                       std::unique_ptr<icu::Calendar> calendar, Date date) {
  if (!format || !calendar) return {};
  // The formatter takes ownership and drops the calendar it was created with. Without this step
  // the text would follow the process's default time zone instead of this one.
  format->adoptCalendar(calendar.release());
  icu::UnicodeString text;
  format->format(icuTime(date), text);
  return utf8(text);
}

}  // namespace

std::optional<ZonedCalendar> ZonedCalendar::make(std::string_view timeZoneID,
                                                 std::string_view localeID) {
  // The zone has to be checked here because gregorian falls back to GMT without a word. The locale
  // identifier is not checked.
  if (!knownZone(timeZoneID)) return std::nullopt;
  return ZonedCalendar(std::string(timeZoneID), std::string(localeID));
}

ZonedCalendar ZonedCalendar::current() {
  std::string zoneID = "UTC";
  if (std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone()); host) {
    icu::UnicodeString id;
    host->getID(id);
    // A host zone that ICU cannot name, or cannot create again from its identifier, leaves "UTC"
    // in place.
    if (id != icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID) && knownZone(utf8(id))) zoneID = utf8(id);
  }
  return ZonedCalendar(std::move(zoneID), icu::Locale::getDefault().getName());
}

std::optional<Date> ZonedCalendar::addingDays(Date date, int days) const {
  auto calendar = gregorian(timeZoneID_, localeID_);
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(icuTime(date), status);
  // Adding to the date field keeps the local time of day, which adding 24 hours would not. From
  // 09:00 on the day before clocks go forward by an hour, one day leads to 09:00, only 23 hours
  // later. A negative count moves back.
  calendar->add(UCAL_DATE, days, status);
  const UDate moved = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return Date::fromUnixSeconds(moved / 1000.0);
}

bool ZonedCalendar::isSameDay(Date a, Date b) const {
  auto calendar = gregorian(timeZoneID_, localeID_);
  if (!calendar) return false;
  const auto dayA = localJulianDay(*calendar, a);
  const auto dayB = localJulianDay(*calendar, b);
  // A failed conversion of either date also answers false, so false does not prove that the days
  // differ.
  return dayA && dayB && *dayA == *dayB;
}

std::optional<Date> ZonedCalendar::startOfDay(Date date) const {
  auto calendar = gregorian(timeZoneID_, localeID_);
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(icuTime(date), status);
  // The instant must be set first: it fixes the local day, and then only the time of day is
  // overwritten.
  startingTheDay(*calendar);
  const UDate start = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return Date::fromUnixSeconds(start / 1000.0);
}

std::optional<ZonedCalendar::LocalDay> ZonedCalendar::localDay(Date date) const {
  auto calendar = gregorian(timeZoneID_, localeID_);
  if (!calendar) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  calendar->setTime(icuTime(date), status);
  LocalDay day;
  day.year = calendar->get(UCAL_YEAR, status);
  // ICU counts months from 0 for January, so one is added here and taken off again when a day is
  // built from numbers. Weekdays run from 1 for Sunday to 7 for Saturday.
  day.month = calendar->get(UCAL_MONTH, status) + 1;
  day.day = calendar->get(UCAL_DATE, status);
  day.weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
  if (U_FAILURE(status)) return std::nullopt;
  return day;
}

std::optional<Date> ZonedCalendar::startOfDay(int year, int month, int day) const {
  // ICU is lenient (month 13 rolls into the next year); a day is formed only when it reads back
  // as the same year, month and day.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  auto calendar = gregorian(timeZoneID_, localeID_);
  if (!calendar) return std::nullopt;
  // A new calendar holds the current moment; clearing it keeps leftover fields from mixing with
  // the given day.
  calendar->clear();
  calendar->set(year, month - 1, day);
  startingTheDay(*calendar);
  UErrorCode status = U_ZERO_ERROR;
  const UDate start = calendar->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  const Date date = Date::fromUnixSeconds(start / 1000.0);
  const auto back = localDay(date);
  // For 30 February 2023, ICU rolls on to 2 March, which does not read back as the same day, so
  // the result is none.
  if (!back || back->year != year || back->month != month || back->day != day) return std::nullopt;
  return date;
}

int ZonedCalendar::firstWeekday() const {
  auto calendar = gregorian(timeZoneID_, localeID_);
  if (!calendar) return UCAL_SUNDAY;
  UErrorCode status = U_ZERO_ERROR;
  const UCalendarDaysOfWeek first = calendar->getFirstDayOfWeek(status);
  if (U_FAILURE(status)) return UCAL_SUNDAY;
  return static_cast<int>(first);
}

std::string ZonedCalendar::format(Date date, std::string_view pattern,
                                  std::string_view localeID) const {
  UErrorCode status = U_ZERO_ERROR;
  // The locale passed in supplies the month and day names, while the order of the fields comes
  // from the pattern as written.
  auto format = std::make_unique<icu::SimpleDateFormat>(unicode(pattern), locale(localeID), status);
  if (U_FAILURE(status)) return {};
  return formatWith(std::move(format), gregorian(timeZoneID_, localeID_), date);
}

std::string ZonedCalendar::formatSkeleton(Date date, std::string_view skeleton,
                                          std::string_view localeID) const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale(localeID), status));
  if (U_FAILURE(status) || !generator) return {};
  // A skeleton names the wanted fields and the locale decides their order and separators: "MMMd"
  // becomes "MMM d" in American English and "d MMM" in British English.
  const icu::UnicodeString pattern = generator->getBestPattern(unicode(skeleton), status);
  if (U_FAILURE(status)) return {};
  return format(date, utf8(pattern), localeID);
}

std::string ZonedCalendar::shortTime(Date date) const {
  // This uses the object's own locale, which also decides between the 12-hour and the 24-hour
  // clock. A null formatter ends as an empty string in formatWith.
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale(localeID_)));
  return formatWith(std::move(format), gregorian(timeZoneID_, localeID_), date);
}

}  // namespace nelva
