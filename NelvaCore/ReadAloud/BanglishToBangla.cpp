/*
 * Rewrites text one line at a time through a text model and joins the results with line feeds.
 * convert sends the lines that look Banglish and copies the others, then hands each answer to
 * accept, which cleans it and judges it by script and length. When a line gets no usable answer,
 * its original goes into the result and the loop moves on, so one bad answer costs one line.
 */
#include "NelvaCore/ReadAloud/BanglishToBangla.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/ReadAloud/ReadAloudLines.hpp"
#include "NelvaCore/ReadAloud/ReadAloudText.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

const std::string BanglishToBangla::instructions =
    "You rewrite Banglish into Bangla script so a Bangla voice can read it aloud.\n"
    "Banglish is Bangla written with English letters, for example \"ami kal office e jabo\".\n"
    "Rules:\n"
    "- Write every Bangla word in Bangla script (ami -> আমি, kal -> কাল, jabo -> যাবো).\n"
    "- Keep real English words in English letters: meeting, budget, deadline, office, Zoom, "
    "client, app names, people's English names.\n"
    "- Keep numbers, times and punctuation.\n"
    "- Do not translate, shorten, answer, explain or add anything. Keep the same lines.\n"
    "- Output only the rewritten text.";

BanglishToBangla::BanglishToBangla(std::shared_ptr<TextModel> model) : model_(std::move(model)) {}

std::string BanglishToBangla::convert(std::string_view text, double secondsPerLine) const {
  std::string result;
  bool first = true;
  for (std::string_view line : ReadAloudLines::splitAtEveryBreak(text)) {
    if (!first) result += '\n';
    first = false;
    if (!model_ || !ReadAloudText::looksBanglish(line)) {
      result += line;
      continue;
    }
    const int characters = static_cast<int>(Unicode::graphemeCount(line));
    // The token limit grows with the line: 100 characters give 3 * 100 = 300. Up to 53 characters
    // (3 * 53 = 159) the floor of 160 applies.
    const TextPrompt prompt{.prefix = instructions,
                            .body = std::string(line),
                            .maxTokens = std::max(160, 3 * characters)};
    std::optional<std::string> answer;
    try {
      answer = model_->complete(prompt, deadlineAfter(secondsPerLine));
    } catch (const std::exception& error) {
      // A late or failed answer leaves the line for the voice as it is.
      Diagnostics::report("BanglishToBangla", "text model gave no answer for a line", error.what());
    }
    std::optional<std::string> accepted = accept(answer, line);
    // A model failure was already reported in the catch above, so this covers just answers that
    // arrived and were refused.
    if (answer && !accepted) {
      Diagnostics::report("BanglishToBangla", "answer refused as implausible", *answer);
    }
    result += accepted ? *accepted : std::string(line);
  }
  return result;
}

std::optional<std::string> BanglishToBangla::accept(const std::optional<std::string>& answer,
                                                    std::string_view line) {
  if (!answer) return std::nullopt;
  std::string_view text = Unicode::trimWhitespace(*answer);
  if (text.empty()) return std::nullopt;
  // A lone quote mark is not a pair, hence both length checks. Whole graphemes are removed, so a
  // combining mark attached to the opening quote goes with it.
  if (text.size() > 1 && text.front() == '"' && text.back() == '"' &&
      Unicode::graphemeCount(text) > 1) {
    text.remove_prefix(Unicode::firstGrapheme(text).size());
    text.remove_suffix(Unicode::lastGrapheme(text).size());
  }
  const std::string_view firstLine = ReadAloudLines::splitAtEveryBreak(text).front();
  if (!ReadAloudText::hasBangla(firstLine)) return std::nullopt;
  // Graphemes are compared because a Bangla letter takes three bytes in UTF-8 and a Latin one
  // takes one. For a 20-character line, answers of 8 (8 / 20 = 0.4) to 50 (50 / 20 = 2.5)
  // characters pass. The floor of 1 prevents a division by zero.
  const double ratio = static_cast<double>(Unicode::graphemeCount(firstLine)) /
                       static_cast<double>(std::max<std::size_t>(1, Unicode::graphemeCount(line)));
  if (ratio < 0.4 || ratio > 2.5) return std::nullopt;
  return std::string(firstLine);
}

}  // namespace nelva
