#include "NelvaCore/Dictation/MessageID.hpp"

namespace nelva {

std::string_view MessageID::specID() const {
  switch (kind_) {
    case Kind::copiedNoTarget: return "S8c";
    case Kind::cancelled: return "S10";
    case Kind::didntCatch: return "S11";
    case Kind::noMicPermission: return "E1";
    case Kind::noAccessibility: return "E2";
    case Kind::noMicrophone: return "E3";
    case Kind::micBusy: return "E3";
    case Kind::modelNotReady: return "E4";
    case Kind::secureField: return "E5";
    case Kind::insertFailed: return "E7";
    case Kind::couldNotUndo: return "S9";
  }
  return "";
}

std::optional<double> MessageID::autoDismissAfter() const {
  switch (kind_) {
    case Kind::copiedNoTarget: return 6.0;
    case Kind::cancelled: return 0.18;
    case Kind::didntCatch: return 1.5;
    // Microphone problems need the user to act before dictating again.
    case Kind::noMicPermission:
    case Kind::noMicrophone:
    case Kind::micBusy: return std::nullopt;
    case Kind::noAccessibility: return 6.0;
    // With a known progress the message follows the download and is not timed out.
    case Kind::modelNotReady: return percent_ ? std::nullopt : std::optional<double>(6.0);
    case Kind::secureField: return 2.5;
    case Kind::insertFailed: return 6.0;
    case Kind::couldNotUndo: return 3.0;
  }
  return std::nullopt;
}

}  // namespace nelva
