// Reading the text form of bridge messages in one pass, without a JSON tree. The bridge reads one
// for every frame, and building a tree for each cost more than all the bridge's file work; here
// the message is filled straight from the text, under the JSON grammar as the tree parser reads
// it and the field rules of from_json. The tests hold it to the tree decoder, case by case and
// over many mutated texts.

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "NelvaCore/Calls/BridgeMessage.hpp"
#include "NelvaCore/Calls/BridgeMessageText.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

using BridgeMessageText::Field;
using BridgeMessageText::plainRunEnd;

// A strict reader of one JSON text that fills a message as it goes. The grammar is RFC 8259 as
// nlohmann's parser reads it: a leading byte order mark is skipped, strings must be well-formed
// UTF-8 with well-paired surrogate escapes, numbers beyond the range of a double are refused and
// those below it read as zero, and the text may end at a NUL byte after the object. Like the
// tree parser, a key given twice counts with its last value, a wrong type included; the values
// of unknown keys are checked and passed over, with no limit on their nesting and no recursion.
class PayloadReader {
 public:
  explicit PayloadReader(std::string_view text)
      : at_(text.data()), end_(text.data() + text.size()) {}

  std::optional<BridgeMessage> read() {
    if (end_ - at_ >= 1 && static_cast<unsigned char>(*at_) == 0xEF) {
      if (end_ - at_ < 3 || std::string_view(at_, 3) != "\xEF\xBB\xBF") return std::nullopt;
      at_ += 3;
    }
    skipBlanks();
    if (!take('{') || !readMembers()) return std::nullopt;
    skipBlanks();
    // The tree parser takes a NUL byte outside a string for the end of the text.
    if (at_ != end_ && *at_ != '\0') return std::nullopt;
    if (!kind_) return std::nullopt;
    for (bool wrong : wrong_) {
      if (wrong) return std::nullopt;
    }
    auto kind = parseEnum<BridgeMessage::Kind>(*kind_);
    if (!kind) return std::nullopt;
    message_.kind = *kind;
    return std::move(message_);
  }

 private:
  static std::size_t index(Field field) { return static_cast<std::size_t>(field); }

