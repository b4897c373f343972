// Final notes in Bangla, Banglish or romanised Banglish: the English notes translated line by
// line in numbered batches, every line checked, failing batches asked again in halves.

#include <exception>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Meetings/Notes/NotesPrompts.hpp"
#include "NelvaCore/Meetings/Notes/NotesText.hpp"
#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"
#include "NelvaCore/Text/Digits.hpp"
#include "NelvaCore/Text/ScriptRuns.hpp"
#include "NelvaCore/Text/TextPattern.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {
namespace {

// A batch that fails is split 4 and 4, then into pairs, then into single texts. One bad line in a
// full batch therefore costs 7 requests in place of 1, and eight bad lines cost 15.
constexpr std::size_t batchSize = 8;
// A full batch of 8 gets 120 * 8 + 400 = 1360 tokens and a single line gets 520; the base leaves a
// short batch some room.
constexpr int budgetPerLine = 120;
constexpr int budgetBase = 400;
// Translations whose length strays this far from the source are rejected (texts of 4 or more
// words only).
constexpr double shortestShare = 0.35;
// A source of 40 graphemes accepts translations of 14 to 140. The slack matters for short sources,
// where a few added words would soon pass a plain factor.
constexpr double longestFactor = 3;
constexpr double longestSlack = 20;
constexpr std::size_t wordsForScriptCheck = 4;

// The blank after the dot or bracket is required, so "3.5 million" does not count as numbered, and
// neither does "2024. " with its four digits. Bengali digits count too, as a model may number its
// Bangla lines with them.
const TextPattern& listNumber() {
  static const TextPattern pattern(R"(^\s*[0-9০-৯]{1,3}[.)]\s+)");
  return pattern;
}

const TextPattern& speakerLabel() {
  static const TextPattern pattern(R"(Speaker [0-9]+)");
  return pattern;
}

const TextPattern& bengaliSpeakerLabel() {
  static const TextPattern pattern(R"(স্পিকার\s*[0-9০-৯]+)");
  return pattern;
}

constexpr std::string_view bengaliSpeaker = "স্পিকার";

// Bangla has a complete prompt of its own, while the two mixed forms share an opening and a
// closing around their own middle part. English must not come here, as it would get the romanised
// prompt; translated returns before asking for it.
std::string translationSystem(NotesLanguage language) {
  if (language == NotesLanguage::bangla) return std::string(NotesPrompts::translationBangla);
  std::string system(NotesPrompts::translationOpening);
  system += language == NotesLanguage::banglish ? NotesPrompts::translationBanglish
                                                : NotesPrompts::translationRomanBanglish;
  system += NotesPrompts::translationClosing;
  return system;
}

std::string translationSchema(std::size_t lines) {
  const std::string count = std::to_string(lines);
  return std::string(NotesPrompts::translationSchemaOpening) + count +
         std::string(NotesPrompts::translationSchemaMiddle) + count +
         std::string(NotesPrompts::translationSchemaClosing);
}

// The output without a list number the model put in front, unless the source had one itself.
std::string withoutListNumber(const std::string& source, const std::string& output) {
  // With the source "Send the budget", the output "2. ..." loses its number. With the source "2.
  // Budget", the number belongs to the text and the output is left alone.
  if (listNumber().found(source)) return output;
  const auto number = listNumber().firstMatch(output);
  if (!number) return output;
  return output.substr(number->offset + number->text.size());
}

// Due texts that are names or speaker labels stay as they are.
bool translatesDue(const std::string& due) {
  return !Unicode::canonicallyEqual(due, "Me") && !Unicode::canonicallyEqual(due, "Them") &&
         !speakerLabel().matchesWhole(due) && !NotesWriter::isName(due);
}

}  // namespace

