#include "NelvaCore/Dictation/LiveTranscript.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "NelvaCore/Text/TextTokens.hpp"

namespace nelva {

std::string LiveTranscript::text() const {
  std::vector<std::string_view> texts;
  texts.reserve(words_.size());
  for (const LiveWord& word : words_) texts.push_back(word.text);
  return TextTokens::joinWithSpaces(texts);
}

bool LiveTranscript::isAllDry() const {
  return std::all_of(words_.begin(), words_.end(),
                     [](const LiveWord& word) { return word.ink == Ink::dry; });
}

std::vector<LiveWord> LiveTranscript::wordsOf(std::string_view segment) const {
  std::vector<LiveWord> result;
  for (const LiveWord& word : words_) {
    if (word.segment == segment) result.push_back(word);
  }
  return result;
}

bool LiveTranscript::hasDryWord(std::string_view segment) const {
  return std::any_of(words_.begin(), words_.end(), [&](const LiveWord& word) {
    return word.segment == segment && word.ink == Ink::dry;
  });
}

std::vector<WordDiffOp> LiveTranscript::replace(std::string_view segment,
                                                std::span<const std::string> texts, Ink ink) {
  std::vector<std::size_t> own;
  for (std::size_t i = 0; i < words_.size(); ++i) {
    if (words_[i].segment == segment) own.push_back(i);
  }
  auto fresh = [&](const std::string& text) {
    return LiveWord{.id = nextID_++, .text = text, .ink = ink, .segment = std::string(segment)};
  };

  if (own.empty()) {
    std::vector<WordDiffOp> ops;
    ops.reserve(texts.size());
    for (std::size_t d = 0; d < texts.size(); ++d) {
      ops.push_back(WordDiffOp::inserted(d));
      words_.push_back(fresh(texts[d]));
    }
    return ops;
  }

  std::vector<std::string> wet;
  wet.reserve(own.size());
  for (std::size_t i : own) wet.push_back(words_[i].text);
  std::vector<WordDiffOp> ops = WordDiff::align(wet, texts);

  std::vector<LiveWord> replacement;
  replacement.reserve(texts.size());
  for (const WordDiffOp& op : ops) {
    switch (op.kind) {
      case WordDiffOp::Kind::same:
      case WordDiffOp::Kind::restyled:
      case WordDiffOp::Kind::changed:
        replacement.push_back(LiveWord{.id = words_[own[*op.wet]].id,
                                       .text = texts[*op.dry],
                                       .ink = ink,
                                       .segment = std::string(segment)});
        break;
      case WordDiffOp::Kind::inserted: replacement.push_back(fresh(texts[*op.dry])); break;
      case WordDiffOp::Kind::deleted: break;
    }
  }

  // Only settleRemaining can leave words of other (settled) segments between this segment's
  // first and last word. They are kept out of the alignment, so a settled sentence is never
  // rewritten, and follow the new words in their order, which makes the segment contiguous again.
  const std::size_t lo = own.front();
  const std::size_t hi = own.back();
  for (std::size_t i = lo; i <= hi; ++i) {
    if (words_[i].segment != segment) replacement.push_back(std::move(words_[i]));
  }
  const auto first = words_.begin() + static_cast<std::ptrdiff_t>(lo);
  words_.erase(first, words_.begin() + static_cast<std::ptrdiff_t>(hi + 1));
  words_.insert(words_.begin() + static_cast<std::ptrdiff_t>(lo),
                std::make_move_iterator(replacement.begin()),
                std::make_move_iterator(replacement.end()));
  return ops;
}

std::vector<WordDiffOp> LiveTranscript::apply(const TranscriptEvent& event) {
  const Segment& segment = event.segment;
  if (hasDryWord(segment.id)) return {};
  std::vector<std::string> texts;
  texts.reserve(segment.words.size());
  for (const Word& word : segment.words) texts.push_back(word.text);
  return replace(segment.id, texts, Ink::wet);
}

std::vector<SettleStep> LiveTranscript::settle(std::string_view segment,
                                               std::string_view finalText) {
  std::vector<LiveWord> before = wordsOf(segment);
  if (std::any_of(before.begin(), before.end(),
                  [](const LiveWord& word) { return word.ink == Ink::dry; })) {
    return {};
  }
  const std::vector<std::string> texts = TextTokens::words(finalText);
  const std::vector<WordDiffOp> ops = replace(segment, texts, Ink::dry);
  return plan(ops, before, wordsOf(segment));
}

std::vector<SettleStep> LiveTranscript::settleRemaining(std::string_view finalText) {
  auto firstWet = std::find_if(words_.begin(), words_.end(),
                               [](const LiveWord& word) { return word.ink == Ink::wet; });
  if (firstWet == words_.end()) return {};
  const std::string segment = firstWet->segment;
  for (auto it = firstWet; it != words_.end(); ++it) {
    if (it->ink == Ink::wet) it->segment = segment;
  }
  return settle(segment, finalText);
}

std::vector<SettleStep> LiveTranscript::plan(std::span<const WordDiffOp> ops,
                                             std::span<const LiveWord> before,
                                             std::span<const LiveWord> after) {
  std::vector<SettleStep> steps;
  steps.reserve(ops.size());
  std::size_t cursor = 0;
  auto next = [&]() -> const LiveWord& {
    if (cursor >= after.size()) throw std::invalid_argument("settle plan: too few new words");
    return after[cursor++];
  };
  auto old = [&](const std::optional<std::size_t>& index) -> const LiveWord& {
    if (!index || *index >= before.size()) {
      throw std::invalid_argument("settle plan: an op names a word that was not there");
    }
    return before[*index];
  };
  for (std::size_t j = 0; j < ops.size(); ++j) {
    const double delay = std::min(static_cast<double>(j) * staggerPerWord, staggerMax);
    const WordDiffOp& op = ops[j];
    switch (op.kind) {
      case WordDiffOp::Kind::same: steps.push_back({next().id, SettleStep::Colour{}, delay}); break;
      case WordDiffOp::Kind::restyled:
        steps.push_back({next().id, SettleStep::Restyle{}, delay});
        break;
      case WordDiffOp::Kind::changed: {
        const std::string& from = old(op.wet).text;
        steps.push_back({next().id, SettleStep::CrossFade{from}, delay});
        break;
      }
      case WordDiffOp::Kind::inserted:
        steps.push_back({next().id, SettleStep::FadeIn{}, delay});
        break;
      case WordDiffOp::Kind::deleted: {
        const LiveWord& gone = old(op.wet);
        steps.push_back({gone.id, SettleStep::FadeOut{gone.text}, delay});
        break;
      }
    }
  }
  return steps;
}

}  // namespace nelva
