// The constant tables, compiled patterns and per-thread ICU iterators of the text rules are built
// on first use. CTest runs each test in a process of its own, so here the threads below are the
// first callers, all at once.

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Text/Digits.hpp"
#include "NelvaCore/Text/RuleCleaner.hpp"
#include "NelvaCore/Text/ScriptRuns.hpp"
#include "NelvaCore/Text/TextPattern.hpp"
#include "NelvaCore/Text/TextTokens.hpp"
#include "NelvaCore/Text/Unicode.hpp"
#include "NelvaCore/Text/WordDiff.hpp"

namespace nelva {
namespace {

std::size_t countSpeakerLabels(std::string_view text) {
  // A function-local static is built once, by whichever thread comes first while the others wait.
  // After that all threads search with the same compiled pattern.
  static const TextPattern label("Speaker [0-9০-৯]+", {.caseInsensitive = true});
  return label.count(text);
}

struct Outcome {
  std::string cleaned;
  std::string digits;
  std::size_t characters = 0;
  std::size_t labels = 0;
  std::size_t edits = 0;
  bool danda = false;
  std::size_t wholeWords = 0;
  std::string lowered;
  bool equivalent = false;

  // Defaulted, so a field added later is compared without further work.
  bool operator==(const Outcome&) const = default;
};

Outcome work() {
  Outcome outcome;
  RuleCleaner cleaner(CleanupLevel::clean);
  outcome.cleaned = cleaner.clean("Um আমি উম কাল না না আজ মিটিং-এ যাব, ইয়ে 3টায়।");
  // Takes the cleaned text, so it must follow the cleaning. The text is mainly Bengali, which
  // turns the 3 into ৩.
  outcome.digits = Digits::apply(outcome.cleaned, Digits::Style::matchScript);
  outcome.characters = Unicode::graphemeCount("ক্ষমা করো");
  outcome.labels = countSpeakerLabels("speaker 1 and SPEAKER ২ met Speaker x");
  // Gives two edits: "wrld" becomes "world" and "ok" is dropped. The capital and the punctuation
  // do not count.
  outcome.edits = WordDiff::editCount(WordDiff::align("hello wrld ok", "Hello, world."));
  outcome.danda = TextTokens::sentenceEnders().contains("\u0964") &&
                  ScriptRuns::containsBengali(outcome.digits);
  auto word = TextPattern::compile(
      "(?<![\\p{L}\\p{M}\\p{N}])" + TextPattern::escaped("ok") + "(?![\\p{L}\\p{M}\\p{N}])",
      {.caseInsensitive = true});
  outcome.wholeWords = word ? word->count("ok, OK book okay") : 0;
  outcome.lowered = Unicode::lowercased("\u00C9COLE");
  outcome.equivalent = Unicode::canonicallyEqual("caf\u00E9", "cafe\u0301");
  return outcome;
}

TEST(TextConcurrency, ConcurrentFirstCallersAllSeeTheSameTables) {
  // Written out by hand. Calling work() here to get the expected values would build the tables
  // before the threads start and defeat the test.
  const Outcome expected{
      .cleaned = "আমি আজ মিটিং-এ যাব, 3টায়।",
      .digits = "আমি আজ মিটিং-এ যাব, ৩টায়।",
      .characters = 5,
      .labels = 2,
      .edits = 2,
      .danda = true,
      .wholeWords = 2,
      .lowered = "\u00E9cole",
      .equivalent = true,
  };
  constexpr int threadCount = 8;
  std::latch start(threadCount);
  // Sized before the threads start, so each writes to its own element and no lock is needed.
  std::vector<Outcome> outcomes(threadCount);
  {
    // The jthreads join when this scope closes, so all outcomes are complete before they are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < threadCount; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        outcomes[static_cast<std::size_t>(t)] = work();
      });
    }
  }
  for (const Outcome& outcome : outcomes) {
    // The strings are compared on their own first, since a mismatch between whole outcomes would
    // not show readable text.
    EXPECT_EQ(outcome.cleaned, expected.cleaned);
    EXPECT_EQ(outcome.digits, expected.digits);
    EXPECT_EQ(outcome, expected);
  }
}

}  // namespace
}  // namespace nelva
