// Whole dictations replayed through the machine: each scenario is a start state, a list of events
// with the effects each must give, in order, and the state the dictation ends in. Times are
// compared exactly as they compute in doubles (a release at 0.5 after a press at 0.4 was held
// 0.09999999999999998 s; a press at 0.8 after it is 0.30000000000000004 s later).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Dictation/DictationMachine.hpp"
#include "tests/Dictation/DictationPrinting.hpp"
#include "tests/Dictation/DictationScenarios.hpp"

namespace nelva {
namespace {

using namespace dictationtest;

// Describes dictations as plain data and plays them through DictationMachine::reduce, one event at
// a time. Eight functions each return a group of scenarios, allScenarios joins them, and a single
// parameterised test runs once per scenario. The test carries the state from step to step,
// comparing effects after each event and the whole state only at the end. Since reduce takes the
// state and the event and returns the next state with its effects, no clock, microphone or text
// field is needed: times and outcomes come in with the events.
struct Step {
  DictationEvent event;
  // Empty means that nothing is asked of the host, not that the event was ignored: draftReady has
  // no effects but stores its text, which the deadline may insert later.
  std::vector<DictationEffect> effects;
};

// One row of the test's data. The states between steps are not compared directly, so a wrong one
// shows up only through a later step's effects or through end.
struct Scenario {
  // Becomes part of the test's name, so it has to be unique across all groups and hold only
  // letters and digits.
  std::string name;
  // Often a state in the middle of a dictation, which saves replaying the press and the audio
  // start for a case about finishing or inserting.
  DictationState start;
  std::vector<Step> steps;
  // Compared in full, including what is not on screen, such as the remembered tap, the stored
  // draft and the cleaned flag.
  DictationState end;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Scenario. With it a parameter prints as its name instead of a dump of its contents.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// Shared live words. A listening state that holds them is built with heardSpeech true, since live
// words count as speech.
const std::vector<Word> amiJabo = {word("Ami"), word("jabo")};

// The path of a held key: the press arms, audioStarted moves to listening, the release moves to
// finishing, then finalReady or deadlinePassed moves to inserting. A release counts as the end of
// a dictation only if speech was heard, through speechDetected or a partial with words; otherwise
// it stops the audio and shows didntCatch. Finishing waits at most 0.9 s, so a release at 12 arms
// the deadline 12.9. Events that name a dictation carry its id, and the staleID steps show that
// another id changes nothing.
std::vector<Scenario> holdToTalk() {
  // The inserted text is picked in a fixed order. A final text wins and is marked cleaned; at the
  // deadline the draft is used, or the live words joined by spaces if the draft is blank, both
  // marked not cleaned. The choice is trimmed at its ends, including no-break and ideographic
  // spaces, while the two spaces inside আমি  যাব stay. If nothing is left, didntCatch is shown and
  // no history is saved. A blank final text does not fall back to the live words: amiJabo is there
  // and is still not inserted.
  return {
      {"FirstPressArmsInHoldModeWithTheChoicesLanguage",
       S::initial(),
       {{down(10, idA, LanguageChoice::english), startEffects(LanguageChoice::english)}},
       S::arming(Session{.id = idA,
                         .mode = DictationMode::hold,
                         .choice = LanguageChoice::english,
                         .decided = SpokenLanguage::english,
                         .keyDownAt = 10})},
      {"HoldToTalkInsertsTheTrimmedFinalText",
       S::initial(),
       {{down(10, idA), startEffects()},
        {E::audioStarted(10.1), {X::showPill(PillPhase::compact)}},
        {E::speechDetected(), {}},
        {E::partial(amiJabo), {X::renderLive(amiJabo)}},
        {E::sentenceEnded({.start = 10.2, .end = 11.5}),
         {X::finalizeSentence({.start = 10.2, .end = 11.5})}},
        {E::hotkeyUp(12), finishEffects(idA, 12.9)},
        {E::finalReady(staleID, "late text of an older dictation"), {}},
        {E::finalReady(idA, "  Ami jabo.\n"),
         {X::settleLive("Ami jabo."), X::insert(idA, "Ami jabo.", true)}},
        {E::inserted(
             receipt(idA, InsertionMethod::accessibility, "Ami jabo.", "com.example.notes")),
         {X::showToast(ToastKind::inserted(InsertionMethod::accessibility)),
          X::saveHistory(idA, HistoryOutcome::inserted(InsertionMethod::accessibility, true))}},
        {E::toastExpired(staleID), {}},
        {E::toastExpired(idA), {X::hidePill()}}},
       S::initial()},
      {"DeadlineInsertsTheDraftNotCleanedAndTheLateFinalTextIsIgnored",
       S::initial(),
       {{down(20, idA, LanguageChoice::bangla), startEffects(LanguageChoice::bangla)},
        {E::audioStarted(20.05), {X::showPill(PillPhase::compact)}},
        {E::partial(amiJabo), {X::renderLive(amiJabo)}},
        {E::draftReady(staleID, "not this one"), {}},
        {E::draftReady(idA, "আমি যাব"), {}},
        {E::hotkeyUp(21), finishEffects(idA, 21.0 + 0.9)},
        {E::partial({word("Ami"), word("jabo"), word("na")}),
         {X::renderLive({word("Ami"), word("jabo"), word("na")})}},
        {E::deadlinePassed(staleID), {}},
        {E::deadlinePassed(idA), {X::settleLive("আমি যাব"), X::insert(idA, "আমি যাব", false)}},
        {E::finalReady(idA, "আমি যাব না।"), {}},
        {E::escape(), {}},
        {E::inserted(receipt(staleID, InsertionMethod::paste, "আমি যাব")), {}},
        {E::inserted(receipt(idA, InsertionMethod::paste, "আমি যাব")),
         {X::showToast(ToastKind::inserted(InsertionMethod::paste)),
          X::saveHistory(idA, HistoryOutcome::inserted(InsertionMethod::paste, false))}}},
       S::inserted({.receipt = receipt(idA, InsertionMethod::paste, "আমি যাব"), .cleaned = false})},
      {"DeadlineWithABlankDraftInsertsTheLiveWordsJoinedBySpaces",
       finishing(holdSession(idA, 5), 5.9, {word("hello"), word("world")}, "  \n "),
       {{E::deadlinePassed(idA),
         {X::settleLive("hello world"), X::insert(idA, "hello world", false)}}},
       S::inserting({.session = holdSession(idA, 5), .text = "hello world", .cleaned = false})},
      {"DeadlineTrimsTheDraftItInserts",
       finishing(holdSession(idA, 5), 5.9, {word("x")}, " draft text\n"),
       {{E::deadlinePassed(idA),
         {X::settleLive("draft text"), X::insert(idA, "draft text", false)}}},
       S::inserting({.session = holdSession(idA, 5), .text = "draft text", .cleaned = false})},
      {"FinalTextLosesEveryKindOfWhiteSpaceAtItsEnds",
       finishing(holdSession(idA, 5), 5.9, amiJabo),
       {{E::finalReady(idA, "\u00A0\u3000আমি  যাব\u2028\u0085\u2003"),
         {X::settleLive("আমি  যাব"), X::insert(idA, "আমি  যাব", true)}}},
       S::inserting({.session = holdSession(idA, 5), .text = "আমি  যাব", .cleaned = true})},
      {"FinalTextOfNoBreakAndIdeographicSpacesIsNothingSaid",
       finishing(holdSession(idA, 5), 5.9, amiJabo),
       {{E::finalReady(idA, "\u00A0\u3000\u2029"), {X::showMessage(MessageID::didntCatch())}}},
       message(MessageID::didntCatch(), idA)},
      {"ZeroWidthSpaceIsTextNotWhiteSpace",
       finishing(holdSession(idA, 5), 5.9),
       {{E::finalReady(idA, "\u200B"), {X::settleLive("\u200B"), X::insert(idA, "\u200B", true)}}},
       S::inserting({.session = holdSession(idA, 5), .text = "\u200B", .cleaned = true})},
      {"DeadlineWithNoTextSaysNothingWasCaught",
       finishing(holdSession(idA, 5), 5.9),
       {{E::deadlinePassed(idA), {X::showMessage(MessageID::didntCatch())}}},
       message(MessageID::didntCatch(), idA)},
      {"BlankFinalTextSaysNothingWasCaughtWithoutStoppingAudioOrSavingHistory",
       finishing(holdSession(idA, 5), 5.9, amiJabo),
       {{E::finalReady(idA, " \n\t\r\n "), {X::showMessage(MessageID::didntCatch())}},
        {E::messageExpired(MessageID::didntCatch()), {X::hidePill()}}},
       S::initial()},
      {"LongReleaseWhileArmingSaysNothingWasCaughtAndKeepsTheTap",
       S::arming(holdSession(idA, 1)),
       {{E::hotkeyUp(3), {X::stopAudio(), X::showMessage(MessageID::didntCatch())}}},
       message(MessageID::didntCatch(), idA, TapMemory{.upAt = 3, .held = 2})},
      {"NoSpeechCaughtInHoldModeEndsWithAMessageThatKeepsTheTap",
       S::initial(),
       {{down(5, idA), startEffects()},
        {E::audioStarted(5.1), {X::showPill(PillPhase::compact)}},
        {E::partial({}), {X::renderLive({})}},
        {E::hotkeyUp(6), {X::stopAudio(), X::showMessage(MessageID::didntCatch())}},
        {E::messageExpired(MessageID::cancelled()), {}},
        {E::messageExpired(MessageID::didntCatch()), {X::hidePill()}}},
       S::idle(TapMemory{.upAt = 6, .held = 1})},
      {"StopAfterSpeechFinishesAHoldDictation",
       listening(holdSession(idA, 1), true, amiJabo, "Ami jabo"),
       {{E::stop(4), finishEffects(idA, 4.0 + 0.9)}},
       finishing(holdSession(idA, 1), 4.0 + 0.9, amiJabo, "Ami jabo")},
      {"StopWithoutSpeechSaysNothingWasCaughtWithoutATap",
       listening(holdSession(idA, 1), false),
       {{E::stop(4), {X::stopAudio(), X::showMessage(MessageID::didntCatch())}}},
       message(MessageID::didntCatch(), idA)},
      {"ReleaseAfterSpeechPutsCloseAudioFirstAndTheDeadlinePointNineLater",
       listening(holdSession(idA, 10), true, amiJabo),
       {{E::hotkeyUp(12),
         {X::closeAudio(0.25), X::flushEngines(), X::showPill(PillPhase::processing),
          X::armDeadline(idA, 12.9)}}},
       finishing(holdSession(idA, 10), 12.9, amiJabo)},
      {"FinishingKeepsTakingLiveWordsAndDrafts",
       finishing(holdSession(idA, 5), 5.9, amiJabo),
       {{E::partial({word("Ami")}), {X::renderLive({word("Ami")})}},
        {E::draftReady(idA, "Ami."), {}},
        {E::hotkeyDown(5.5, idB, LanguageChoice::english, false), {}},
        {E::tab(), {}},
        {E::sentenceEnded({.start = 5, .end = 5.4}), {}}},
       finishing(holdSession(idA, 5), 5.9, {word("Ami")}, "Ami.")},
  };
}

// Two times decide what a short press means. Held under 0.2 s without speech, it is dropped
// quietly; held 0.2 s or longer, it shows didntCatch. Either way the release time and the held
// time are remembered as the tap. The next press starts hands-free if the first was held for less
// than 0.3 s and the gap from that release to the new press is at most 0.3 s. Pressing at 0.1,
// releasing at 0.2 and pressing again at 0.5 gives held 0.1 and gap 0.3, so the second dictation
// is hands-free.
std::vector<Scenario> doubleTaps() {
  // The limits are tested on the values that doubles really give, so tidying a time can move a
  // case to the other side. From 1.0 to 1.2 is 0.19999999999999996, under 0.2 and dropped; from
  // 0.3 to 0.5 is exactly 0.2 and shows the message. A gap from 0.5 to 0.8 comes out just over 0.3
  // and holds, while one from 2.0 to 2.3 comes out just under and is hands-free. A tolerance added
  // to the machine's comparisons would break these rows.
  return {
      {"DoubleTapStartsHandsFreeEndedByTheNextPress",
       S::initial(),
       {{down(0.1, idA), startEffects()},
        {E::hotkeyUp(0.2), {X::stopAudio(), X::hidePill()}},
        // 0.5 - 0.2 computes to exactly 0.3: the longest gap that still counts.
        {down(0.5, idB), startEffects()},
        {E::hotkeyUp(0.6), {}},
        {E::audioStarted(0.65), {X::showPill(PillPhase::compact), X::showLock()}},
        {E::hotkeyUp(0.7), {}},
        {E::partial({word("Hello")}), {X::renderLive({word("Hello")})}},
        {down(3, idC), finishEffects(idB, 3.0 + 0.9)},
        {E::finalReady(idB, "Hello."), {X::settleLive("Hello."), X::insert(idB, "Hello.", true)}}},
       S::inserting({.session = handsFreeSession(idB, 0.5), .text = "Hello.", .cleaned = true})},
      {"AccidentalTapReleasedAfterPointFifteenIsDropped",
       S::initial(),
       {{down(0, idA), startEffects()}, {E::hotkeyUp(0.15), {X::stopAudio(), X::hidePill()}}},
       S::idle(TapMemory{.upAt = 0.15, .held = 0.15})},
      {"AccidentalTapWhileListeningWithoutSpeechIsDropped",
       S::initial(),
       {{down(1, idA), startEffects()},
        {E::audioStarted(1.05), {X::showPill(PillPhase::compact)}},
        {E::partial({}), {X::renderLive({})}},
        {E::hotkeyUp(1.15), {X::stopAudio(), X::hidePill()}}},
       S::idle(TapMemory{.upAt = 1.15, .held = 0.1499999999999999})},
      {"GapOfPointEightMinusPointFiveIsJustOverTheDoubleTap",
       S::initial(),
       {{down(0.4, idA), startEffects()},
        {E::hotkeyUp(0.5), {X::stopAudio(), X::hidePill()}},
        {down(0.8, idB), startEffects()}},
       S::arming(holdSession(idB, 0.8))},
      {"GapOfPointThirtyOneStartsHold",
       S::idle(TapMemory{.upAt = 0.2, .held = 0.1}),
       {{down(0.51, idB), startEffects()}},
       S::arming(holdSession(idB, 0.51))},
      {"GapComputingJustUnderPointThreeStartsHandsFree",
       S::initial(),
       {{down(1.9, idA), startEffects()},
        {E::hotkeyUp(2.0), {X::stopAudio(), X::hidePill()}},
        // 2.3 - 2.0 computes to 0.2999999999999998.
        {down(2.3, idB), startEffects()}},
       S::arming(handsFreeSession(idB, 2.3))},
      {"ReleaseJustUnderPointTwoIsAnAccidentalTap",
       S::initial(),
       {{down(1.0, idA), startEffects()}, {E::hotkeyUp(1.2), {X::stopAudio(), X::hidePill()}}},
       S::idle(TapMemory{.upAt = 1.2, .held = 0.19999999999999996})},
      {"ReleaseAtExactlyPointTwoSaysDidntCatchAndAQuickPressStartsHandsFree",
       S::initial(),
       {{down(0.3, idA), startEffects()},
        {E::hotkeyUp(0.5), {X::stopAudio(), X::showMessage(MessageID::didntCatch())}},
        {down(0.6, idB), startEffects()}},
       S::arming(handsFreeSession(idB, 0.6))},
      {"ReleaseAtExactlyPointTwoLeavesTheMessageWithTheTap",
       S::arming(holdSession(idA, 0.3)),
       {{E::hotkeyUp(0.5), {X::stopAudio(), X::showMessage(MessageID::didntCatch())}}},
       message(MessageID::didntCatch(), idA, TapMemory{.upAt = 0.5, .held = 0.2})},
      {"FirstPressHeldExactlyPointThreeNeverStartsHandsFree",
       S::initial(),
       {{down(0, idA), startEffects()},
        {E::hotkeyUp(0.3), {X::stopAudio(), X::showMessage(MessageID::didntCatch())}},
        {down(0.35, idB), startEffects()}},
       S::arming(holdSession(idB, 0.35))},
      {"TheTapIsPassedOnToIdleWhenTheMessageExpires",
       message(MessageID::didntCatch(), idA, TapMemory{.upAt = 0.5, .held = 0.25}),
       {{E::messageExpired(MessageID::didntCatch()), {X::hidePill()}},
        {down(0.7, idB), startEffects()}},
       S::arming(handsFreeSession(idB, 0.7))},
      {"SecondPressBeforeSpeechInHandsFreeForgetsTheTapSoAThirdPressHolds",
       S::initial(),
       {{down(0.1, idA), startEffects()},
        {E::hotkeyUp(0.2), {X::stopAudio(), X::hidePill()}},
        {down(0.4, idB), startEffects()},
        {E::audioStarted(0.45), {X::showPill(PillPhase::compact), X::showLock()}},
        {down(0.6, idC), {X::stopAudio(), X::showMessage(MessageID::didntCatch())}},
        {down(0.7, idD), startEffects()}},
       S::arming(holdSession(idD, 0.7))},
      {"HandsFreeIgnoresTheReleaseWhileArming",
       S::arming(handsFreeSession(idA, 1)),
       {{E::hotkeyUp(1.1), {}}, {E::stop(1.2), {}}, {down(1.3, idB), {}}},
       S::arming(handsFreeSession(idA, 1))},
      {"StopEndsAHandsFreeDictationAfterSpeech",
       listening(handsFreeSession(idA, 1), true, amiJabo),
       {{E::hotkeyUp(2), {}}, {E::stop(3), finishEffects(idA, 3.0 + 0.9)}},
       finishing(handsFreeSession(idA, 1), 3.0 + 0.9, amiJabo)},
      {"HoldModeIgnoresASecondPressWhileListening",
       listening(holdSession(idA, 1), true, amiJabo),
       {{down(1.5, idB), {}}},
       listening(holdSession(idA, 1), true, amiJabo)},
      {"PressAfterAnInsertionAlwaysStartsHold",
       S::inserted({.receipt = receipt(idA, InsertionMethod::paste, "x"), .cleaned = true}),
       {{down(0.01, idB, LanguageChoice::auto_), startEffects(LanguageChoice::auto_)}},
       S::arming(holdSession(idB, 0.01, LanguageChoice::auto_))},
      {"PressAfterAnUndoAlwaysStartsHold",
       S::undone(idA),
       {{down(0.01, idB), startEffects()}},
       S::arming(holdSession(idB, 0.01))},
  };
}

// Inserting leaves only on inserted, noTarget or insertFailed for its own dictation; escape, a new
// press and a late final text do nothing, because the text has already been handed over. In the
// failures below the text is copied to the clipboard first, so that the message appears with the
// text already there to paste. The history outcome tells them apart: no target and missing trust
// are saved as copied, a rejected insertion as failed.
std::vector<Scenario> insertionOutcomes() {
  // Shared start state. Its text is the one that copyToClipboard must carry in each failure, and
  // the last scenario expects to end in this same state.
  const S insertingA =
      S::inserting({.session = holdSession(idA, 1), .text = "text", .cleaned = true});
  // The app's name matters only for a rejected insertion. Then rememberPasteFor comes between the
  // copy and the message, and without a name that effect is left out, leaving three. A notTrusted
  // failure also names an app here, yet nothing is remembered for it.
  return {
      {"NoTargetCopiesTheTextAndSavesItAsCopied",
       insertingA,
       {{E::noTarget(staleID), {}},
        {E::noTarget(idA),
         {X::copyToClipboard("text"), X::showMessage(MessageID::copiedNoTarget()),
          X::saveHistory(idA, HistoryOutcome::copied())}}},
       message(MessageID::copiedNoTarget(), idA)},
      {"NotTrustedCopiesTheTextAndSavesItAsCopied",
       insertingA,
       {{E::insertFailed(idA, InsertFailure::notTrusted, "com.example.editor"),
         {X::copyToClipboard("text"), X::showMessage(MessageID::noAccessibility()),
          X::saveHistory(idA, HistoryOutcome::copied())}}},
       message(MessageID::noAccessibility(), idA)},
      {"RejectedCopiesRemembersTheAppForPasteAndSavesFailed",
       insertingA,
       {{E::insertFailed(staleID, InsertFailure::rejected, "com.example.editor"), {}},
        {E::insertFailed(idA, InsertFailure::rejected, "com.example.editor"),
         {X::copyToClipboard("text"), X::rememberPasteFor("com.example.editor"),
          X::showMessage(MessageID::insertFailed()),
          X::saveHistory(idA, HistoryOutcome::failed())}}},
       message(MessageID::insertFailed(), idA)},
      {"RejectedWithoutAnAppHasExactlyThreeEffects",
       insertingA,
       {{E::insertFailed(idA, InsertFailure::rejected, std::nullopt),
         {X::copyToClipboard("text"), X::showMessage(MessageID::insertFailed()),
          X::saveHistory(idA, HistoryOutcome::failed())}}},
       message(MessageID::insertFailed(), idA)},
      {"InsertingIgnoresEverythingButTheInsertionOutcome",
       insertingA,
       {{E::escape(), {}},
        {down(2, idB), {}},
        {E::finalReady(idA, "other"), {}},
        {E::deadlinePassed(idA), {}},
        {E::undo(), {}}},
       insertingA},
  };
}

// An inserted text can be taken back while its toast is up. Undo moves to undone and shows the
// removed toast at once, without waiting to hear whether the removal worked; undoRefused then
// replaces that toast with couldNotUndo. A refusal that arrives before any undo is ignored, and so
// is a second undo. Both toasts close on escape, on typing into the target, or when their own
// dictation's toast expires, and closing leaves idle with no remembered tap.
std::vector<Scenario> undoAndDismissal() {
  // Kept in a variable because undoInsert must carry the very receipt that the state holds, with
  // its method, text and app.
  const InsertionReceipt r =
      receipt(idA, InsertionMethod::accessibility, "text", "com.example.mail");
  // The cleaned flag is false here, and undo and dismissal work without regard to it.
  const S insertedA = S::inserted({.receipt = r, .cleaned = false});
  return {
      {"UndoShowsTheRemovedToastAndASecondUndoIsIgnored",
       insertedA,
       {{E::undo(), {X::undoInsert(r), X::showToast(ToastKind::removed())}},
        {E::undo(), {}},
        {E::toastExpired(staleID), {}},
        {E::toastExpired(idA), {X::hidePill()}}},
       S::initial()},
      {"RefusedUndoSaysItCouldNotUndo",
       insertedA,
       {{E::undo(), {X::undoInsert(r), X::showToast(ToastKind::removed())}},
        {E::undoRefused(), {X::showMessage(MessageID::couldNotUndo())}},
        {E::messageExpired(MessageID::couldNotUndo()), {X::hidePill()}}},
       S::initial()},
      {"TypingIntoTheTargetClosesTheInsertedToast",
       insertedA,
       {{E::undoRefused(), {}}, {E::targetKeystroke(), {X::hidePill()}}},
       S::initial()},
      {"EscapeClosesTheInsertedToast", insertedA, {{E::escape(), {X::hidePill()}}}, S::initial()},
      {"TypingIntoTheTargetClosesTheRemovedToast",
       S::undone(idA),
       {{E::targetKeystroke(), {X::hidePill()}}},
       S::initial()},
      {"EscapeClosesTheRemovedToast",
       S::undone(idA),
       {{E::escape(), {X::hidePill()}}},
       S::initial()},
  };
}

// Escape means different things in different states. While arming there is nothing to record, so
// cancelAll and the message are enough. While listening or finishing a cancelled entry is saved
// too, between cancelAll and the message. A final text that arrives afterwards is ignored even
// though its id matches, because the state is by then a message.
std::vector<Scenario> cancelling() {
  // On a message, escape just hides the pill. It also drops the remembered tap, unlike
  // messageExpired, which passes the tap on to idle; so a quick press after escape holds instead
  // of going hands-free.
  return {
      {"EscapeWhileArmingCancelsWithoutHistory",
       S::initial(),
       {{down(1, idA), startEffects()},
        {E::escape(), {X::cancelAll(), X::showMessage(MessageID::cancelled())}},
        {E::messageExpired(MessageID::cancelled()), {X::hidePill()}}},
       S::initial()},
      {"EscapeWhileListeningCancelsAndSavesCancelled",
       listening(holdSession(idA, 1), true, amiJabo),
       {{E::escape(),
         {X::cancelAll(), X::saveHistory(idA, HistoryOutcome::cancelled()),
          X::showMessage(MessageID::cancelled())}}},
       message(MessageID::cancelled(), idA)},
      {"EscapeWhileFinishingCancelsAndSavesCancelled",
       finishing(holdSession(idA, 1), 2.9, amiJabo),
       {{E::escape(),
         {X::cancelAll(), X::saveHistory(idA, HistoryOutcome::cancelled()),
          X::showMessage(MessageID::cancelled())}},
        {E::finalReady(idA, "too late"), {}}},
       message(MessageID::cancelled(), idA)},
      {"EscapeDuringAMessageForgetsTheTap",
       message(MessageID::didntCatch(), idA, TapMemory{.upAt = 1, .held = 0.25}),
       {{E::escape(), {X::hidePill()}}},
       S::initial()},
  };
}

// Starting can fail in two ways. audioFailed is heard only while arming, and each of its three
// reasons has its own message; once listening has begun it is ignored. modelNotReady also ends a
// dictation that is already listening, and then the live words are given up without a history
// entry. Both stop the audio before showing the message.
std::vector<Scenario> audioAndModelFailures() {
  const S armingA = S::arming(holdSession(idA, 1));
  // The percent is part of the message's identity. With modelNotReady(40) on screen, an expiry for
  // 41 or for no percent belongs to another message and leaves this one up; only an equal id
  // closes it.
  return {
      {"PermissionDeniedSaysNoMicPermission",
       armingA,
       {{E::audioFailed(AudioFailure::permissionDenied),
         {X::stopAudio(), X::showMessage(MessageID::noMicPermission())}}},
       message(MessageID::noMicPermission(), idA)},
      {"NoDeviceSaysNoMicrophone",
       armingA,
       {{E::audioFailed(AudioFailure::noDevice),
         {X::stopAudio(), X::showMessage(MessageID::noMicrophone())}}},
       message(MessageID::noMicrophone(), idA)},
      {"DeviceBusySaysMicBusy",
       armingA,
       {{E::audioFailed(AudioFailure::deviceBusy),
         {X::stopAudio(), X::showMessage(MessageID::micBusy())}}},
       message(MessageID::micBusy(), idA)},
      {"AudioFailureWhileListeningIsIgnored",
       listening(holdSession(idA, 1), false),
       {{E::audioFailed(AudioFailure::noDevice), {}}, {E::audioStarted(2), {}}},
       listening(holdSession(idA, 1), false)},
      {"ModelNotReadyWhileArmingKeepsItsPercent",
       armingA,
       {{E::modelNotReady(40), {X::stopAudio(), X::showMessage(MessageID::modelNotReady(40))}},
        {E::messageExpired(MessageID::modelNotReady(41)), {}},
        {E::messageExpired(MessageID::modelNotReady(std::nullopt)), {}}},
       message(MessageID::modelNotReady(40), idA)},
      {"ModelNotReadyWhileListeningStopsAudio",
       listening(holdSession(idA, 1), true, amiJabo),
       {{E::modelNotReady(std::nullopt),
         {X::stopAudio(), X::showMessage(MessageID::modelNotReady(std::nullopt))}},
        {E::messageExpired(MessageID::modelNotReady(std::nullopt)), {X::hidePill()}}},
       S::initial()},
  };
}

// The language lives in the session's decided value. A fixed choice fills it at the press, while
// the automatic choice leaves it empty until the first languageDecided; once it is filled, further
// decisions are ignored. Tab flips it at any time while listening, even for a fixed choice, and
// goes to bangla if it is still empty. The flag on switchEngine tells the two causes apart: false
// for a decision, true for tab.
std::vector<Scenario> languages() {
  // Starting empty and then receiving bangla, english, tab, tab gives bangla, bangla, english,
  // bangla, so the first scenario ends in bangla. The last two rows cover neighbouring events: a
  // sentence's times are passed on unchanged, even with the end at 0.8 before the start at 1.2,
  // and an empty partial clears the live words without forgetting that speech was heard.
  return {
      {"AutomaticChoiceTakesTheFirstDecisionOnlyAndTabFlips",
       S::initial(),
       {{down(1, idA, LanguageChoice::auto_), startEffects(LanguageChoice::auto_)},
        {E::audioStarted(1.1), {X::showPill(PillPhase::compact)}},
        {E::languageDecided(SpokenLanguage::bangla),
         {X::switchEngine(SpokenLanguage::bangla, false), X::morphChip(SpokenLanguage::bangla)}},
        {E::languageDecided(SpokenLanguage::english), {}},
        {E::tab(),
         {X::switchEngine(SpokenLanguage::english, true), X::morphChip(SpokenLanguage::english)}},
        {E::tab(),
         {X::switchEngine(SpokenLanguage::bangla, true), X::morphChip(SpokenLanguage::bangla)}}},
       S::listening({.session = withDecided(holdSession(idA, 1, LanguageChoice::auto_),
                                            SpokenLanguage::bangla),
                     .heardSpeech = false,
                     .audioStartedAt = 1.1})},
      {"AutomaticChoiceArmsWithNoLanguage",
       S::initial(),
       {{down(1, idA, LanguageChoice::auto_), startEffects(LanguageChoice::auto_)}},
       S::arming(withDecided(holdSession(idA, 1, LanguageChoice::auto_), std::nullopt))},
      {"FixedChoiceIgnoresTheDecisionButTabStillFlips",
       listening(holdSession(idA, 1, LanguageChoice::english), false),
       {{E::languageDecided(SpokenLanguage::bangla), {}},
        {E::tab(),
         {X::switchEngine(SpokenLanguage::bangla, true), X::morphChip(SpokenLanguage::bangla)}}},
       listening(withDecided(holdSession(idA, 1, LanguageChoice::english), SpokenLanguage::bangla),
                 false)},
      {"TabBeforeAnyDecisionSwitchesToBanglaAndLaterDecisionsAreIgnored",
       listening(holdSession(idA, 1, LanguageChoice::auto_), false),
       {{E::tab(),
         {X::switchEngine(SpokenLanguage::bangla, true), X::morphChip(SpokenLanguage::bangla)}},
        {E::languageDecided(SpokenLanguage::english), {}}},
       listening(withDecided(holdSession(idA, 1, LanguageChoice::auto_), SpokenLanguage::bangla),
                 false)},
      {"SentenceEndsGoToTheSecondPassWithoutChangingTheState",
       listening(holdSession(idA, 1), true, amiJabo),
       {{E::sentenceEnded({.start = 1.2, .end = 0.8}),
         {X::finalizeSentence({.start = 1.2, .end = 0.8})}},
        {E::draftReady(staleID, "other"), {}}},
       listening(holdSession(idA, 1), true, amiJabo)},
      {"EmptyPartialKeepsSpeechHeard",
       listening(holdSession(idA, 1), true, amiJabo),
       {{E::partial({}), {X::renderLive({})}}},
       listening(holdSession(idA, 1), true)},
  };
}

// Where a press would start a dictation, a secure one shows the secureField message instead and
// starts no audio. That message belongs to no dictation, so its state has no session even when the
// state before had one, and a remembered tap is lost. In hands-free listening the press still has
// to end the dictation, so the secure flag is not looked at there.
std::vector<Scenario> secureFields() {
  // In the last row the state is equal before and after, but showMessage is still sent again.
  // Treating an unchanged state as an ignored event would lose that effect.
  return {
      {"SecurePressFromIdleForgetsTheTap",
       S::idle(TapMemory{.upAt = 0.2, .held = 0.1}),
       {{secureDown(0.3, idA), {X::showMessage(MessageID::secureField())}},
        {E::messageExpired(MessageID::secureField()), {X::hidePill()}}},
       S::initial()},
      {"SecurePressDuringAMessageShowsTheSecureFieldMessage",
       message(MessageID::didntCatch(), idA, TapMemory{.upAt = 1, .held = 0.25}),
       {{secureDown(1.1, idB), {X::showMessage(MessageID::secureField())}}},
       message(MessageID::secureField())},
      {"SecurePressAfterAnInsertionShowsTheSecureFieldMessage",
       S::inserted({.receipt = receipt(idA, InsertionMethod::paste, "x"), .cleaned = true}),
       {{secureDown(2, idB), {X::showMessage(MessageID::secureField())}}},
       message(MessageID::secureField())},
      {"SecurePressAfterAnUndoShowsTheSecureFieldMessage",
       S::undone(idA),
       {{secureDown(2, idB), {X::showMessage(MessageID::secureField())}}},
       message(MessageID::secureField())},
      {"SecureFocusIsNotLookedAtWhileListening",
       listening(handsFreeSession(idA, 1), true, amiJabo),
       {{secureDown(5, idB), finishEffects(idA, 5.0 + 0.9)}},
       finishing(handsFreeSession(idA, 1), 5.0 + 0.9, amiJabo)},
      {"SecurePressDuringTheSecureFieldMessageShowsItAgain",
       message(MessageID::secureField()),
       {{secureDown(5, idB), {X::showMessage(MessageID::secureField())}}},
       message(MessageID::secureField())},
  };
}

// A group runs only if it is called here; one left out of the list still compiles and its
// scenarios are silently skipped.
std::vector<Scenario> allScenarios() {
  std::vector<Scenario> all;
  for (auto group : {holdToTalk(), doubleTaps(), insertionOutcomes(), undoAndDismissal(),
                     cancelling(), audioAndModelFailures(), languages(), secureFields()}) {
    all.insert(all.end(), group.begin(), group.end());
  }
  return all;
}

// Holds no state of its own; it exists to give the test its Scenario through GetParam.
class DictationScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(DictationScenario, GivesTheEffectsInOrderAndEndsInTheExpectedState) {
  const Scenario& scenario = GetParam();
  DictationState state = scenario.start;
  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    // Built before reduce runs, so a failure reports the state the step started from. Steps count
    // from 1 here, while the index counts from 0.
    SCOPED_TRACE("step " + std::to_string(i + 1) + " from " + printing::state(state));
    auto [next, effects] = DictationMachine::reduce(state, scenario.steps[i].event);
    // Compares whole lists, so a missing, extra or reordered effect fails. EXPECT lets the
    // scenario go on from the state the machine really returned, so one wrong step can cause
    // failures in later ones.
    EXPECT_EQ(effects, scenario.steps[i].effects);
    state = std::move(next);
  }
  EXPECT_EQ(state, scenario.end);
}

// The last argument names each test after its scenario instead of its index, so that a single
// dictation can be picked with a filter and keeps its name when rows are added above it.
INSTANTIATE_TEST_SUITE_P(Dictations, DictationScenario, ::testing::ValuesIn(allScenarios()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace nelva
