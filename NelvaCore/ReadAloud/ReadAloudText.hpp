#pragma once

// Text made ready for the read-aloud voices: a text cut into the pieces a voice renders one at a
// time (the opening cut finer, so that playback starts soon), the delay before playback that
// keeps it from catching up with synthesis, English told from Bangla and Banglish (Bangla in
// Latin letters), digits and decimal points spelled for a Bangla voice, and a meeting's notes as
// sentences to read.
//
// Every length and index counts characters, that is extended grapheme clusters (a Bangla
// conjunct is one character); a character's properties (letter, number, whitespace, newline) are
// those of its first scalar.
//
//   auto pieces = ReadAloudText::readingPieces(text, 120, 60);
//   double wait = ReadAloudText::safeStart(pieces, 1.0, ChatterboxEngine::slowdown, 14, true);
//   if (!ReadAloudText::isEnglish(text)) text = ReadAloudText::forVoice(text);  // "৩ দশমিক ৫"
//   std::string script = ReadAloudText::notes(record, std::nullopt);            // one per line
//
// Thread contract: pure functions without state of their own (the Banglish word set is built
// once, thread-safely, on first use); any thread, any number at once.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Meetings/Records/MeetingNotes.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva::ReadAloudText {

// The longest piece, in characters, that readingPieces asks pieces for.
inline constexpr int maxPieceLength = 200;

// The text in reading order as pieces: lines, then sentences (closed after "।", "?" or "!"
// unless another of them follows, and after "." before whitespace), list marks removed and runs
// of spaces and tabs made single, sentences longer than maxLength cut at commas and then at
// spaces, and pieces of fewer than three words joined to the next. maxLength is no hard cap: a
// single long word stays whole, and joined short pieces may pass it. Empty for a blank text.
std::vector<std::string> pieces(std::string_view text, int maxLength);

// pieces(text, 200), with every piece that starts before `frontChars` characters and is longer
// than `frontLength` cut again at its commas and then into parts of at most `frontLength`
// characters (at least 1). frontChars 0 gives pieces(text, 200).
std::vector<std::string> readingPieces(std::string_view text, int frontChars, int frontLength);

// The shortest wait, in seconds, before playback at `rate` so that it never reaches a piece that
// is not synthesised yet: piece i lasts characters / charsPerSecond seconds and is ready after
// slowdown × (the audio up to and including it, when the pieces are made one after another;
// its own audio otherwise). At least 0; 0 for no pieces.
double safeStart(const std::vector<std::string>& pieces, double rate, double slowdown,
                 double charsPerSecond, bool sequential);

// The synthesis time per second of audio seen so far, with a 15% margin: elapsed × 1.15 over
// the audio length of the first `done` pieces (all of them when done exceeds their number);
// 0 when those hold no character.
double measuredSlowdown(const std::vector<std::string>& pieces, std::size_t done, double elapsed,
                        double charsPerSecond);

// Whether a scalar of the text is in the Bangla block (U+0980 to U+09FF).
bool hasBangla(std::string_view text);
// Whether the text reads as Banglish: two or more of its Latin-letter words are common Bangla
// words, or one is, among fewer than five Latin words, and the first of them is not "a" or "i".
bool looksBanglish(std::string_view text);
// Whether the text is English: it has a letter, no Bangla script, and no line looks Banglish.
// The setup's downloads use it to choose between the English and the Bangla voice.
bool isEnglish(std::string_view text);

// The text for a Bangla voice: in a text with Bangla script, ASCII digits become Bangla digits
// and a point between two number characters becomes " দশমিক "; other texts come back unchanged.
std::string forVoice(std::string_view text);

// The record's current notes in that language (the record's own when none) as sentences, one
// per line: the title, then for each non-empty section its heading and its items, speakers'
// labels replaced by their names and each action followed by its owner and due date. Every line
// ends with "." ("।" for Bangla notes) unless it ends with "।", ".", "?" or "!". Empty when the
// record has no notes for the language.
std::string notes(const MeetingRecord& record, std::optional<NotesLanguage> language);

}  // namespace nelva::ReadAloudText
