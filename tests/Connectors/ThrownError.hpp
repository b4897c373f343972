#pragma once

// The OAuthError a call throws, for comparing its case and message; a test failure when it
// throws none.

#include <gtest/gtest.h>

#include <functional>

#include "NelvaCore/Connectors/OAuthError.hpp"

namespace nelva::testing {

inline OAuthError thrownBy(const std::function<void()>& call) {
  try {
    call();
  } catch (const OAuthError& error) {
    return error;
  }
  ADD_FAILURE() << "no OAuthError thrown";
  return OAuthError::noCode();
}

}  // namespace nelva::testing
