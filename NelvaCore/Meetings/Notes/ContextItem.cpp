#include "NelvaCore/Meetings/Notes/ContextItem.hpp"

namespace nelva {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAlnum(char c) { return isLetter(c) || (c >= '0' && c <= '9'); }
bool isLocal(char c) {
  return isAlnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool isDomain(char c) { return isAlnum(c) || c == '.' || c == '-'; }

char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Every match has exactly one "@" (no class of the pattern holds one), so the matches are found
// from the at-signs: the local part is the run of local characters before one (from the search
// position on: every start in that run reaches the same "@", so the leftmost wins), and the
// domain is what the greedy pattern keeps of the run of domain characters after it: up to the
// last "." that is followed by two letters, then every letter after that ".". Each byte is looked
// at a bounded number of times.
std::vector<std::string> ContextItem::emails(std::string_view text) {
  std::vector<std::string> found;
  std::size_t search = 0;
  std::size_t at = text.find('@');
  while (at != std::string_view::npos) {
    std::size_t start = at;
    while (start > search && isLocal(text[start - 1])) --start;
    std::size_t domainEnd = at + 1;
    while (domainEnd < text.size() && isDomain(text[domainEnd])) ++domainEnd;
    std::size_t end = std::string_view::npos;
    if (start < at) {
      for (std::size_t dot = domainEnd; dot-- > at + 2;) {
        if (text[dot] == '.' && dot + 2 < domainEnd && isLetter(text[dot + 1]) &&
            isLetter(text[dot + 2])) {
          end = dot + 1;
          while (end < domainEnd && isLetter(text[end])) ++end;
          break;
        }
      }
    }
    if (end != std::string_view::npos) {
      std::string address(text.substr(start, end - start));
      for (char& c : address) c = lowered(c);
      found.push_back(std::move(address));
      search = end;
      at = text.find('@', end);
    } else {
      at = text.find('@', at + 1);
    }
  }
  return found;
}

void to_json(Json& json, const ContextItem& item) {
  Json out = Json::object();
  JsonFields::set<ConnectorID>(out, "source", item.source);
  JsonFields::set<std::string>(out, "id", item.id);
  JsonFields::set<std::string>(out, "title", item.title);
  JsonFields::set<std::string>(out, "text", item.text);
  JsonFields::setOptional(out, "author", item.author);
  JsonFields::set<std::vector<std::string>>(out, "people", item.people);
  JsonFields::setOptional(out, "url", item.url);
  JsonFields::setOptional<JsonForms::ISODate>(out, "date", item.date);
  JsonFields::set<bool>(out, "linked", item.linked);
  json = std::move(out);
}

void from_json(const Json& json, ContextItem& item) {
  item = ContextItem{
      .source = JsonFields::required<ConnectorID>(json, "source"),
      .id = JsonFields::required<std::string>(json, "id"),
      .title = JsonFields::required<std::string>(json, "title"),
      .text = JsonFields::required<std::string>(json, "text"),
      .author = JsonFields::optional<std::string>(json, "author"),
      .people = JsonFields::required<std::vector<std::string>>(json, "people"),
      .url = JsonFields::optional<std::string>(json, "url"),
      .date = JsonFields::optional<JsonForms::ISODate>(json, "date"),
      .linked = JsonFields::required<bool>(json, "linked"),
  };
}

}  // namespace nelva
