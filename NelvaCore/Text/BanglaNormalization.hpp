#pragma once

// Rewrites the three Bengali consonants written with a separate nukta sign (U+09BC) into their
// single precomposed letters: য + ় → য়, ড + ় → ড়, ঢ + ় → ঢ়. Nothing else is normalised. Pure;
// any thread.
//
//   std::string line = BanglaNormalization::precomposeNukta(hotword);

#include <string>
#include <string_view>

namespace nelva::BanglaNormalization {

struct NuktaLetter {
  char32_t consonant;
  char32_t precomposed;
};

// The nukta table: the consonant that, directly followed by U+09BC, becomes the precomposed
// letter.
inline constexpr NuktaLetter precomposed[] = {
    {U'\u09AF', U'\u09DF'},
    {U'\u09A1', U'\u09DC'},
    {U'\u09A2', U'\u09DD'},
};

inline constexpr char32_t nuktaSign = U'\u09BC';

std::string precomposeNukta(std::string_view text);

}  // namespace nelva::BanglaNormalization
