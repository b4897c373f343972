#pragma once

// The user's working vocabulary, built once from the user profile, the pack of their sector and
// the core pack: recognition hints and Bangla hotwords for the speech engines, Bangla-to-Latin
// spellings for the Banglish conversion, and a background paragraph for meeting notes. Every
// derived list comes from one ordered term list (the user's own tools first, then sector and
// core terms two to one), so that order decides which terms survive each limit.
//
//   auto vocabulary = ProfessionVocabulary::load(UserProfile::defaultURL(),
//                                                ProfessionPack::folder());
//   if (vocabulary) {
//     auto context = recognitionContext(entries, "com.apple.mail", vocabulary);
//     BanglishScript script(BanglishScript::Output::englishInLatin,
//                           vocabulary->banglishSpellings());
//   }
//
// Thread contract: an immutable value, readable from any thread. The derived lists are computed
// afresh on every read (no cache); load reads files on the caller's thread.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/DictionaryEntry.hpp"
#include "NelvaCore/Foundation/RecognitionContext.hpp"
#include "NelvaCore/Text/ProfessionPack.hpp"
#include "NelvaCore/Text/UserProfile.hpp"

namespace nelva {

class ProfessionVocabulary {
 public:
  static constexpr std::size_t speechHintLimit = 100;
  static constexpr std::size_t hotwordLimit = 200;
  static constexpr std::size_t notesTermLimit = 80;

  // Never fails: missing packs only leave fewer terms. The sector pack is used as given (its id
  // is not compared with the profile's sector).
  ProfessionVocabulary(UserProfile profile, const std::optional<ProfessionPack>& sector,
                       const std::optional<ProfessionPack>& core);

  // The vocabulary of the profile in the file, with the profile's sector pack and the core pack
  // from the folder; none when there is no readable, complete profile.
  static std::optional<ProfessionVocabulary> load(
      const std::filesystem::path& profileURL, const std::optional<std::filesystem::path>& packs);

  const UserProfile& profile() const { return profile_; }
  // One line naming the user's profession: "Legal (Contracts, Litigation)", or for "other" (or
  // without a sector pack) the user's own words, trimmed.
  const std::string& profession() const { return profession_; }
  // In priority order; no two equal when lowercased.
  const std::vector<ProfessionPack::Term>& terms() const { return terms_; }

  // The texts of the first n terms (all of them when there are fewer).
  std::vector<std::string> top(std::size_t n) const;
  std::vector<std::string> speechHints() const { return top(speechHintLimit); }
  // The Bangla forms that are Bengali script throughout, one whole phrase per term, blanks
  // collapsed and nukta letters precomposed; no repeats, at most hotwordLimit.
  std::vector<std::string> hotwords() const;
  // Bangla spelling (canonical composition) to Latin term, for the Banglish conversion. Spellings
  // the built-in lexicon knows, spellings of fewer than five scalars and spellings that two terms
  // give different Latin texts are left out.
  std::map<std::string, std::string> banglishSpellings() const;
  // Background about the note taker for the meeting-notes model.
  std::string notesContext() const;

  // Profiles and term lists equal; the profession text is not compared.
  bool operator==(const ProfessionVocabulary& other) const;

 private:
  UserProfile profile_;
  std::string profession_;
  std::vector<ProfessionPack::Term> terms_;
};

// A recognition context whose hints are the vocabulary's top(100), in order, and whose hotwords
// are its hotwords; without a vocabulary both are empty. Entries and the application are stored
// unchanged.
RecognitionContext recognitionContext(std::vector<DictionaryEntry> dictionary,
                                      std::optional<std::string> appBundleID,
                                      const std::optional<ProfessionVocabulary>& vocabulary);

}  // namespace nelva
