#pragma once

// Pronunciations for English words the recogniser's dictionary lacks (names, product words),
// guessed by flite's CMU lexicon and letter-to-sound rules and written in the phone set of the
// CMU pronouncing dictionary that Debian's pocketsphinx model uses ("K W EH N AH V AA L").
//
//   LetterToSound::pronounce("quennavale");   // "K W EH N AH V AA L"
//   LetterToSound::pronounce("ঢাকা");          // none: only the letters a to z are read
//
// Thread contract: any thread; calls are serialised inside (the lexicon is one shared object).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nelva::LetterToSound {

// The longest word it will guess for; longer ones are not words a user dictates.
inline constexpr std::size_t maxLetters = 40;

// The phones of a word of lower-case letters a to z, separated by single spaces; none for
// anything else, for a word longer than maxLetters, or when a guessed phone is not in the
// dictionary's phone set.
std::optional<std::string> pronounce(std::string_view word);

}  // namespace nelva::LetterToSound