// Undoes a translated speaker label, so that "স্পিকার ৩" reads "Speaker 3" again and matches the
// label used elsewhere. The word without digits after it is ordinary text and stays.
std::string NotesWriter::speakerLabelsRestored(std::string_view text) {
  std::string result(text);
  if (!Unicode::canonicallyContains(result, bengaliSpeaker)) return result;
  // Each replacement takes one "স্পিকার" away, so the search from the start ends.
  while (const auto label = bengaliSpeakerLabel().firstMatch(result)) {
    // The match is the word, optional blanks and the digits; only the digits are kept.
    const std::string_view rest = label->text.substr(bengaliSpeaker.size());
    // Starting at the end keeps the substr below valid even if the loop were to find nothing but
    // blanks.
    std::size_t digitsFrom = rest.size();
    for (Unicode::Scalar s : Unicode::Scalars(rest)) {
      if (!Unicode::isWhiteSpace(s.value)) {
        digitsFrom = s.offset;
        break;
      }
    }
    // The new string is complete before it is assigned, so label and rest are read while the old
    // text still stands.
    result = result.substr(0, label->offset) + "Speaker " +
             Digits::toLatin(rest.substr(digitsFrom)) +
             result.substr(label->offset + label->text.size());
  }
  return result;
}

// True means that the line must be rejected, and a single rejected line fails the whole batch in
// translated. The tests on content apply to lines of any length; those on script and length wait
// for enough words.
bool NotesWriter::untranslated(std::string_view source, std::string_view output,
                               NotesLanguage language) {
  if (NotesText::trimmed(output).empty()) return true;
  if (language == NotesLanguage::romanBanglish && ScriptRuns::containsBengali(output)) return true;
  // A changed amount, date or speaker number shows up as differing digits, whatever the rest of
  // the line says.
  if (digits(source) != digits(output)) return true;

  const std::string lowerSource = Unicode::lowercased(source);
  const std::string lowerOutput = Unicode::lowercased(output);
  // For a source with "Monday", the output passes with either the Bangla or the English name and
  // fails with neither. A Bangla day that the source lacks fails as well. The English names are
  // sought in lower-cased text, so the table must hold them in lower case.
  for (const auto& day : weekdays) {
    const bool mentioned = Unicode::canonicallyContains(lowerSource, day.english);
    if (Unicode::canonicallyContains(output, day.bangla)) {
      if (!mentioned) return true;
    } else if (mentioned != Unicode::canonicallyContains(lowerOutput, day.english)) {
      return true;
    }
  }

  // A shorter line may be only a name or a borrowed term, which can rightly stay in Latin letters.
  if (NotesText::blankSeparated(source).size() >= wordsForScriptCheck) {
    if (language == NotesLanguage::romanBanglish) {
      // Romanised output shares its script with English, so only a line that came back the same,
      // letter case aside, shows that nothing was translated.
      if (Unicode::canonicallyEqual(lowerOutput, lowerSource)) return true;
    } else if (!ScriptRuns::containsBengali(output)) {
      return true;
    }
    // Graphemes are counted because a Bangla letter and its vowel signs take several bytes, which
    // would make the translation look far too long.
    const auto sourceLength = static_cast<double>(Unicode::graphemeCount(source));
    const auto outputLength = static_cast<double>(Unicode::graphemeCount(output));
    if (outputLength < shortestShare * sourceLength ||
        outputLength > longestFactor * sourceLength + longestSlack) {
      return true;
    }
  }
  return false;
}

std::string NotesWriter::askTranslation(const std::string& system, const std::string& user,
                                        const std::string& schema, int maxTokens) const {
  if (translator) {
    try {
      return translator->json(system, user, schema, maxTokens);
    } catch (const std::exception& error) {
      // The writer's own model answers instead; the translator's failure only reaches the
      // diagnostics.
      Diagnostics::report("NotesWriter", "translator failed, asking the notes model", error.what());
    }
  }
  // Reached without a translator or after it threw. An exception from here is not caught in
  // translated or translate, so it ends the whole translation.
  return model_->json(system, user, schema, maxTokens);
}

