#pragma once

// Fuzzy correction by the personal dictionary, the second link of the clean-up chain: each word
// that is a near miss of one of the user's single-word dictionary forms becomes the entry's
// written form ("Gulshn" → "Gulshan"; a Bangla hearing listed as a sounds-like form, or one edit
// away from it, → the written form). Lengths and distances count Unicode scalars of the
// lowercased, canonically composed forms, so either spelling of a letter counts the same.
//
// A FuzzyCorrector is a plain value built afresh for each text from the entries and the text's
// language; its const operations may run on any number of threads at once.
//
//   FuzzyCorrector corrector(dictionary.entries, SpokenLanguage::bangla);
//   std::string text = corrector.correct("আমি Gulshn-এ যাব,  মতিঝিল থেকে");
//   // "আমি Gulshan-এ যাব, Motijheel থেকে"
//   auto written = corrector.correction("gulsha");                // "Gulshan"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/DictionaryEntry.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"
#include "NelvaCore/Text/ScriptRuns.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

class FuzzyCorrector {
 public:
  struct Form {
    std::string form;               // the written or sounds-like form, lowercased, composed
    std::vector<char32_t> scalars;  // the scalars of `form`
    std::string written;            // the entry's written form, case kept
    Script script = Script::latin;  // the dominant script of `form`
    bool isSoundsLike = false;

    bool operator==(const Form&) const = default;
  };

  // Takes the enabled entries whose language applies and whose written form holds no U+0020
  // (phrases are never corrected to), and of those every form without a U+0020.
  FuzzyCorrector(const std::vector<DictionaryEntry>& entries, SpokenLanguage language);

  // The text's words, each corrected (its trailing punctuation kept; a Latin stem before a
  // hyphen and a Bengali suffix corrected on its own), joined with single spaces.
  std::string correct(std::string_view text) const;
  // The written form to put in place of one word without punctuation; none when no form is
  // near enough, when two written forms are equally near, or when the word is a written form.
  std::optional<std::string> correction(std::string_view word) const;

  // The edits allowed between forms whose shorter one has this many scalars: 0 below 4, 1 from 4
  // to 7, 2 from 8 on.
  static std::size_t threshold(std::size_t length);

  // The forms in entry order, each entry's written form before its sounds-like forms.
  const std::vector<Form>& forms() const { return forms_; }
  // The lowercased written forms of the entries taken.
  const Unicode::CanonicalTextSet& writtenForms() const { return writtenForms_; }

 private:
  // A form that may match approximately (written forms, and Bengali sounds-like forms).
  struct Candidate {
    std::uint64_t scalarBits = 0;    // one bit per scalar value, folded onto 64
    std::uint32_t form = 0;          // index into forms_
    std::uint32_t writtenGroup = 0;  // equal for canonically equal written forms
  };

  std::vector<Form> forms_;
  Unicode::CanonicalTextSet writtenForms_;
  // The first sounds-like form of each text: an exact hearing wins outright.
  Unicode::CanonicalTextMap<std::uint32_t> exactSoundsLike_;
  // A candidate as a list of those with one scalar bit holds it: its bits beside its position,
  // so that most candidates are turned down without being looked up.
  struct Posting {
    std::uint64_t scalarBits = 0;
    std::uint32_t position = 0;  // index into the bucket's candidates
  };

  // The candidates of one script and scalar length, their scalars one after another (all of
  // the same length, so that a distance reads them without a pointer to follow), and for each of
  // the 64 scalar bits the candidates that have it.
  struct Bucket {
    std::vector<Candidate> candidates;
    std::vector<char32_t> scalars;
    std::array<std::vector<Posting>, 64> withBit;
  };

  // Candidates by script and scalar length, so that a word is only ever compared with forms of
  // its own script whose length could be near enough.
  std::vector<Bucket> byLength_[2];
};

}  // namespace nelva
