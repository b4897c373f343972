/*
 * Compares the PKCE helper with the published RFC example, then checks its Base64URL edge cases
 * and its random values. Random output cannot be compared with fixed text, so length, alphabet and
 * uniqueness stand in for it.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "NelvaCore/Connectors/PKCE.hpp"

namespace nelva {
namespace {

// RFC 7636, Appendix B.
constexpr std::uint8_t rfcVerifierOctets[] = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                              125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                              191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
constexpr const char* rfcVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* rfcChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

TEST(PKCE, MatchesThePublishedExample) {
  EXPECT_EQ(PKCE::base64URL(rfcVerifierOctets), rfcVerifier);
  // The challenge is taken from the verifier's text, not from the 32 octets that the text encodes.
  EXPECT_EQ(PKCE::challengeFor(rfcVerifier), rfcChallenge);
  const PKCE pkce(rfcVerifier);
  EXPECT_EQ(pkce.verifier(), rfcVerifier);
  EXPECT_EQ(pkce.challenge(), rfcChallenge);
  EXPECT_EQ(pkce.method(), "S256");
}

TEST(PKCE, Base64URLReplacesTheTwoLettersAndDropsPadding) {
  const std::uint8_t bytes[] = {0xFB, 0xFF, 0xBF};  // "+/+/" in standard Base64
  EXPECT_EQ(PKCE::base64URL(bytes), "-_-_");
  const std::uint8_t one[] = {0xFF};  // "/w==" in standard Base64
  EXPECT_EQ(PKCE::base64URL(one), "_w");
  EXPECT_EQ(PKCE::base64URL({}), "");
}

bool inBase64URLAlphabet(const std::string& text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

TEST(PKCE, RandomValuesHaveTheirLengthsAlphabetAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string verifier = PKCE::randomVerifier();
    const std::string state = PKCE::randomState();
    EXPECT_EQ(verifier.size(), 64u);
    EXPECT_EQ(state.size(), 32u);
    // A SHA-256 digest has 32 bytes, which make 43 letters once the padding is dropped. The 64
    // letters of the verifier hold 48 bytes in the same way.
    EXPECT_EQ(PKCE(verifier).challenge().size(), 43u);
    EXPECT_TRUE(inBase64URLAlphabet(verifier)) << verifier;
    EXPECT_TRUE(inBase64URLAlphabet(state)) << state;
    seen.insert(verifier);
    seen.insert(state);
  }
  // Twenty rounds with two values each: a single repeat would leave fewer than 40 in the set.
  EXPECT_EQ(seen.size(), 40u);
  EXPECT_EQ(PKCE::randomBytes(48).size(), 48u);
}

}  // namespace
}  // namespace nelva
