#pragma once

// Filters a language model's answer to the two-reading merge. Small local models often answer
// with parts of their instructions, answer labels or commentary; the guard keeps, sentence by
// sentence, what is free of prompt markers and of four-word runs copied from the prompt, and
// accepts the rest only when at least half of its tokens (or near spellings of them) occur in
// the inputs. Texts compare by canonical equivalence throughout.
//
//   std::string kept = PromptLeakGuard::clean("Answer: আমি অফিসে যাচ্ছি।",
//                                             {live, secondPass}, {prompt.prefix, prompt.body});
//   if (kept.empty()) { /* keep a reading of your own */ }
//
// Pure functions over constant tables built once; any thread.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace nelva::PromptLeakGuard {

// Lowercase phrases that betray the prompt, tested in this order.
inline constexpr std::array<std::string_view, 28> markers = {
    "recogniser",   "recognizer",       "recognition",    "most likely said", "same sentence",
    "the speaker",  "dictation",        "banglish",       "bangla script",    "corrected sentence",
    "reply with",   "do not translate", "রিকগনাইজার",     "রেকগনাইজার",       "রিকগনাইজ",
    "রেকগনাইজ",     "রিকগনিশন",         "রেকগনিশন",       "রিকগনাইসার",       "রেকগনাইসার",
    "শনাক্তকারী",    "একই বাক্য",         "বক্তা সম্ভবত",     "স্পিকার সম্ভবত",     "ডিক্টেশন",
    "সংশোধিত বাক্য", "বাক্যটি লিখ",       "অনুবাদ করবেন না",
};

// Labels a model puts before its answer, tried in this order.
inline constexpr std::array<std::string_view, 9> labels = {
    "a:", "b:", "answer:", "output:", "corrected:", "sentence:", "উত্তর:", "সংশোধিত:", "বাক্য:",
};

// The least share of an answer's tokens that must occur in the inputs.
inline constexpr double minimumOverlap = 0.5;

// The reply line's sentences that survive the markers and the prompt's four-word runs, label
// stripped and joined with single spaces; the empty text when none survives or the result
// overlaps the inputs by less than minimumOverlap.
std::string clean(std::string_view line, const std::vector<std::string>& inputs,
                  const std::vector<std::string>& prompt);

// The share (0 to 1) of the lowercased text's tokens that equal, or are close to, a token of
// the lowercased inputs; 0 for a text without tokens.
double overlap(std::string_view text, const std::vector<std::string>& inputs);

// The text cut at whitespace (line breaks included) and at । , . ? ! ; : " ' “ ” ‘ ’ ( ) [ ];
// empty pieces left out, case kept. The hyphen does not cut.
std::vector<std::string> tokens(std::string_view text);

// Sentences end at a line break (not kept) and after ।, ? or !; a full stop, or a run of them,
// ends one after its last stop, so an ellipsis stays whole. Each is trimmed of blanks and tabs;
// empty ones are left out.
std::vector<std::string> sentences(std::string_view text);

// The sentence trimmed, with leading labels removed (any number, in any order:
// "Answer: Corrected: text" gives "text"), trimmed again after each.
std::string stripLabel(std::string_view sentence);

// Whether two tokens are near spellings: both of at least three scalars, lengths differing by at
// most 2L/5 (whole-number division, L the longer length), and an edit distance over scalars of
// at most 0.4 L.
bool close(std::string_view a, std::string_view b);

}  // namespace nelva::PromptLeakGuard
