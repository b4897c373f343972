#pragma once

// The error of setup (downloads, installs, the local language-model runtime): one case per kind
// of failure, each with the sentence the host shows unchanged as its description. And the byte
// counts as the setup texts write them.
//
//   throw SetupError::sizeMismatch("weights.bin", 1'500'000, 12);
//   error.description();   // "weights.bin: expected 1.5 MB, got 12 bytes."
//   SetupFormat::bytes(4'600'000'000);   // "4.6 GB"

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"

namespace nelva {

class SetupError : public std::exception {
 public:
  enum class Kind {
    http,
    gated,
    sizeMismatch,
    checksumMismatch,
    notEnoughSpace,
    unsupportedMac,
    failed
  };

  // status is -1 when the answer was not an HTTP answer.
  static SetupError http(int status, std::string url);
  static SetupError gated(std::string url);
  static SetupError sizeMismatch(std::string file, std::int64_t expected, std::int64_t got);
  static SetupError checksumMismatch(std::string file);
  static SetupError notEnoughSpace(std::int64_t needed, std::int64_t free);
  static SetupError unsupportedMac(std::string text);
  static SetupError failed(std::string text);

  Kind kind() const { return kind_; }
  int status() const { return status_; }             // http
  const std::string& url() const { return url_; }    // http, gated
  const std::string& text() const { return text_; }  // the file, or the text itself
  std::int64_t expected() const { return first_; }   // sizeMismatch; needed of notEnoughSpace
  std::int64_t got() const { return second_; }       // sizeMismatch; free of notEnoughSpace

  std::string description() const;
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const SetupError& other) const;

 private:
  explicit SetupError(Kind kind) : kind_(kind) {}
  SetupError& finish();

  Kind kind_;
  int status_ = 0;
  std::string url_;
  std::string text_;
  std::int64_t first_ = 0;
  std::int64_t second_ = 0;
  std::string description_;
};

template <>
struct EnumTextTable<SetupError::Kind> {
  static constexpr std::string_view name = "setup error";
  static constexpr std::array<EnumTextEntry<SetupError::Kind>, 7> entries{
      {{SetupError::Kind::http, "http"},
       {SetupError::Kind::gated, "gated"},
       {SetupError::Kind::sizeMismatch, "sizeMismatch"},
       {SetupError::Kind::checksumMismatch, "checksumMismatch"},
       {SetupError::Kind::notEnoughSpace, "notEnoughSpace"},
       {SetupError::Kind::unsupportedMac, "unsupportedMac"},
       {SetupError::Kind::failed, "failed"}}};
};

namespace SetupFormat {
// A file size in 1000-based units the way the platform's byte-count formatter writes it in its
// file style: "Zero KB", "1 byte", "999 bytes", then KB with no decimals, MB with one, GB and
// larger with two, trailing zeros dropped ("1 MB", "1.5 MB", "1.23 GB"); a negative count keeps
// its sign. The decimal separator is always ".".
std::string bytes(std::int64_t count);
}  // namespace SetupFormat

}  // namespace nelva
