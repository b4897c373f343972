// ConnectorAPI::plain. The tag rules are the regular expressions
//   <a [^>]*href="([^"]+)"[^>]*>   replaced by " $1 "
//   <br\s*/?>|</p>|</div>          replaced by a line feed
//   <[^>]+>                        removed
// applied in that order. The first and the last are matched here by hand, with exactly the
// matches a backtracking engine finds, because such an engine tries them anew from every "<"
// and, on a description or mail body crafted with many "<" and no ">", takes time quadratic in
// its length; these scanners look at each byte a bounded number of times. The tag rules only
// test ASCII bytes, and every byte of a multi-byte UTF-8 character is outside ASCII, so working
// on bytes gives what working on characters would.

#include <string>
#include <string_view>

#include "NelvaCore/Connectors/ConnectorAPI.hpp"
#include "NelvaCore/Text/TextPattern.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::ConnectorAPI {

namespace {

constexpr std::size_t none = std::string_view::npos;

// The first position at or after a given one that holds a byte. A result is remembered, so
// asking again from a position before it, or from one after the last miss, costs nothing; when
// the positions asked for only grow, every byte is looked at once over all calls.
class ForwardFind {
 public:
  ForwardFind(std::string_view text, char wanted) : text_(text), wanted_(wanted) {}

  std::size_t from(std::size_t at) {
    if (scanned_ && at >= start_ && (found_ == none || at <= found_)) return found_;
    start_ = at;
    found_ = at >= text_.size() ? none : text_.find(wanted_, at);
    scanned_ = true;
    return found_;
  }

 private:
  std::string_view text_;
  char wanted_;
  bool scanned_ = false;
  std::size_t start_ = 0;
  std::size_t found_ = none;
};

// <a [^>]*href="([^"]+)"[^>]*>  ->  " $1 "
//
// From a start "<a ", [^>]* reaches at most the first ">" after it (g1), and the engine tries
// the "href=\"" that begins last within that reach first. From such an `href="` the target runs
// to the next double quote (it may not be empty) and the tag ends at the first ">" after that
// quote. When no `href="` in reach works, no later start before g1 can work either (its reach
// is a part of this one), so the search goes on after g1.
std::string anchorsAsText(std::string_view text) {
  static constexpr std::string_view opening = "<a ";
  static constexpr std::string_view href = "href=\"";
  ForwardFind reach(text, '>');
  ForwardFind quote(text, '"');
  ForwardFind close(text, '>');
  std::string out;
  std::size_t copied = 0;
  std::size_t search = 0;
  while (true) {
    const std::size_t start = text.find(opening, search);
    if (start == none) break;
    const std::size_t bodyStart = start + opening.size();
    const std::size_t g1 = reach.from(bodyStart);
    if (g1 == none) break;  // no ">" after this start, so none after any later one
    // The candidates, last first, within the reach. An `href="` holds no ">", so it lies wholly
    // before g1.
    const std::string_view within = text.substr(bodyStart, g1 - bodyStart);
    std::size_t candidate = within.rfind(href);
    bool first = true;
    bool matched = false;
    std::size_t target = 0, targetEnd = 0, end = 0;
    while (candidate != none) {
      const std::size_t valueStart = bodyStart + candidate + href.size();
      // Only the last candidate's quote may lie beyond the reach: an earlier one's search stops
      // at the quote of the `href="` after it.
      const std::size_t q = first ? quote.from(valueStart) : text.find('"', valueStart);
      first = false;
      if (q != none && q > valueStart) {
        const std::size_t g2 = q < g1 ? g1 : close.from(q + 1);
        if (g2 != none) {
          matched = true;
          target = valueStart;
          targetEnd = q;
          end = g2;
          break;
        }
      }
      if (candidate == 0) break;
      candidate = within.rfind(href, candidate - 1);
    }
    if (!matched) {
      search = g1 + 1;
      continue;
    }
    out.append(text, copied, start - copied);
    out += ' ';
    out.append(text, target, targetEnd - target);
    out += ' ';
    copied = search = end + 1;
  }
  out.append(text, copied);
  return out;
}

// <[^>]+>  ->  nothing. A tag runs from "<" to the next ">" and holds at least one byte ("<>" is
// none); with no ">" left there is no tag left.
std::string withoutTags(std::string_view text) {
  ForwardFind close(text, '>');
  std::string out;
  std::size_t copied = 0;
  std::size_t search = 0;
  while (true) {
    const std::size_t start = text.find('<', search);
    if (start == none) break;
    const std::size_t end = close.from(start + 1);
    if (end == none) break;
    if (end == start + 1) {
      search = start + 1;
      continue;
    }
    out.append(text, copied, start - copied);
    copied = search = end + 1;
  }
  out.append(text, copied);
  return out;
}

}  // namespace

std::string_view firstCharacters(std::string_view text, std::size_t limit) {
  std::size_t kept = 0;
  std::size_t count = 0;
  Unicode::forEachGrapheme(text, [&](std::string_view character) {
    if (count == limit) return false;
    ++count;
    kept += character.size();
    return true;
  });
  return text.substr(0, kept);
}

std::optional<std::string> plain(const std::optional<std::string>& html, std::size_t limit) {
  if (!html || html->empty()) return std::nullopt;
  static const TextPattern breaks(R"(<br\s*/?>|</p>|</div>)");
  std::string text = anchorsAsText(*html);
  text = breaks.replacingAll(text, "\n");
  text = withoutTags(text);
  text = replacingAll(decodingEntities(text), "&nbsp;", " ");
  const std::string_view trimmed = Unicode::trimWhitespace(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(firstCharacters(trimmed, limit));
}

}  // namespace nelva::ConnectorAPI
