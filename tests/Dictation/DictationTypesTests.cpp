// The value types of the dictation machine: raw texts and JSON forms, message identifiers and
// display times, the best text of a finishing dictation, and what each state says about itself.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "NelvaCore/Dictation/DictationMachine.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "tests/Dictation/DictationPrinting.hpp"
#include "tests/Dictation/DictationScenarios.hpp"

namespace nelva {
namespace {

using namespace dictationtest;

// Pins the plain values that the dictation machine passes around: enums with raw texts, ranges,
// messages, states, events and effects. Tests with several inputs put them in a local table and
// walk it in a loop, with a trace or row number so that a failure names its row. Expectations come
// in three kinds: the exact text or number a value yields, which differences make two values
// unequal, and which kind a variant reports. The event and effect tables also fix the order of the
// enumerators against the variants, so their rows can't be rearranged freely. The tests keep no
// state between them.
TEST(LanguageChoiceTest, OnlyTheExactRawTextsGiveAChoice) {
  struct Case {
    const char* text;
    std::optional<LanguageChoice> expected;
  };
  // The match is on the whole text, byte for byte. "Bangla" and "AUTO" differ from a valid text in
  // case alone and " english" by one leading space, yet each gives no value instead of being
  // trimmed or folded.
  const Case cases[] = {
      {"auto", LanguageChoice::auto_},
      {"english", LanguageChoice::english},
      {"bangla", LanguageChoice::bangla},
      {"Bangla", std::nullopt},
      {"AUTO", std::nullopt},
      {"", std::nullopt},
      {" english", std::nullopt},
      {"bn", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseEnum<LanguageChoice>(c.text), c.expected);
  }
  // Arrays compare element by element, so this fixes the order of the values as well as which ones
  // exist.
  EXPECT_EQ(allValues<LanguageChoice>(),
            (std::array{LanguageChoice::auto_, LanguageChoice::english, LanguageChoice::bangla}));
}

TEST(LanguageChoiceTest, FixedLanguageAndNeedsBangla) {
  struct Case {
    LanguageChoice choice;
    std::optional<SpokenLanguage> fixed;
    bool bangla;
  };
  // The two answers are independent. With auto_ no language is fixed, but Bangla still counts as
  // needed because it may be what is spoken; choosing english is the one case that does without
  // it.
  const Case cases[] = {
      {LanguageChoice::auto_, std::nullopt, true},
      {LanguageChoice::english, SpokenLanguage::english, false},
      {LanguageChoice::bangla, SpokenLanguage::bangla, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(toString(c.choice)));
    EXPECT_EQ(fixedLanguage(c.choice), c.fixed);
    EXPECT_EQ(needsBangla(c.choice), c.bangla);
  }
}

TEST(InsertionMethodTest, RawTextsAndJson) {
  EXPECT_EQ(toString(InsertionMethod::accessibility), "accessibility");
  EXPECT_EQ(toString(InsertionMethod::paste), "paste");
  EXPECT_EQ(parseEnum<InsertionMethod>("accessibility"), InsertionMethod::accessibility);
  EXPECT_EQ(parseEnum<InsertionMethod>("paste"), InsertionMethod::paste);
  EXPECT_EQ(parseEnum<InsertionMethod>("Paste"), std::nullopt);
  EXPECT_EQ(parseEnum<InsertionMethod>(""), std::nullopt);

  // The JSON form is the raw text as a JSON string, not the enumerator's number, so reordering the
  // enumerators leaves stored data readable.
  EXPECT_EQ(Json(InsertionMethod::paste), Json("paste"));
  EXPECT_EQ(Json("accessibility").get<InsertionMethod>(), InsertionMethod::accessibility);
  Json record = {{"method", "paste"}};
  EXPECT_EQ(JsonFields::required<InsertionMethod>(record, "method"), InsertionMethod::paste);
}

// An unknown text, a wrong capital, a number, an array and null all end in the same exception
// type, so a caller has a single error to catch whatever the input was.
TEST(InsertionMethodTest, JsonOtherThanTheRawTextIsADecodingError) {
  for (const Json& bad : {Json("typed"), Json("Paste"), Json(1), Json::array(), Json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(JsonFields::decode<InsertionMethod>(bad), JsonDecodingError);
  }
  // A plain try block is used because the exception's path has to be read; EXPECT_THROW would
  // check the type and drop the object.
  try {
    JsonFields::required<InsertionMethod>(Json{{"method", "typed"}}, "method");
    FAIL() << "an unknown method decoded";
  } catch (const JsonDecodingError& error) {
    // For a key at the top level the path is the bare key, with nothing in front of it.
    EXPECT_EQ(error.path(), "method");
  }
}

TEST(AudioRangeTest, DurationIsNotClamped) {
  // Exact comparison of doubles works here because 1.5, 3.0 and their difference have exact binary
  // forms.
  EXPECT_EQ((AudioRange{.start = 1.5, .end = 3.0}).duration(), 1.5);
  // A reversed range gives 1.0 - 3.0 = -2.0, so code that needs a length of zero or more has to
  // clamp it itself.
  EXPECT_EQ((AudioRange{.start = 3.0, .end = 1.0}).duration(), -2.0);
  EXPECT_EQ((AudioRange{.start = 2, .end = 2}).duration(), 0.0);
}

TEST(AudioRangeTest, HashesAndComparesOverBothFields) {
  // Four entries with one repeat leave three. {1, 2} and {2, 1} hold the same numbers in swapped
  // places and must stay apart, and {1, 3} shares its start with {1, 2}, so both fields have to
  // take part in equality.
  std::unordered_set<AudioRange> ranges{{1, 2}, {1, 2}, {2, 1}, {1, 3}};
  EXPECT_EQ(ranges.size(), 3u);
  EXPECT_TRUE(ranges.contains(AudioRange{.start = 2, .end = 1}));
  EXPECT_NE((AudioRange{1, 2}), (AudioRange{1, 3}));
}

TEST(MessageIDTest, IdentifiersAndDisplayTimes) {
  struct Case {
    MessageID id;
    const char* specID;
    // An empty value means that the message names no time of its own to go away, which is
    // different from a time of zero.
    std::optional<double> dismissAfter;
  };
  // For modelNotReady the time depends on whether a percent is present, not on its size: without
  // one the message has 6 seconds, while 0 and 73 both give no time. Testing the percent for being
  // non-zero would put the 0 row in the wrong group. The two messages that share "E3" agree on
  // having no time.
  const Case cases[] = {
      {MessageID::copiedNoTarget(), "S8c", 6},
      {MessageID::cancelled(), "S10", 0.18},
      {MessageID::didntCatch(), "S11", 1.5},
      {MessageID::noMicPermission(), "E1", std::nullopt},
      {MessageID::noAccessibility(), "E2", 6},
      {MessageID::noMicrophone(), "E3", std::nullopt},
      {MessageID::micBusy(), "E3", std::nullopt},
      {MessageID::modelNotReady(std::nullopt), "E4", 6},
      {MessageID::modelNotReady(0), "E4", std::nullopt},
      {MessageID::modelNotReady(73), "E4", std::nullopt},
      {MessageID::secureField(), "E5", 2.5},
      {MessageID::insertFailed(), "E7", 6},
      {MessageID::couldNotUndo(), "S9", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printing::message(c.id));
    EXPECT_EQ(c.id.specID(), c.specID);
    EXPECT_EQ(c.id.autoDismissAfter(), c.dismissAfter);
  }
}

TEST(MessageIDTest, ModelNotReadyIsEqualOnlyWithTheSamePercent) {
  EXPECT_EQ(MessageID::modelNotReady(40), MessageID::modelNotReady(40));
  EXPECT_NE(MessageID::modelNotReady(40), MessageID::modelNotReady(41));
  // An unknown percent is not the same as zero percent, so the optional must be compared as an
  // optional and not through a default of 0.
  EXPECT_NE(MessageID::modelNotReady(std::nullopt), MessageID::modelNotReady(0));
  EXPECT_EQ(MessageID::modelNotReady(std::nullopt), MessageID::modelNotReady(std::nullopt));
  // One identifier for the host's text, two messages for the machine.
  EXPECT_NE(MessageID::noMicrophone(), MessageID::micBusy());
  // Messages of other kinds can be asked for a percent too and answer with an empty value, so
  // callers needn't check the kind first.
  EXPECT_EQ(MessageID::cancelled().percent(), std::nullopt);
  EXPECT_EQ(MessageID::modelNotReady(5).percent(), 5);
}

TEST(MessageIDTest, HashesByCaseAndPercent) {
  // Fifteen entries go in and thirteen stay, because modelNotReady(40) and didntCatch() are each
  // listed twice. The absent percent, 0 and 40 count as three separate messages, and so do
  // noMicrophone and micBusy although their identifier text is the same.
  std::unordered_set<MessageID> ids{
      MessageID::copiedNoTarget(),  MessageID::cancelled(),
      MessageID::didntCatch(),      MessageID::noMicPermission(),
      MessageID::noAccessibility(), MessageID::noMicrophone(),
      MessageID::micBusy(),         MessageID::modelNotReady(std::nullopt),
      MessageID::modelNotReady(0),  MessageID::modelNotReady(40),
      MessageID::secureField(),     MessageID::insertFailed(),
      MessageID::couldNotUndo(),    MessageID::modelNotReady(40),
      MessageID::didntCatch()};
  EXPECT_EQ(ids.size(), 13u);
  EXPECT_TRUE(ids.contains(MessageID::modelNotReady(0)));
  // A percent that was not inserted isn't found, which shows that the lookup goes by the percent
  // and not just by the kind of message.
  EXPECT_FALSE(ids.contains(MessageID::modelNotReady(1)));
}

TEST(FinishingTest, BestAvailableText) {
  struct Case {
    const char* name;
    std::vector<Word> words;
    // No draft and a blank draft are separate inputs, but both fall back to the live words.
    std::optional<std::string> draft;
    std::string expected;
  };
  // A draft with at least one visible character wins and comes back untouched, outer spaces
  // included; trimming serves the blank test alone. Otherwise the words are joined with one space
  // between neighbours, so "a", "" and "b" give "a", space, nothing, space, "b", which is two
  // spaces in a row. Blank covers Unicode spaces: U+00A0 and U+3000 would slip past a check for
  // ASCII spaces.
  const Case cases[] = {
      {"blank draft gives the live words", {word("ami"), word("jabo")}, " \n \t", "ami jabo"},
      {"a draft is kept as stored", {word("x")}, " Ami jabo. ", " Ami jabo. "},
      {"no draft and no words", {}, std::nullopt, ""},
      {"empty draft and no words", {}, "", ""},
      {"no draft gives the live words",
       {word("one"), word("two"), word("three")},
       std::nullopt,
       "one two three"},
      {"empty word texts keep their spaces",
       {word("a"), word(""), word("b")},
       std::nullopt,
       "a  b"},
      {"a draft of no-break spaces is blank", {word("live")}, "\u00A0\u3000", "live"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Session and deadline are the same in all rows, so the words and the draft alone account for
    // the different results.
    Finishing f{
        .session = holdSession(idA, 1), .deadline = 1.9, .liveWords = c.words, .draft = c.draft};
    EXPECT_EQ(f.bestAvailable(), c.expected);
  }
}

TEST(DictationStateTest, WhatEachStateSaysAboutItself) {
  // The receipt carries idB while the sessions in the table use idA, so the inserted row passes
  // only if the state takes its session from the receipt.
  const InsertionReceipt r = receipt(idB, InsertionMethod::paste, "x");
  struct Case {
    DictationState state;
    DictationState::Kind kind;
    // Empty for the states that belong to no session: both idle forms, and a message created
    // without an identifier.
    std::optional<std::string> session;
  };
  const Case cases[] = {
      {S::initial(), DictationState::Kind::idle, std::nullopt},
      {S::idle(TapMemory{.upAt = 1, .held = 0.1}), DictationState::Kind::idle, std::nullopt},
      {S::arming(holdSession(idA, 1)), DictationState::Kind::arming, idA},
      {listening(holdSession(idA, 1), false), DictationState::Kind::listening, idA},
      {finishing(holdSession(idA, 1), 1.9), DictationState::Kind::finishing, idA},
      {S::inserting({.session = holdSession(idA, 1), .text = "x", .cleaned = true}),
       DictationState::Kind::inserting, idA},
      {S::inserted({.receipt = r, .cleaned = true}), DictationState::Kind::inserted, idB},
      {S::undone(idC), DictationState::Kind::undone, idC},
      {message(MessageID::didntCatch(), idD), DictationState::Kind::message, idD},
      {message(MessageID::secureField()), DictationState::Kind::message, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printing::state(c.state));
    EXPECT_EQ(c.state.kind(), c.kind);
    // Idle and a visible pill are exact opposites, here derived from the expected kind. An idle
    // state that remembers a tap is still idle and shows no pill.
    EXPECT_EQ(c.state.isIdle(), c.kind == DictationState::Kind::idle);
    EXPECT_EQ(c.state.pillVisible(), c.kind != DictationState::Kind::idle);
    EXPECT_EQ(c.state.sessionID(), c.session);
  }
}

TEST(DictationStateTest, InitialIsIdleWithoutATap) {
  // The three ways to get a fresh state, by name, by idle() without arguments and by default
  // construction, must be interchangeable.
  EXPECT_EQ(S::initial(), S::idle());
  EXPECT_EQ(S::initial(), DictationState{});
  // A remembered tap whose numbers are all zero is still a remembered tap. Equality has to look at
  // whether the memory is present, not at its values.
  EXPECT_NE(S::initial(), S::idle(TapMemory{.upAt = 0, .held = 0}));
}

TEST(DictationStateTest, EqualityLooksAtEveryField) {
  // The two words have the same text and differ in confidence alone, so comparing states by their
  // visible text would wrongly call them equal.
  Word confident = word("x");
  confident.confidence = 0.5f;
  EXPECT_NE(listening(holdSession(idA, 1), true, {word("x")}),
            listening(holdSession(idA, 1), true, {confident}));
  // An absent last argument and an empty text are different states.
  EXPECT_NE(listening(holdSession(idA, 1), true, {}, std::nullopt),
            listening(holdSession(idA, 1), true, {}, ""));
  // Same identifier and same time, so the way the session was started is what tells these two
  // apart.
  EXPECT_NE(S::arming(holdSession(idA, 1)), S::arming(handsFreeSession(idA, 1)));
  // The same message with and without a session are two states, because sessionID() answers
  // differently for them.
  EXPECT_NE(message(MessageID::didntCatch(), idA), message(MessageID::didntCatch()));
  EXPECT_NE(S::undone(idA), message(MessageID::couldNotUndo(), idA));
}

// The kind of every event and effect follows its alternative, so code that switches on kind()
// reads the alternative it names.
TEST(DictationEventTest, KindNamesTheCase) {
  using K = DictationEvent::Kind;
  // Row order matters: each row must stand at the number of its enumerator, as the loop below
  // compares that number with the row index. A new event needs a row at the matching place, not
  // simply at the end.
  const std::pair<DictationEvent, K> cases[] = {
      {down(1, idA), K::hotkeyDown},
      {E::hotkeyUp(1), K::hotkeyUp},
      {E::stop(1), K::stop},
      {E::audioStarted(1), K::audioStarted},
      {E::audioFailed(AudioFailure::noDevice), K::audioFailed},
      {E::modelNotReady(1), K::modelNotReady},
      {E::partial({}), K::partial},
      {E::sentenceEnded({}), K::sentenceEnded},
      {E::languageDecided(SpokenLanguage::bangla), K::languageDecided},
      {E::draftReady(idA, "x"), K::draftReady},
      {E::finalReady(idA, "x"), K::finalReady},
      {E::deadlinePassed(idA), K::deadlinePassed},
      {E::inserted(receipt(idA, InsertionMethod::paste, "x")), K::inserted},
      {E::noTarget(idA), K::noTarget},
      {E::insertFailed(idA, InsertFailure::rejected, std::nullopt), K::insertFailed},
      {E::toastExpired(idA), K::toastExpired},
      {E::messageExpired(MessageID::cancelled()), K::messageExpired},
      {E::escape(), K::escape},
      {E::tab(), K::tab},
      {E::speechDetected(), K::speechDetected},
      {E::undo(), K::undo},
      {E::undoRefused(), K::undoRefused},
      {E::targetKeystroke(), K::targetKeystroke},
  };
  // Ties the table to the variant, so adding an alternative without a row fails here and the loop
  // can't pass with an event left out.
  EXPECT_EQ(std::size(cases), std::variant_size_v<DictationEvent::Value>);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].first.kind(), cases[i].second) << "case " << i;
    // Together with the size check this proves that the kinds are numbered from 0 without gaps or
    // repeats. For example, K::stop stands in row 2 and so must have the value 2.
    EXPECT_EQ(static_cast<std::size_t>(cases[i].second), i);
  }
}

TEST(DictationEffectTest, KindNamesTheCase) {
  using K = DictationEffect::Kind;
  // Follows the same rule as the event table: row index, enumerator value and reported kind must
  // agree. The sixteen effects built with arguments come first and the six without any follow, so
  // a new effect may have to go in the middle.
  const std::pair<DictationEffect, K> cases[] = {
      {X::closeAudio(0.25), K::closeAudio},
      {X::prewarmModels(LanguageChoice::auto_), K::prewarmModels},
      {X::switchEngine(SpokenLanguage::bangla, true), K::switchEngine},
      {X::finalizeSentence({}), K::finalizeSentence},
      {X::showPill(PillPhase::dot), K::showPill},
      {X::renderLive({}), K::renderLive},
      {X::morphChip(SpokenLanguage::english), K::morphChip},
      {X::settleLive("x"), K::settleLive},
      {X::showToast(ToastKind::removed()), K::showToast},
      {X::showMessage(MessageID::cancelled()), K::showMessage},
      {X::armDeadline(idA, 1), K::armDeadline},
      {X::insert(idA, "x", true), K::insert},
      {X::copyToClipboard("x"), K::copyToClipboard},
      {X::rememberPasteFor("app"), K::rememberPasteFor},
      {X::undoInsert(receipt(idA, InsertionMethod::paste, "x")), K::undoInsert},
      {X::saveHistory(idA, HistoryOutcome::failed()), K::saveHistory},
      {X::startAudio(), K::startAudio},
      {X::stopAudio(), K::stopAudio},
      {X::cancelAll(), K::cancelAll},
      {X::flushEngines(), K::flushEngines},
      {X::hidePill(), K::hidePill},
      {X::showLock(), K::showLock},
  };
  EXPECT_EQ(std::size(cases), std::variant_size_v<DictationEffect::Value>);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].first.kind(), cases[i].second) << "case " << i;
    // Checks the enumerator's own number, which the line above can't do: it would still pass if
    // two rows were swapped.
    EXPECT_EQ(static_cast<std::size_t>(cases[i].second), i);
  }
}

TEST(HistoryOutcomeTest, InsertedComparesMethodAndCleaned) {
  // The pairs below change one argument at a time, first cleaned and then the method, so a
  // comparison that ignored either of them would be caught.
  EXPECT_EQ(HistoryOutcome::inserted(InsertionMethod::paste, true),
            HistoryOutcome::inserted(InsertionMethod::paste, true));
  EXPECT_NE(HistoryOutcome::inserted(InsertionMethod::paste, true),
            HistoryOutcome::inserted(InsertionMethod::paste, false));
  EXPECT_NE(HistoryOutcome::inserted(InsertionMethod::paste, true),
            HistoryOutcome::inserted(InsertionMethod::accessibility, true));
  // Outcomes without any content are told apart by their case alone.
  EXPECT_NE(HistoryOutcome::copied(), HistoryOutcome::failed());
  EXPECT_NE(ToastKind::inserted(InsertionMethod::paste), ToastKind::removed());
}

}  // namespace
}  // namespace nelva
