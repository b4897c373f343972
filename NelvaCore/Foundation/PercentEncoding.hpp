#pragma once

// Percent-encoding of one URL query name or value. Writing keeps only the unreserved characters
// of RFC 3986 (letters, digits, "-", ".", "_", "~") and writes every other byte as "%" and two
// upper-case hexadecimal digits, so a written component never holds "&", "=", "+" or "#".
// Reading turns each "%" and two hexadecimal digits (either case) back into its byte and takes
// every other character as it is: a "+" is a plus sign, never a space. A "%" without two
// hexadecimal digits after it makes the component unreadable. Pure functions, safe from any
// thread.
//
//   PercentEncoding::encode("Rafi's Mac & co");   // "Rafi%27s%20Mac%20%26%20co"
//   PercentEncoding::decode("a+b%20c");           // "a+b c"
//   PercentEncoding::decode("100%");              // none
//   PercentEncoding::encodeQueryComponent("R&D: 9+1 a/b");   // "R%26D:%209%2B1%20a/b"

#include <optional>
#include <string>
#include <string_view>

namespace nelva::PercentEncoding {

std::string encode(std::string_view text);

// One query item name or value as a web address carries it: the unreserved characters and those
// a query may hold as they are ("!$'()*,;:@/?") stay; everything else is escaped, "&", "=", "+"
// and "#" included, so a value is always read back as one item and a plus sign never as a space.
std::string encodeQueryComponent(std::string_view text);

// The decoded bytes; none for a malformed escape. The bytes are not checked to be UTF-8.
std::optional<std::string> decode(std::string_view text);

}  // namespace nelva::PercentEncoding
