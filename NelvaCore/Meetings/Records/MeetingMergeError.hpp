#pragma once

// Why recordings could not be merged into one meeting: they are not at least two finished
// recordings that are all still in the library (unavailable), or one of them would enter the new
// meeting twice (duplicate). Compares and hashes by case; what() is the sentence shown to the
// user, which is all the error says.
//
//   try { library.merge(ids, preferred, NotesWriter::assignments); }
//   catch (const MeetingLibrary::MergeError& e) { show(e.description()); }

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"

namespace nelva {

class MeetingMergeError : public std::exception {
 public:
  enum class Kind { unavailable, duplicate };

  explicit MeetingMergeError(Kind kind) : kind_(kind) {}
  static MeetingMergeError unavailable() { return MeetingMergeError(Kind::unavailable); }
  static MeetingMergeError duplicate() { return MeetingMergeError(Kind::duplicate); }

  Kind kind() const { return kind_; }
  // "Choose at least two finished recordings that are still available." or "One of these
  // recordings is already included in the selection."
  std::string_view description() const;
  const char* what() const noexcept override { return description().data(); }

  bool operator==(const MeetingMergeError& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

template <>
struct EnumTextTable<MeetingMergeError::Kind> {
  static constexpr std::string_view name = "merge error";
  static constexpr std::array<EnumTextEntry<MeetingMergeError::Kind>, 2> entries{
      {{MeetingMergeError::Kind::unavailable, "unavailable"},
       {MeetingMergeError::Kind::duplicate, "duplicate"}}};
};

}  // namespace nelva

template <>
struct std::hash<nelva::MeetingMergeError> {
  std::size_t operator()(const nelva::MeetingMergeError& error) const noexcept {
    return std::hash<int>()(static_cast<int>(error.kind()));
  }
};