  bool atEnd() const { return at_ == end_; }
  char peek() const { return *at_; }
  void skipBlanks() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
  }
  bool take(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  bool takeWord(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::string_view(at_, word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  // The members of the top-level object, after its "{".
  bool readMembers() {
    skipBlanks();
    if (take('}')) return true;
    std::string key;
    while (true) {
      key.clear();
      if (!take('"') || !readString(&key)) return false;
      skipBlanks();
      if (!take(':')) return false;
      skipBlanks();
      if (!readField(parseEnum<Field>(key).value_or(Field::unknown))) return false;
      skipBlanks();
      if (take('}')) return true;
      if (!take(',')) return false;
      skipBlanks();
    }
  }

  std::optional<std::string>* textField(Field field) {
    switch (field) {
      case Field::platform: return &message_.platform;
      case Field::id: return &message_.id;
      case Field::name: return &message_.name;
      case Field::text: return &message_.text;
      case Field::selfName: return &message_.selfName;
      case Field::version: return &message_.version;
      default: return nullptr;
    }
  }
  std::optional<double>* numberField(Field field) {
    if (field == Field::start) return &message_.start;
    if (field == Field::end) return &message_.end;
    return nullptr;
  }

  // One member's value; `wrong` records a value of the wrong JSON type for a known key.
  bool readField(Field field) {
    if (atEnd()) return false;
    bool& wrong = wrong_[index(field)];
    const char c = peek();
    if (c == '"') {
      ++at_;
      if (field == Field::kind) {
        kind_.emplace();
        wrong = false;
        return readString(&*kind_);
      }
      if (auto* target = textField(field)) {
        target->emplace();
        wrong = false;
        return readString(&**target);
      }
      wrong = field != Field::unknown;
      return readString(nullptr);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      double value = 0;
      if (!readNumber(value)) return false;
      if (auto* target = numberField(field)) {
        *target = value;
        wrong = false;
      } else {
        wrong = field != Field::unknown;
      }
      return true;
    }
    if (c == 'n') {
      if (!takeWord("null")) return false;
      // The same as an absent key, but for "kind", which must be a string.
      wrong = field == Field::kind;
      if (field == Field::kind) kind_.reset();
      if (auto* target = textField(field)) target->reset();
      if (auto* target = numberField(field)) target->reset();
      if (field == Field::names) message_.names.reset();
      return true;
    }
    if (c == '[' && field == Field::names) return readNames();
    wrong = field != Field::unknown;
    return skipValue();
  }

  // "names": an array whose elements must all be strings.
  bool readNames() {
    ++at_;  // [
    std::vector<std::string> names;
    bool allTexts = true;
    skipBlanks();
    if (!take(']')) {
      while (true) {
        skipBlanks();
        if (!atEnd() && peek() == '"') {
          ++at_;
          names.emplace_back();
          if (!readString(&names.back())) return false;
        } else {
          allTexts = false;
          if (!skipValue()) return false;
        }
        skipBlanks();
        if (take(']')) break;
        if (!take(',')) return false;
      }
    }
    wrong_[index(Field::names)] = !allTexts;
    if (allTexts) message_.names = std::move(names);
    return true;
  }

  // Checks one value of any kind and passes over it. Containers are tracked on a stack of their
  // own, so no nesting runs the call stack out.
  bool skipValue() {
    std::vector<char> open;
    while (true) {
      skipBlanks();
      if (atEnd()) return false;
      const char c = peek();
      bool value = true;  // a whole value has just been passed
      if (c == '{' || c == '[') {
        ++at_;
        skipBlanks();
        if (take(c == '{' ? '}' : ']')) {
          // empty: a whole value
        } else {
          open.push_back(c);
          if (c == '{' && !skipKey()) return false;
          value = false;
        }
      } else if (c == '"') {
        ++at_;
        if (!readString(nullptr)) return false;
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        double ignored = 0;
        if (!readNumber(ignored)) return false;
      } else if (!takeWord("true") && !takeWord("false") && !takeWord("null")) {
        return false;
      }
      if (!value) continue;
      // After a value: close what ends here, or go on to the next element.
      while (true) {
        if (open.empty()) return true;
        skipBlanks();
        if (take(open.back() == '{' ? '}' : ']')) {
          open.pop_back();
          continue;
        }
        if (!take(',')) return false;
        if (open.back() == '{' && !skipKey()) return false;
        break;
      }
    }
  }

  // A key and its colon inside a passed-over object.
  bool skipKey() {
    skipBlanks();
    if (!take('"') || !readString(nullptr)) return false;
    skipBlanks();
    return take(':');
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits after "\u".
  bool readHex4(char32_t& unit) {
    if (end_ - at_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexValue(at_[i]);
      if (digit < 0) return false;
      unit = unit << 4 | static_cast<char32_t>(digit);
    }
    at_ += 4;
    return true;
  }

  // The rest of a string after its opening quote, into `out` (or only checked, for none).
  bool readString(std::string* out) {
    while (true) {
      const char* plain = plainRunEnd(at_, end_);
      if (out) out->append(at_, plain);
      at_ = plain;
      if (atEnd()) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      // A control character (it must be escaped) or bytes that are not UTF-8.
      if (c != '\\') return false;
      ++at_;  // the backslash
      if (atEnd()) return false;
      const char escaped = *at_++;
      char plainByte = 0;
      switch (escaped) {
        case '"': plainByte = '"'; break;
        case '\\': plainByte = '\\'; break;
        case '/': plainByte = '/'; break;
        case 'b': plainByte = '\b'; break;
        case 'f': plainByte = '\f'; break;
        case 'n': plainByte = '\n'; break;
        case 'r': plainByte = '\r'; break;
        case 't': plainByte = '\t'; break;
        case 'u': {
          char32_t unit = 0;
          if (!readHex4(unit)) return false;
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            char32_t low = 0;
            if (!takeWord("\\u") || !readHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          if (out) Unicode::appendScalar(*out, unit);
          continue;
        }
        default: return false;
      }
      if (out) out->push_back(plainByte);
    }
  }

  // A number by the JSON grammar. Whole numbers read as 64-bit integers where they fit, as the
  // tree parser reads them (so "-0" is 0); the rest as the nearest double.
  bool readNumber(double& value) {
    const char* start = at_;
    take('-');
    if (take('0')) {
    } else if (!atEnd() && peek() >= '1' && peek() <= '9') {
      while (!atEnd() && peek() >= '0' && peek() <= '9') ++at_;
    } else {
      return false;
    }
    bool whole = true;
    if (take('.')) {
      whole = false;
      if (atEnd() || peek() < '0' || peek() > '9') return false;
      while (!atEnd() && peek() >= '0' && peek() <= '9') ++at_;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      whole = false;
      ++at_;
      if (!take('+')) take('-');
      if (atEnd() || peek() < '0' || peek() > '9') return false;
      while (!atEnd() && peek() >= '0' && peek() <= '9') ++at_;
    }
    if (whole) {
      if (*start == '-') {
        std::int64_t integer = 0;
        if (std::from_chars(start, at_, integer).ec == std::errc()) {
          value = static_cast<double>(integer);
          return true;
        }
      } else {
        std::uint64_t integer = 0;
        if (std::from_chars(start, at_, integer).ec == std::errc()) {
          value = static_cast<double>(integer);
          return true;
        }
      }
    }
    const auto [end, error] = std::from_chars(start, at_, value);
    if (error == std::errc()) return end == at_;
    if (error != std::errc::result_out_of_range) return false;
    // Beyond the range of a double one way or the other: below it reads as zero (as strtod
    // gives it), above it the message is unreadable.
    if (magnitudeAtLeastOne(start, at_)) return false;
    value = *start == '-' ? -0.0 : 0.0;
    return true;
  }

  // Whether a number's text (grammar already checked) is at least 1 in magnitude.
  static bool magnitudeAtLeastOne(const char* begin, const char* end) {
    const char* p = begin + (*begin == '-');
    long long order = -1;  // the decimal exponent of the first significant digit
    bool found = false;
    long long position = 0;  // digits before the point, minus leading zeros
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
      if (found || *p != '0') {
        if (!found) found = true;
        ++position;
      }
    }
    if (found) order = position - 1;
    if (p != end && *p == '.') {
      long long zeros = 0;
      for (++p; p != end && *p >= '0' && *p <= '9'; ++p) {
        if (!found) {
          if (*p == '0') {
            ++zeros;
          } else {
            found = true;
            order = -zeros - 1;
          }
        }
      }
    }
    if (!found) return false;  // zero
    long long exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
      ++p;
      const bool negative = *p == '-';
      if (*p == '-' || *p == '+') ++p;
      for (; p != end; ++p) {
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (*p - '0');
      }
      if (negative) exponent = -exponent;
    }
    return order + exponent >= 0;
  }

  const char* at_;
  const char* end_;
  std::array<bool, EnumTextTable<Field>::entries.size() + 1> wrong_{};  // by Field
  std::optional<std::string> kind_;
  BridgeMessage message_;
};

}  // namespace

std::optional<BridgeMessage> decodeBridgeMessage(std::string_view payload) {
  return PayloadReader(payload).read();
}

}  // namespace nelva
