/*
 * Checks how a language model is asked to settle two readings of one sentence, with a scripted
 * model giving the replies. A merge joins the fixed instructions, the speaker's own words and both
 * readings into a prompt, sends it with the caller's deadline and returns the first usable line of
 * the reply. A model error reaches the caller as an exception, while an unusable reply gives an
 * empty text and raises a diagnostic count. That count may already be above zero, so tests compare
 * it with a value read beforehand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Text/LLMCleaner.hpp"
#include "tests/Support/ScriptedTextModel.hpp"

namespace nelva {
namespace {

using testing::ScriptedTextModel;

// Language and source have no defaults here because both decide whether an entry reaches the
// prompt.
DictionaryEntry entry(std::string written, EntryLanguage language, EntrySource source,
                      bool enabled = true) {
  return DictionaryEntry{.id = makeUUID(),
                         .written = std::move(written),
                         .soundsLike = {},
                         .language = language,
                         .source = source,
                         .enabled = enabled};
}

// The search resumes one byte after each hit, so overlapping matches count: "aa" occurs twice in
// "aaa".
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(LLMCleaner, InstructionsGoOutByteForByteWithTheNuktaWrittenApart) {
  const std::string_view text = LLMCleaner::instructions;
  // The size is in bytes. Composing one nukta letter would turn six bytes into three, so a change
  // of spelling shows here even where the text looks the same.
  EXPECT_EQ(text.size(), 619u);
  EXPECT_TRUE(text.starts_with("You fix speech-recognition errors in Bangla dictation. "));
  EXPECT_TRUE(text.ends_with(" Reply with the corrected sentence only."));
  // The two phrases checked below hold one of these pairs each, which accounts for both.
  EXPECT_EQ(occurrences(text, "\u09AF\u09BC"), 2u);
  EXPECT_EQ(occurrences(text, "\u09DF"), 0u);
  EXPECT_EQ(occurrences(text, "(সফটও\u09AF\u09BC্যার, ব্যাকআপ, অ্যাসাইনমেন্ট)"), 1u);
  EXPECT_EQ(occurrences(text, "(খাইছি/খে\u09AF\u09BCেছি, গেসি/গেছি)"), 1u);
}

TEST(LLMCleaner, PrefixNamesTheSpeakersOwnWords) {
  struct Case {
    std::string name;
    std::vector<DictionaryEntry> dictionary;
    std::string suffix;
  };
  // An entry is named only if it is enabled, not English only and not shipped. The second case
  // breaks one of these rules per entry; in the last, "Zoom" fails by language and "Karim" by
  // source. The space before "Names" belongs to the suffix, so with no names the prefix is exactly
  // the instructions.
  const Case cases[] = {
      {"no entries", {}, ""},
      {"only shipped, English or disabled entries",
       {entry("Dhaka", EntryLanguage::both, EntrySource::shipped),
        entry("Quennavale", EntryLanguage::english, EntrySource::user),
        entry("মতিঝিল", EntryLanguage::bangla, EntrySource::user, false)},
       ""},
      {"two user entries for both languages",
       {entry("গুলশান", EntryLanguage::both, EntrySource::user),
        entry("Rahim", EntryLanguage::both, EntrySource::user)},
       " Names and words this speaker uses: গুলশান, Rahim."},
      {"fixes and Bangla entries count, in their order",
       {entry("বনানী", EntryLanguage::bangla, EntrySource::fix),
        entry("Zoom", EntryLanguage::english, EntrySource::fix),
        entry("Karim", EntryLanguage::both, EntrySource::shipped),
        entry("ধানমন্ডি", EntryLanguage::both, EntrySource::user)},
       " Names and words this speaker uses: বনানী, ধানমন্ডি."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LLMCleaner::prefix(c.dictionary), std::string(LLMCleaner::instructions) + c.suffix);
  }
}

TEST(LLMCleaner, MergeBodyNamesBothReadings) {
  // The labels follow the argument order: the first reading is A, the second B.
  EXPECT_EQ(LLMCleaner::mergeBody("আমি যাব", "আমি যাবো"),
            "Two recognisers heard the same sentence. Write the one sentence the speaker most "
            "likely said.\nA: আমি যাব\nB: আমি যাবো");
}

TEST(LLMCleaner, MergeSendsThePromptAndDeadlineAndGuardsTheReply) {
  auto model = std::make_shared<ScriptedTextModel>();
  // The reply has a label in front and a final danda that neither reading has. The label must go
  // and the danda must stay.
  model->answer("Answer: আমি কাল অফিসে যাবো।");
  const LLMCleaner cleaner(model);
  const auto dictionary = std::vector{entry("গুলশান", EntryLanguage::both, EntrySource::user)};
  const Deadline deadline = deadlineAfter(30);
  const auto failures = Diagnostics::count("LLMCleaner", "no line of the reply was usable");

  EXPECT_EQ(cleaner.merge("আমি কাল অফিসে যাব", "আমি কাল অফিসে যাবো", dictionary, deadline),
            "আমি কাল অফিসে যাবো।");
  EXPECT_EQ(Diagnostics::count("LLMCleaner", "no line of the reply was usable"), failures);
  const auto requests = model->requests();
  ASSERT_EQ(requests.size(), 1u);
  // Comparing the whole prompt ties merge to prefix and mergeBody: a change to either piece must
  // reach the model unaltered, along with the token limit.
  EXPECT_EQ(requests[0].prompt,
            (TextPrompt{.prefix = LLMCleaner::prefix(dictionary),
                        .body = LLMCleaner::mergeBody("আমি কাল অফিসে যাব", "আমি কাল অফিসে যাবো"),
                        .maxTokens = 400}));
  // Exact equality shows that the deadline is handed on as given, not worked out again from the
  // current time.
  EXPECT_EQ(requests[0].deadline, deadline);
}

TEST(LLMCleaner, AReplyThatOnlyLeaksGivesTheEmptyText) {
  auto model = std::make_shared<ScriptedTextModel>();
  // Both lines echo the prompt, the first its request for what the speaker "most likely said", the
  // second the end of the instructions, so no line is left to return.
  model->answer(
      "The speaker most likely said the same sentence.\nReply with the corrected "
      "sentence only.");
  const auto before = Diagnostics::count("LLMCleaner", "no line of the reply was usable");
  EXPECT_EQ(LLMCleaner(model).merge("আমি যাব", "আমি যাবো", {}, deadlineAfter(30)), "");
  // The caller falls back to a reading of its own; the failed clean-up is counted.
  EXPECT_EQ(Diagnostics::count("LLMCleaner", "no line of the reply was usable"), before + 1);
}

TEST(LLMCleaner, ModelErrorsLeaveMergeUnchanged) {
  auto model = std::make_shared<ScriptedTextModel>();
  const LLMCleaner cleaner(model);
  // A catch block is used because the error's value is compared, not only its type. FAIL() returns
  // from the test without throwing, so the handler cannot swallow it.
  try {
    cleaner.merge("আমি যাব", "আমি যাবো", {}, MonotonicClock::now() - std::chrono::seconds(1));
    FAIL() << "a passed deadline must throw";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::deadlineExceeded());
  }
  // An exception_ptr keeps the type of the stored error, so both checks show that merge lets it
  // through. The caller can then tell a failed model, which throws, from an unusable reply, which
  // gives an empty text.
  model->answerFailure(std::make_exception_ptr(std::runtime_error("connection refused")));
  EXPECT_THROW(cleaner.merge("আমি যাব", "আমি যাবো", {}, deadlineAfter(30)), std::runtime_error);
  model->answerFailure(std::make_exception_ptr(NelvaError::engineNotReady()));
  EXPECT_THROW(cleaner.merge("আমি যাব", "আমি যাবো", {}, deadlineAfter(30)), NelvaError);
}

TEST(LLMCleaner, AnswerTakesTheFirstLineTheGuardAccepts) {
  struct Case {
    std::string name;
    std::string reply;
    std::string answer;
  };
  const std::string live = "আমি কাল অফিসে যাব";
  const std::string second = "আমি কাল অফিসে যাবো";
  // Where a line break is tested, an unusable line stands before the good one. If the break were
  // missed, the two would form a single line and the expected answer could not come out alone.
  const Case cases[] = {
      {"the live reading behind its label comes first", "A: " + live + "\n" + second, live},
      {"a leaking first line is passed over", "Here is the corrected sentence:\n\n" + second + "।",
       second + "।"},
      {"every line break separates", "The speaker said:\r\n" + second, second},
      {"a paragraph separator too", "Output: dictation\u2029" + second, second},
      {"nothing usable", "I cannot help with that.\nSorry.", ""},
      {"an empty reply", "", ""},
  };
  // This is the prompt that merge would send for these readings with an empty dictionary.
  const TextPrompt prompt{.prefix = LLMCleaner::prefix({}),
                          .body = LLMCleaner::mergeBody(live, second),
                          .maxTokens = 400};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LLMCleaner::answer(c.reply, live, second, prompt), c.answer);
  }
}

TEST(LLMCleaner, FirstLineIsTheFirstLineThatIsNotBlank) {
  struct Case {
    std::string text;
    std::string line;
  };
  // Blanks are not only ASCII: in the last row U+2028 ends an empty first line, then the no-break
  // space and the ideographic space are trimmed from around "x". In "a\r\nb" the carriage return
  // must not stay on the line.
  const Case cases[] = {
      {"\n\n  hello \nworld", "hello"}, {"   \n\t\n", ""}, {"", ""}, {"a\r\nb", "a"},
      {"\u2028\u00A0x\u3000", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LLMCleaner::firstLine(c.text), c.line);
  }
}

// The constructor itself throws, so a missing model shows up before any merge is tried.
TEST(LLMCleaner, RefusesANullModel) { EXPECT_THROW(LLMCleaner(nullptr), std::invalid_argument); }

}  // namespace
}  // namespace nelva
