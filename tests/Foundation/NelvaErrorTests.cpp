#include <gtest/gtest.h>

#include "NelvaCore/Foundation/NelvaError.hpp"

namespace nelva {
namespace {

TEST(NelvaError, EqualWhenCaseAndPayloadAreEqual) {
  EXPECT_EQ(NelvaError::modelMissing("zipformer-bn"), NelvaError::modelMissing("zipformer-bn"));
  EXPECT_NE(NelvaError::modelMissing("zipformer-bn"), NelvaError::modelMissing("whisper"));
  EXPECT_NE(NelvaError::modelMissing("x"), NelvaError::notImplemented("x"));
  EXPECT_NE(NelvaError::engineNotReady(), NelvaError::deadlineExceeded());
  EXPECT_EQ(NelvaError::audio(AudioFailure::noDevice), NelvaError::audio(AudioFailure::noDevice));
  EXPECT_NE(NelvaError::audio(AudioFailure::noDevice), NelvaError::audio(AudioFailure::deviceBusy));
}

TEST(NelvaError, CarriesItsPayloadForTheCaller) {
  try {
    throw NelvaError::modelMissing("indicconformer-bn");
  } catch (const NelvaError& error) {
    EXPECT_EQ(error.kind(), NelvaError::Kind::modelMissing);
    EXPECT_EQ(error.text(), "indicconformer-bn");
    EXPECT_FALSE(error.audioFailure().has_value());
    EXPECT_STREQ(error.what(), "modelMissing(indicconformer-bn)");
  }
  const auto audio = NelvaError::audio(AudioFailure::permissionDenied);
  EXPECT_EQ(audio.audioFailure(), AudioFailure::permissionDenied);
  EXPECT_EQ(audio.text(), "");
}

}  // namespace
}  // namespace nelva
