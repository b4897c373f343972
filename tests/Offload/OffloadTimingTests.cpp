/*
 * Fixes the JSON form of the timing report: its exact text, the round trip back to an equal value
 * and the fields a reader insists on. Optional fields may be absent, and the others must be there.
 */
#include <gtest/gtest.h>

#include "NelvaCore/Offload/OffloadCoding.hpp"
#include "NelvaCore/Offload/OffloadDictation.hpp"

namespace nelva {
namespace {

TEST(OffloadTiming, TheReportRoundTripsWithAndWithoutItsOptionalFields) {
  const OffloadTiming full{.connectMs = 12.5,
                           .firstPartialMs = 310.25,
                           .stopToFinalMs = 88,
                           .macFinishMs = 61.5,
                           .bytesSent = 96'210,
                           .bytesReceived = 1'204,
                           .partials = 4,
                           .tls = "TLS 1.2, suite 0xccac",
                           .llmUsed = false,
                           .macSecondPassWaitMs = 7};
  OffloadTiming bare = full;
  // Cleared optional fields are left out of the text, not written as null.
  bare.firstPartialMs.reset();
  bare.llmUsed.reset();

  // The keys come in alphabetical order, and whole numbers in fractional fields keep a decimal: 7
  // becomes 7.0, while the integer 4 stays 4.
  EXPECT_EQ(OffloadCoding::encode(bare),
            R"({"bytesReceived":1204,"bytesSent":96210,"connectMs":12.5,"macFinishMs":61.5,)"
            R"("macSecondPassWaitMs":7.0,"partials":4,"stopToFinalMs":88.0,)"
            R"("tls":"TLS 1.2, suite 0xccac"})");
  for (const OffloadTiming& timing : {full, bare}) {
    EXPECT_EQ(OffloadCoding::decode<OffloadTiming>(OffloadCoding::encode(timing)), timing);
  }
  const std::string withOptional = OffloadCoding::encode(full);
  EXPECT_NE(withOptional.find(R"("firstPartialMs":310.25)"), std::string::npos);
  // A false is written out, since it differs from a value that was never set.
  EXPECT_NE(withOptional.find(R"("llmUsed":false)"), std::string::npos);
}

TEST(OffloadTiming, EveryFieldButTheOptionalOnesIsRequired) {
  const Json complete = OffloadTiming{};
  for (const char* key : {"connectMs", "stopToFinalMs", "macFinishMs", "bytesSent", "bytesReceived",
                          "partials", "tls", "macSecondPassWaitMs"}) {
    SCOPED_TRACE(key);
    // Each round starts from a complete copy, so exactly one key is missing.
    Json missing = complete;
    missing.erase(key);
    EXPECT_THROW(JsonFields::decode<OffloadTiming>(missing), JsonDecodingError);
  }
}

}  // namespace
}  // namespace nelva
