// Writing the text form of bridge messages directly, without a JSON tree: the text that the
// compact writer gives for to_json (keys in sorted order, the same escapes, the same layout of
// numbers), made once for every frame the bridge stores. The tests hold it to the compact writer.

#include <charconv>
#include <cmath>
#include <string>

#include "NelvaCore/Calls/BridgeMessage.hpp"
#include "NelvaCore/Calls/BridgeMessageText.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

using BridgeMessageText::Field;
using BridgeMessageText::plainRunEnd;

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

std::string encodeBridgeMessage(const BridgeMessage& message) {
  std::string out;
  // Room for the whole text, and for the line feed the inbox puts after it, at once.
  std::size_t size = 32;
  for (const auto* text : {&message.platform, &message.id, &message.name, &message.text,
                           &message.selfName, &message.version}) {
    if (*text) size += (*text)->size() + 16;
  }
  if (message.names) {
    for (const auto& name : *message.names) size += name.size() + 4;
  }
  size += (message.start ? 32 : 0) + (message.end ? 32 : 0);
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
