/*
 * Merges the user's own tools, the fitting sector terms and the core terms into one list without
 * repeats, then derives speech hints, Bangla hotwords, spellings and a notes paragraph from it.
 * The constructor does the merging; load only gathers the profile and packs for it. The derived
 * lists read the finished list from its front, so a change to the merge order changes what each
 * limit cuts off. The free function at the end copies hints and hotwords into a recognition
 * context.
 */
#include "NelvaCore/Text/ProfessionVocabulary.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "NelvaCore/Text/BanglaNormalization.hpp"
#include "NelvaCore/Text/BanglishLexicon.hpp"
#include "NelvaCore/Text/ScriptRuns.hpp"
#include "NelvaCore/Text/TextTokens.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

std::string joinedWith(const std::vector<std::string>& texts, std::string_view separator) {
  std::string result;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) result += separator;
    result += texts[i];
  }
  return result;
}

// The titles come out in the pack's order, not in the order the user chose them, and a chosen id
// that the pack does not know is ignored. Without a sector pack the result may be empty, as the
// user's own text may be.
std::string professionText(const UserProfile& profile, const std::optional<ProfessionPack>& sector,
                           const Unicode::CanonicalTextSet& chosen) {
  if (!sector || profile.isOther()) {
    return std::string(Unicode::trimWhitespace(profile.otherProfession));
  }
  std::vector<std::string> titles;
  for (const auto& specialty : sector->specialties) {
    if (chosen.contains(specialty.id)) titles.push_back(specialty.title);
  }
  std::string text = sector->title;
  if (!titles.empty()) text += " (" + joinedWith(titles, ", ") + ")";
  return text;
}

}  // namespace

ProfessionVocabulary::ProfessionVocabulary(UserProfile profile,
                                           const std::optional<ProfessionPack>& sector,
                                           const std::optional<ProfessionPack>& core)
    : profile_(std::move(profile)) {
  // The parameter has been moved from by now, so everything from here on reads profile_.
  Unicode::CanonicalTextSet chosen;
  for (const auto& id : profile_.specialties) chosen.insert(id);
  profession_ = professionText(profile_, sector, chosen);

  Unicode::CanonicalTextSet seen;
  // The first spelling of a term wins and keeps its case, since only the lookup key is lowercased.
  // A later term with the same key is dropped whole, with its Bangla form.
  auto add = [&](const ProfessionPack::Term& term) {
    if (seen.insert(Unicode::lowercased(term.term))) terms_.push_back(term);
  };
  // The user's tools must be added before the packs so that they claim their keys and the front
  // places. They carry no Bangla form, so they yield neither hotwords nor spellings.
  for (auto& text : profile_.stackTerms()) add(ProfessionPack::Term{.term = std::move(text)});

  std::vector<const ProfessionPack::Term*> sectorCandidates;
  if (sector && !profile_.isOther()) {
    for (const auto& term : sector->terms) {
      if (term.fits(chosen)) sectorCandidates.push_back(&term);
    }
  }
  // An empty list with static lifetime lets the reference below bind to a real vector in both
  // cases, without copying the core terms.
  static const std::vector<ProfessionPack::Term> noTerms;
  const auto& coreCandidates = core ? core->terms : noTerms;

  // Two sector terms to one core term, so the chosen profession leads without crowding out the
  // workplace words.
  std::size_t nextSector = 0;
  std::size_t nextCore = 0;
  // With sector terms S1 to S5 and core terms C1 and C2 the order is S1 S2 C1 S3 S4 C2 S5. When
  // one side runs out, the rest of the other follows. A repeat that add drops still uses up its
  // turn.
  while (nextSector < sectorCandidates.size() || nextCore < coreCandidates.size()) {
    for (int step = 0; step < 2 && nextSector < sectorCandidates.size(); ++step) {
      add(*sectorCandidates[nextSector++]);
    }
    if (nextCore < coreCandidates.size()) add(coreCandidates[nextCore++]);
  }
}

std::optional<ProfessionVocabulary> ProfessionVocabulary::load(
    const std::filesystem::path& profileURL, const std::optional<std::filesystem::path>& packs) {
  auto profile = UserProfile::load(profileURL);
  // An unfinished profile ends here, before a pack file is read.
  if (!profile || !profile->isComplete()) return std::nullopt;
  std::optional<ProfessionPack> sector;
  if (!profile->isOther()) sector = ProfessionPack::load(profile->sector, packs);
  auto core = ProfessionPack::load(ProfessionPack::coreID, packs);
  return ProfessionVocabulary(std::move(*profile), sector, core);
}

