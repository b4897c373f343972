// The text form of bridge messages, read and written in one pass. The bridge reads one and writes
// one for every frame, and building a JSON tree for each cost more than all the bridge's file
// work: here reading fills the message straight from the text, under the JSON grammar as the
// tree parser reads it and the field rules of from_json, and writing gives the text that the
// compact writer gives for to_json. The tests hold both to the tree forms, case by case and over
// many mutated texts.

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "NelvaCore/Calls/BridgeMessage.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

// ---- Reading

// The keys of the text form; `unknown` stands for every other key.
enum class Field : std::uint8_t {
  unknown,
  kind,
  platform,
  id,
  name,
  text,
  start,
  end,
  names,
  selfName,
  version
};

}  // namespace

template <>
struct EnumTextTable<Field> {
  static constexpr std::string_view name = "bridge message key";
  static constexpr std::array<EnumTextEntry<Field>, 10> entries{{
      {Field::kind, "kind"},
      {Field::platform, "platform"},
      {Field::id, "id"},
      {Field::name, "name"},
      {Field::text, "text"},
      {Field::start, "start"},
      {Field::end, "end"},
      {Field::names, "names"},
      {Field::selfName, "selfName"},
      {Field::version, "version"},
  }};
};

namespace {

// The length of the well-formed UTF-8 sequence at `p` (a lead byte of 0x80 or more) before
// `end`, or 0 when the bytes there are not one (Unicode's table of well-formed byte sequences).
std::size_t wellFormedLength(const char* p, const char* end) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  const auto left = static_cast<std::size_t>(end - p);
  auto inRange = [&](std::size_t i, unsigned char low, unsigned char high) {
    return i < left && b[i] >= low && b[i] <= high;
  };
  const unsigned char lead = b[0];
  if (lead >= 0xC2 && lead <= 0xDF) return inRange(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return inRange(1, low, high) && inRange(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return inRange(1, low, high) && inRange(2, 0x80, 0xBF) && inRange(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// The end of the run from `p` on that a JSON string holds as it is: well-formed UTF-8 with no
// quote, backslash or control character.
const char* plainRunEnd(const char* p, const char* end) {
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      const std::size_t length = wellFormedLength(p, end);
      if (length == 0) break;
      p += length;
    } else if (c < 0x20 || c == '"' || c == '\\') {
      break;
    } else {
      ++p;
    }
  }
  return p;
}

// A strict reader of one JSON text (RFC 8259, as nlohmann's parser reads it: a leading byte
// order mark is skipped, strings must be well-formed UTF-8 with well-paired surrogate escapes,
// numbers beyond the range of a double are refused and those below it read as zero, and the
// text may end at a NUL byte after the object) that fills
// a message as it goes. Like the tree parser, a key given twice counts with its last value, a
// wrong type included; the values of unknown keys are checked and passed over, with no limit
// on their nesting and no recursion.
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
    auto kind = parseBridgeMessageKind(*kind_);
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

// ---- Writing

// A text as the compact writer escapes it: quotes, backslashes and control characters escaped,
// everything else as it is, and bytes that are not UTF-8 replaced by U+FFFD.
void appendString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (true) {
    const char* plain = plainRunEnd(at, end);
    out.append(at, plain);
    at = plain;
    if (at == end) break;
    const auto c = static_cast<unsigned char>(*at);
    if (c >= 0x80) {
      out.append("\xEF\xBF\xBD");
      at += Unicode::decodeScalar(std::string_view(at, static_cast<std::size_t>(end - at)), 0).size;
      continue;
    }
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\f': out.push_back('f'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      case '\t': out.push_back('t'); break;
      default:
        out.append("u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
    ++at;
  }
  out.push_back('"');
}

// A number laid out as the compact writer lays it out: the shortest digits that read back as the
// same value, in plain notation with ".0" for whole numbers up to 15 digits and from 0.0001 on,
// in exponent notation ("1.5e+20") beyond.
void appendNumber(std::string& out, double value, std::string_view key) {
  if (!std::isfinite(value)) {
    throw JsonEncodingError("JSON key \"" + std::string(key) + "\" must be a finite number");
  }
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0) {
    out.append("0.0");
    return;
  }
  char scientific[32];
  const auto written = std::to_chars(scientific, scientific + sizeof scientific, value,
                                     std::chars_format::scientific);
  // d[.ddd]e±XX: the digits, and the decimal exponent of the first one.
  char digits[24];
  int count = 0;
  const char* p = scientific;
  for (; p < written.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), written.ptr, exponent);

  const int point = exponent + 1;  // where the decimal point goes, counted from the first digit
  const std::string_view all(digits, static_cast<std::size_t>(count));
  if (count <= point && point <= 15) {
    out.append(all);
    out.append(static_cast<std::size_t>(point - count), '0');
    out.append(".0");
  } else if (0 < point && point <= 15) {
    out.append(all.substr(0, static_cast<std::size_t>(point)));
    out.push_back('.');
    out.append(all.substr(static_cast<std::size_t>(point)));
  } else if (-4 < point && point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(all);
  } else {
    out.push_back(all[0]);
    if (count > 1) {
      out.push_back('.');
      out.append(all.substr(1));
    }
    const int shown = point - 1;
    out.push_back('e');
    out.push_back(shown < 0 ? '-' : '+');
    const int magnitude = shown < 0 ? -shown : shown;
    if (magnitude < 10) out.push_back('0');
    out.append(std::to_string(magnitude));
  }
}

}  // namespace

std::optional<BridgeMessage> decodeBridgeMessage(std::string_view payload) {
  return PayloadReader(payload).read();
}

std::string encodeBridgeMessage(const BridgeMessage& message) {
  std::string out;
  std::size_t size = 32;
  for (const auto* text : {&message.platform, &message.id, &message.name, &message.text,
                           &message.selfName, &message.version}) {
    if (*text) size += (*text)->size() + 16;
  }
  out.reserve(size);
  out.push_back('{');
  bool first = true;
  auto key = [&](Field field) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(toString(field));
    out.append("\":");
  };
  auto text = [&](Field field, const std::optional<std::string>& value) {
    if (!value) return;
    key(field);
    appendString(out, *value);
  };
  auto number = [&](Field field, const std::optional<double>& value) {
    if (!value) return;
    key(field);
    appendNumber(out, *value, toString(field));
  };
  // The keys in the order in which the tree writer (sorted keys) gives them.
  number(Field::end, message.end);
  text(Field::id, message.id);
  key(Field::kind);
  appendString(out, toString(message.kind));
  text(Field::name, message.name);
  if (message.names) {
    key(Field::names);
    out.push_back('[');
    for (std::size_t i = 0; i < message.names->size(); ++i) {
      if (i > 0) out.push_back(',');
      appendString(out, (*message.names)[i]);
    }
    out.push_back(']');
  }
  text(Field::platform, message.platform);
  text(Field::selfName, message.selfName);
  number(Field::start, message.start);
  text(Field::text, message.text);
  text(Field::version, message.version);
  out.push_back('}');
  return out;
}

}  // namespace nelva
