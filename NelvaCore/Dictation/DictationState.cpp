/*
 * Picks the text a finishing dictation can fall back on, and finds which dictation a state belongs
 * to, whatever its alternative.
 */
#include "NelvaCore/Dictation/DictationState.hpp"

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

std::string Finishing::bestAvailable() const {
  // Trimming only tests for content: a draft of spaces gives way to the live words, while " hi "
  // comes back with its spaces.
  if (draft && !Unicode::trimWhitespace(*draft).empty()) return *draft;
  std::string text;
  for (std::size_t i = 0; i < liveWords.size(); ++i) {
    if (i > 0) text += ' ';
    text += liveWords[i].text;
  }
  return text;
}

// One overload per alternative and no catch-all, so a new state in Value won't compile here until
// its session is decided.
std::optional<std::string> DictationState::sessionID() const {
  struct SessionOf {
    std::optional<std::string> operator()(const Idle&) const { return std::nullopt; }
    std::optional<std::string> operator()(const Arming& a) const { return a.session.id; }
    std::optional<std::string> operator()(const Listening& l) const { return l.session.id; }
    std::optional<std::string> operator()(const Finishing& f) const { return f.session.id; }
    std::optional<std::string> operator()(const Inserting& i) const { return i.session.id; }
    std::optional<std::string> operator()(const Inserted& n) const { return n.receipt.session; }
    std::optional<std::string> operator()(const Undone& u) const { return u.session; }
    std::optional<std::string> operator()(const MessageState& m) const { return m.session; }
  };
  return std::visit(SessionOf{}, value);
}

}  // namespace nelva