std::vector<std::string> ProfessionVocabulary::top(std::size_t n) const {
  std::vector<std::string> texts;
  const std::size_t count = std::min(n, terms_.size());
  texts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) texts.push_back(terms_[i].term);
  return texts;
}

std::vector<std::string> ProfessionVocabulary::hotwords() const {
  std::vector<std::string> result;
  std::set<std::string> phrases;
  for (const auto& term : terms_) {
    // The limit counts accepted phrases, not terms looked at, so terms without a usable Bangla
    // form do not use up places.
    if (result.size() == hotwordLimit) break;
    if (!term.bn) continue;
    const std::string phrase =
        BanglaNormalization::precomposeNukta(joinedWith(TextTokens::words(*term.bn), " "));
    if (phrase.empty()) continue;
    const auto runs = ScriptRuns::split(phrase);
    const bool allBengali = !runs.empty() && std::all_of(runs.begin(), runs.end(), [](auto& run) {
      return run.script == Script::bengali;
    });
    if (!allBengali) continue;
    // Equal text without case folding, but in either composition.
    if (!phrases.insert(Unicode::canonicalKey(phrase)).second) continue;
    // The phrase goes out rather than its key, because Unicode's canonical composition leaves
    // Bengali nukta letters as letter plus sign, while hotwords need them precomposed.
    result.push_back(phrase);
  }
  return result;
}

std::map<std::string, std::string> ProfessionVocabulary::banglishSpellings() const {
  std::map<std::string, std::string> spellings;
  std::set<std::string> conflicting;
  const auto& lexicon = BanglishLexicon::entries();
  for (const auto& term : terms_) {
    if (!term.bn) continue;
    if (ScriptRuns::containsBengali(term.term)) continue;
    // Scalars are counted, not visible letters: a consonant with a vowel sign counts as two.
    // Exactly five is enough.
    if (Unicode::scalarCount(*term.bn) < 5) continue;
    if (!ScriptRuns::containsBengali(*term.bn)) continue;
    std::string key = Unicode::canonicalKey(*term.bn);
    if (lexicon.find(key) != lexicon.end()) continue;
    auto [it, inserted] = spellings.try_emplace(key, term.term);
    if (!inserted) {
      // Comparing with the latest text alone is enough: if the texts given for one spelling are
      // not all equal, two neighbours among them differ.
      if (!Unicode::canonicallyEqual(it->second, term.term)) conflicting.insert(key);
      it->second = term.term;
    }
  }
  // Conflicts are erased only after the loop. Erased at once, a spelling shared by three terms
  // would be inserted afresh by the third and pass as unambiguous.
  for (const auto& key : conflicting) spellings.erase(key);
  return spellings;
}

std::string ProfessionVocabulary::notesContext() const {
  std::string text =
      "Background about the person taking notes (not said in the meeting): they work in ";
  text += profession_;
  text += ".";
  const auto stack = profile_.stackTerms();
  if (!stack.empty()) {
    text += " Tools and products they work with: " + joinedWith(stack, ", ") + ".";
  }
  // The list starts with the user's tools, so these are named again here and count towards this
  // limit, while the sentence above names them without one.
  const auto named = top(notesTermLimit);
  if (!named.empty()) {
    text +=
        " Words that often come up in their meetings. When the transcript has a word that sounds "
        "like one of these, it is most likely this word, written this way: " +
        joinedWith(named, ", ") + ".";
  }
  return text;
}

bool ProfessionVocabulary::operator==(const ProfessionVocabulary& other) const {
  return profile_ == other.profile_ && terms_ == other.terms_;
}

RecognitionContext recognitionContext(std::vector<DictionaryEntry> dictionary,
                                      std::optional<std::string> appBundleID,
                                      const std::optional<ProfessionVocabulary>& vocabulary) {
  auto context = RecognitionContext::make(std::move(dictionary), std::move(appBundleID));
  if (vocabulary) {
    context.hints = vocabulary->top(ProfessionVocabulary::speechHintLimit);
    context.hotwords = vocabulary->hotwords();
  }
  return context;
}

}  // namespace nelva
