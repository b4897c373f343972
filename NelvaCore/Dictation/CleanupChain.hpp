#pragma once

// The clean-up chain of dictated text, in its fixed order: rule clean-up (fillers and spoken
// self-corrections, as the clean-up level says), correction by the personal dictionary, the
// Banglish script style (Bangla text only), and the digit style. The dictation pipeline runs it
// on every settled Bangla sentence, every draft and the final text; meeting chunks and the
// after-meeting pass run it through the pipeline too.
//
// Building a dictionary corrector costs far more than using one (about ten milliseconds for
// 5,000 entries against well under one for a 200-word text), so CorrectorCache keeps the
// corrector of each language together with the dictionary value it was built from and builds
// anew only when it is handed another one.
//
//   CorrectorCache cache;
//   auto dictionary = std::make_shared<const PersonalDictionary>(entries);
//   CleanupTools tools{.settings = settings,
//                      .corrector = cache.corrector(dictionary, SpokenLanguage::bangla),
//                      .script = script};
//   std::string text = tools.run("উম আমি Gulshn-এ মিটিংয়ে যাব 3টায়", SpokenLanguage::bangla);
//
// Thread contract: CleanupTools is an immutable value whose run may be called from any number of
// threads at once. CorrectorCache may be called from any thread; its mutex guards only the two
// cached pointers and is never held while a corrector is built, so two callers that miss at
// once may both build (the later one is kept).

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "NelvaCore/Dictation/PipelineTypes.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"
#include "NelvaCore/Text/BanglishScript.hpp"
#include "NelvaCore/Text/FuzzyCorrector.hpp"
#include "NelvaCore/Text/PersonalDictionary.hpp"

namespace nelva {

// What one run of the chain needs.
struct CleanupTools {
  PipelineSettings settings;
  // Built from every entry of the personal dictionary for the language of the run.
  std::shared_ptr<const FuzzyCorrector> corrector;
  // The Banglish converter in the style settings.banglish.
  std::shared_ptr<const BanglishScript> script;

  // The text after the four steps; the Banglish step only for bangla. Throws
  // std::invalid_argument when the corrector or the script is missing.
  std::string run(std::string_view text, SpokenLanguage language) const;
};

class CorrectorCache {
 public:
  // The corrector of the dictionary's entries for the language: the cached one when it was built
  // from this very dictionary value, else a new one (which is then cached). Throws
  // std::invalid_argument for a null dictionary.
  std::shared_ptr<const FuzzyCorrector> corrector(
      const std::shared_ptr<const PersonalDictionary>& dictionary, SpokenLanguage language) const;

  // How many correctors were built so far (for tests of the reuse).
  int builds() const;

 private:
  struct Entry {
    std::shared_ptr<const PersonalDictionary> builtFrom;  // held, so its address is not reused
    std::shared_ptr<const FuzzyCorrector> corrector;
  };

  mutable std::mutex mutex_;
  mutable Entry byLanguage_[2];
  mutable int builds_ = 0;
};

}  // namespace nelva
