#include "NelvaCore/Foundation/SpeechTypes.hpp"

#include <utility>

namespace nelva {

std::string Segment::text() const {
  std::string result;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) result += ' ';
    result += words[i].text;
  }
  return result;
}

TranscriptEvent TranscriptEvent::makeVolatile(Segment segment) {
  return TranscriptEvent{.kind = Kind::volatile_, .segment = std::move(segment)};
}

TranscriptEvent TranscriptEvent::makeFinal(Segment segment) {
  return TranscriptEvent{.kind = Kind::final, .segment = std::move(segment)};
}

}  // namespace nelva

namespace {
void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
}  // namespace

std::size_t std::hash<nelva::Word>::operator()(const nelva::Word& word) const noexcept {
  std::size_t seed = std::hash<std::string>{}(word.text);
  combine(seed, std::hash<double>{}(word.start));
  combine(seed, std::hash<double>{}(word.end));
  combine(seed, word.confidence ? std::hash<float>{}(*word.confidence) + 1 : 0);
  return seed;
}