// Asks for all texts at once and calls itself on the halves when the reply is unusable. Each path
// returns as many strings as it was given, in the same order; translate relies on that to put them
// back by index.
std::optional<std::vector<std::string>> NotesWriter::translated(
    const std::vector<std::string>& texts, NotesLanguage language) const {
  if (language == NotesLanguage::english || texts.empty()) return texts;
  const std::size_t count = texts.size();
  std::string user;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) user += '\n';
    user += std::to_string(i + 1) + ". " + texts[i];
  }
  const std::string reply =
      askTranslation(translationSystem(language), user, translationSchema(count),
                     budgetPerLine * static_cast<int>(count) + budgetBase);

  if (const auto object = jsonObject(reply)) {
    const auto lines = object->find("lines");
    // The count is checked although the schema states it, since the outputs are matched to the
    // texts by position alone. The type test must come before get<std::string>, which throws for
    // other types.
    if (lines != object->end() && lines->is_array() && lines->size() == count &&
        std::all_of(lines->begin(), lines->end(), [](const Json& l) { return l.is_string(); })) {
      std::vector<std::string> outputs;
      bool accepted = true;
      for (std::size_t i = 0; i < count && accepted; ++i) {
        outputs.push_back(withoutListNumber(texts[i], (*lines)[i].get<std::string>()));
        accepted = !untranslated(texts[i], outputs.back(), language);
      }
      if (accepted) return outputs;
    }
  }

  // A single line that still fails keeps its source text, which also ends the recursion.
  if (count < 2) return texts;
  // Five texts split into 2 and 3. With two or more texts neither half is empty, so each call gets
  // a smaller batch.
  const std::size_t half = count / 2;
  const std::vector<std::string> first(texts.begin(), texts.begin() + half);
  const std::vector<std::string> second(texts.begin() + half, texts.end());
  std::vector<std::string> result = translated(first, language).value_or(first);
  const std::vector<std::string> rest = translated(second, language).value_or(second);
  result.insert(result.end(), rest.begin(), rest.end());
  return result;
}

MeetingNotes NotesWriter::translate(const MeetingNotes& notes, NotesLanguage language) const {
  if (language == NotesLanguage::english) return notes;
  MeetingNotes result = notes;
  result.language = language;

  // Where each text goes back to: the title (no item), or an item's text or due.
  struct Place {
    // Points into the lists of result, which must not grow or shrink until the outputs are written
    // back.
    NoteItem* item = nullptr;
    bool due = false;
  };
  // The title takes index 0 in both vectors, and every later push adds to both, so texts[i] and
  // places[i] stay a pair.
  std::vector<std::string> texts{notes.title};
  std::vector<Place> places{Place{}};
  for (auto* list : {&result.summary, &result.decisions, &result.actions, &result.questions}) {
    for (auto& item : *list) {
      texts.push_back(item.text);
      places.push_back({&item, false});
      if (language == NotesLanguage::bangla && item.due && translatesDue(*item.due)) {
        texts.push_back(*item.due);
        places.push_back({&item, true});
      }
    }
  }

  std::vector<std::string> outputs;
  // With 19 texts the batches hold 8, 8 and 3.
  for (std::size_t from = 0; from < texts.size(); from += batchSize) {
    const std::vector<std::string> batch(
        texts.begin() + static_cast<std::ptrdiff_t>(from),
        texts.begin() + static_cast<std::ptrdiff_t>(std::min(texts.size(), from + batchSize)));
    const auto done = translated(batch, language).value_or(batch);
    outputs.insert(outputs.end(), done.begin(), done.end());
  }

  result.title = speakerLabelsRestored(outputs[0]);
  for (std::size_t i = 1; i < outputs.size(); ++i) {
    std::string text = speakerLabelsRestored(NotesText::trimmed(outputs[i]));
    // An accepted translation is never blank, so this skips only texts that were blank to begin
    // with.
    if (text.empty()) continue;
    if (places[i].due) {
      places[i].item->due = std::move(text);
    } else {
      places[i].item->text = std::move(text);
    }
  }
  return result;
}

}  // namespace nelva
