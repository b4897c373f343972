/*
 * Builds the setup errors and the sentences that describe them. Each factory fills the fields its
 * kind needs and ends in finish(), which renders the sentence from them and stores it. The kinds
 * share their storage: first_ and second_ hold expected and received sizes for one kind, needed
 * and free space for another, so they mean something only together with kind_. Sizes pass through
 * SetupFormat::bytes, which uses decimal units.
 */
#include "NelvaCore/Setup/SetupError.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "NelvaCore/Setup/WebAddress.hpp"

namespace nelva {
namespace {

// An address that does not parse comes back whole, so the message still names what was asked for.
std::string lastComponentOf(const std::string& url) {
  if (const auto address = WebAddress::parse(url)) return address->lastPathComponent();
  return url;
}

}  // namespace

// The status need not come from a server: ResumableDownload::fetch passes -1 for an address it
// rejects before any request.
SetupError SetupError::http(int status, std::string url) {
  SetupError error(Kind::http);
  error.status_ = status;
  error.url_ = std::move(url);
  return error.finish();
}

SetupError SetupError::gated(std::string url) {
  SetupError error(Kind::gated);
  error.url_ = std::move(url);
  return error.finish();
}

SetupError SetupError::sizeMismatch(std::string file, std::int64_t expected, std::int64_t got) {
  SetupError error(Kind::sizeMismatch);
  error.text_ = std::move(file);
  error.first_ = expected;
  error.second_ = got;
  return error.finish();
}

SetupError SetupError::checksumMismatch(std::string file) {
  SetupError error(Kind::checksumMismatch);
  error.text_ = std::move(file);
  return error.finish();
}

SetupError SetupError::notEnoughSpace(std::int64_t needed, std::int64_t free) {
  SetupError error(Kind::notEnoughSpace);
  error.first_ = needed;
  error.second_ = free;
  return error.finish();
}

SetupError SetupError::unsupportedMac(std::string text) {
  SetupError error(Kind::unsupportedMac);
  error.text_ = std::move(text);
  return error.finish();
}

SetupError SetupError::failed(std::string text) {
  SetupError error(Kind::failed);
  error.text_ = std::move(text);
  return error.finish();
}

// Call this last: the stored text is a snapshot, and a field set afterwards would not show in it.
SetupError& SetupError::finish() {
  description_ = description();
  return *this;
}

std::string SetupError::description() const {
  using SetupFormat::bytes;
  switch (kind_) {
    case Kind::http:
      return "The server said " + std::to_string(status_) + " for " + lastComponentOf(url_) + ".";
    case Kind::gated:
      return "This model needs your Hugging Face token, and its terms accepted on its page.";
    // ResumableDownload::verify reports a missing file as size -1, which reads here as "got -1
    // byte".
    case Kind::sizeMismatch:
      return text_ + ": expected " + bytes(first_) + ", got " + bytes(second_) + ".";
    case Kind::checksumMismatch:
      return text_ + " did not match its checksum; it will download again.";
    case Kind::notEnoughSpace:
      return "Needs " + bytes(first_) + " free; " + bytes(second_) + " available.";
    case Kind::unsupportedMac:
    case Kind::failed: return text_;
  }
  return text_;
}

// description_ is left out because it derives from the fields compared here.
bool SetupError::operator==(const SetupError& other) const {
  return kind_ == other.kind_ && status_ == other.status_ && url_ == other.url_ &&
         text_ == other.text_ && first_ == other.first_ && second_ == other.second_;
}

namespace SetupFormat {

std::string bytes(std::int64_t count) {
  if (count == 0) return "Zero KB";
  const std::string sign = count < 0 ? "-" : "";
  // The magnitude as a double: exact below 2^53, and the larger ones are shown rounded anyway.
  const double magnitude = std::fabs(static_cast<double>(count));
  if (magnitude < 1000) {
    const auto whole = static_cast<long long>(magnitude);
    return sign + std::to_string(whole) + (whole == 1 ? " byte" : " bytes");
  }
  struct Unit {
    const char* name;
    int decimals;
  };
  static constexpr std::array<Unit, 6> units{
      {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
  double value = magnitude / 1000;
  std::size_t unit = 0;
  // Rounding comes before the choice of unit, but the unrounded value is what gets divided, so
  // rounding errors do not add up. For 999600 bytes, 999.6 KB rounds to 1000, so 0.9996 MB is
  // tried, rounds to 1.0 and prints as "1 MB".
  while (true) {
    const double scale = std::pow(10.0, units[unit].decimals);
    const double rounded = std::round(value * scale) / scale;
    // 999.95 MB rounds to 1000 MB, which is written as the next unit.
    if (rounded >= 1000 && unit + 1 < units.size()) {
      value /= 1000;
      ++unit;
      continue;
    }
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, rounded, std::chars_format::fixed,
                                       units[unit].decimals);
    std::string number(text, written.ptr);
    // Zeros are cut only behind a decimal point: "1.50" becomes "1.5" and "2.00" becomes "2",
    // while a whole "500" keeps its zeros.
    if (number.find('.') != std::string::npos) {
      while (number.ends_with('0')) number.pop_back();
      if (number.ends_with('.')) number.pop_back();
    }
    return sign + number + " " + units[unit].name;
  }
}

}  // namespace SetupFormat
}  // namespace nelva
