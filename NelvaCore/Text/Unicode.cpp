#include "NelvaCore/Text/Unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <stdexcept>

namespace nelva::Unicode {

namespace {

bool isASCIIByte(char c) { return static_cast<unsigned char>(c) < 0x80; }

[[noreturn]] void icuFailure(const char* what, UErrorCode status) {
  throw std::runtime_error(std::string("ICU ") + what + " failed: " + u_errorName(status));
}

// ---- ICU preparation
// ICU builds several of its tables on first use behind once-flags of its own. ICU is not built
// with ThreadSanitizer, so two threads that meet such a first use look to the sanitizer like a
// data race. Every ICU facility of this file is therefore used once here, under a C++ static
// guard whose ordering the sanitizer sees; afterwards each call pays one check of an initialised
// static.

const icu::Normalizer2& prepareICU() {
  static const icu::Normalizer2* normalizer = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !nfc) icuFailure("NFC normalizer", status);

    const std::string_view sample = "\u0995\u09CD\u09B7\u09AE\u09BE e\u0301 \u09AF\u09BC \u00C9";
    const icu::StringPiece piece(sample.data(), static_cast<int32_t>(sample.size()));
    std::unique_ptr<icu::BreakIterator> breaker(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaker) icuFailure("character break iterator", status);
    UText text = UTEXT_INITIALIZER;
    utext_openUTF8(&text, sample.data(), static_cast<int64_t>(sample.size()), &status);
    breaker->setText(&text, status);
    while (U_SUCCESS(status) && breaker->next() != icu::BreakIterator::DONE) {
    }
    utext_close(&text);

    (void)u_getIntPropertyValue(0x0995, UCHAR_INDIC_SYLLABIC_CATEGORY);
    (void)u_getIntPropertyValue(0x0995, UCHAR_GRAPHEME_CLUSTER_BREAK);
    (void)uscript_getScript(0x0995, &status);
    (void)u_getCombiningClass(0x09BC);

    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    (void)nfc->isNormalizedUTF8(piece, status);
    nfc->normalizeUTF8(0, piece, sink, nullptr, status);
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
    icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
    icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, piece, sink, nullptr, status);
    if (U_FAILURE(status)) icuFailure("preparation", status);
    return nfc;
  }();
  return *normalizer;
}

// ---- Indic conjuncts
// Unicode 15.1 stopped breaking between a consonant + virama and the next consonant in six
// Indic scripts (Bengali among them), so that a conjunct such as "ক্ষ" is one character. The ICU of
// Debian 12 implements Unicode 15.0; these helpers add that one rule on top of its boundaries.

bool isConjunctScript(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  switch (uscript_getScript(static_cast<UChar32>(c), &status)) {
    case USCRIPT_BENGALI:
    case USCRIPT_DEVANAGARI:
    case USCRIPT_GUJARATI:
    case USCRIPT_MALAYALAM:
    case USCRIPT_ORIYA:
    case USCRIPT_TELUGU: return true;
    default: return false;
  }
}

bool isConjunctConsonant(char32_t c) {
  if (c < 0x0900 || c > 0x0D7F) return false;
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_INDIC_SYLLABIC_CATEGORY) ==
             U_INSC_CONSONANT &&
         isConjunctScript(c);
}

bool isConjunctLinker(char32_t c) {
  if (c < 0x0900 || c > 0x0D7F) return false;
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_INDIC_SYLLABIC_CATEGORY) ==
             U_INSC_VIRAMA &&
         isConjunctScript(c);
}

// Marks that may stand inside a conjunct (a nukta between consonant and virama, a joiner).
bool isConjunctExtend(char32_t c) {
  if (c == 0x200D) return true;
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK) ==
             U_GCB_EXTEND &&
         u_getCombiningClass(static_cast<UChar32>(c)) != 0 && !isConjunctLinker(c);
}

// True when text[start, end) ends with a consonant, then marks and joiners, at least one of them
// a virama: the left side of a conjunct that goes on with the next consonant.
bool endsWithConjunctLink(std::string_view text, std::size_t start, std::size_t end) {
  bool sawLinker = false;
  while (end > start) {
    Scalar s = decodeScalarBefore(text, end);
    end = s.offset;
    if (isConjunctLinker(s.value)) {
      sawLinker = true;
    } else if (!isConjunctExtend(s.value)) {
      return sawLinker && isConjunctConsonant(s.value);
    }
  }
  return false;
}

// ---- Grapheme boundaries

std::unique_ptr<icu::BreakIterator> makeCharacterBreaker() {
  prepareICU();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> made(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !made) icuFailure("character break iterator", status);
  return made;
}

// The character iterators of this thread. ICU break iterators are not safe to share between
// threads, and making one per walk would cost more than the segmentation itself; but one iterator
// per thread is not enough either: a visitor may start a walk of its own, and the outer walk must
// find its iterator where it left it. So each walk holds an iterator for itself while it runs and
// gives it back when it ends: the first walk on a thread takes the thread's own iterator, walks
// nested in it take spares, which stay for the next time.
struct ThreadBreakers {
  std::unique_ptr<icu::BreakIterator> own;
  bool ownTaken = false;
  std::vector<std::unique_ptr<icu::BreakIterator>> spares;

  static ThreadBreakers& current() {
    thread_local ThreadBreakers breakers;
    return breakers;
  }
};

class CharacterBreakerLease {
 public:
  CharacterBreakerLease() = default;
  CharacterBreakerLease(const CharacterBreakerLease&) = delete;
  CharacterBreakerLease& operator=(const CharacterBreakerLease&) = delete;
  ~CharacterBreakerLease() {
    if (spare_) {
      keepSpare(*breakers_, std::move(spare_));
    } else if (breakers_) {
      breakers_->ownTaken = false;
    }
  }

  icu::BreakIterator& get() {
    if (breakers_) return spare_ ? *spare_ : *breakers_->own;
    ThreadBreakers& breakers = ThreadBreakers::current();
    // breakers_ is set only once an iterator is held, so a failed making gives nothing back.
    if (!breakers.ownTaken) {
      if (!breakers.own) breakers.own = makeCharacterBreaker();
      breakers.ownTaken = true;
      breakers_ = &breakers;
      return *breakers.own;
    }
    if (breakers.spares.empty()) {
      spare_ = makeCharacterBreaker();
    } else {
      spare_ = std::move(breakers.spares.back());
      breakers.spares.pop_back();
    }
    breakers_ = &breakers;
    return *spare_;
  }

 private:
  static constexpr std::size_t maxSpares = 8;

  // Out of line: only nested walks come here, and the common path stays small.
  [[gnu::noinline]] static void keepSpare(ThreadBreakers& breakers,
                                          std::unique_ptr<icu::BreakIterator> spare) noexcept {
    if (breakers.spares.size() >= maxSpares) return;  // only a deep nesting gets here
    try {
      breakers.spares.push_back(std::move(spare));
    } catch (const std::bad_alloc&) {
      // Keeping a spare is only a saving; without room for it, it goes.
    }
  }

  ThreadBreakers* breakers_ = nullptr;         // set once this walk holds an iterator
  std::unique_ptr<icu::BreakIterator> spare_;  // a spare while nested, else the thread's own
};

// Walks the character boundaries of one text. ASCII runs are segmented without ICU (only CR LF
// joins there); ICU is attached to the text the first time a non-ASCII character comes up.
class GraphemeCursor {
 public:
  explicit GraphemeCursor(std::string_view text) : text_(text) {}
  GraphemeCursor(const GraphemeCursor&) = delete;
  GraphemeCursor& operator=(const GraphemeCursor&) = delete;
  ~GraphemeCursor() {
    if (attached_) utext_close(&utext_);
  }

  // The boundary after the character that starts at `offset` (a boundary below text.size()).
  std::size_t next(std::size_t offset) {
    const std::size_t size = text_.size();
    char c = text_[offset];
    if (isASCIIByte(c)) {
      if (c == '\r') {
        return offset + 1 < size && text_[offset + 1] == '\n' ? offset + 2 : offset + 1;
      }
      // Controls never join with what follows; other ASCII joins only with a following mark,
      // which is never ASCII.
      if (offset + 1 == size || isASCIIByte(text_[offset + 1]) || c < 0x20 || c == 0x7F) {
        return offset + 1;
      }
    }
    std::size_t boundary = icuFollowing(offset);
    while (boundary < size && endsWithConjunctLink(text_, offset, boundary) &&
           isConjunctConsonant(decodeScalar(text_, boundary).value)) {
      boundary = icuFollowing(boundary);
    }
    return boundary;
  }

 private:
  std::size_t icuFollowing(std::size_t offset) {
    prepareICU();
    if (text_.size() > static_cast<std::size_t>(INT32_MAX)) {
      // ICU's break iterators index with 32 bits; beyond that, fall back to single scalars.
      return offset + decodeScalar(text_, offset).size;
    }
    icu::BreakIterator& breaker = breaker_.get();
    if (!attached_) {
      UErrorCode status = U_ZERO_ERROR;
      utext_openUTF8(&utext_, text_.data(), static_cast<int64_t>(text_.size()), &status);
      if (U_FAILURE(status)) icuFailure("utext_openUTF8", status);
      breaker.setText(&utext_, status);
      if (U_FAILURE(status)) icuFailure("BreakIterator::setText", status);
      attached_ = true;
      icuPosition_ = 0;
    }
    // Walking on from the iterator's own position is much cheaper than seeking to an offset;
    // seeking is needed only after an ASCII stretch was walked without ICU.
    int32_t boundary =
        offset == icuPosition_ ? breaker.next() : breaker.following(static_cast<int32_t>(offset));
    if (boundary == icu::BreakIterator::DONE || static_cast<std::size_t>(boundary) <= offset) {
      icuPosition_ = text_.size();
      return text_.size();
    }
    icuPosition_ = static_cast<std::size_t>(boundary);
    return icuPosition_;
  }

  std::string_view text_;
  // The iterator of this walk alone, taken when the first character needs ICU.
  CharacterBreakerLease breaker_;
  UText utext_ = UTEXT_INITIALIZER;
  bool attached_ = false;
  std::size_t icuPosition_ = SIZE_MAX;  // the boundary the ICU iterator stands on
};

template <class Visit>  // Visit(std::string_view character) -> bool (false stops)
void visitGraphemes(std::string_view text, Visit&& visit) {
  GraphemeCursor cursor(text);
  std::size_t offset = 0;
  while (offset < text.size()) {
    std::size_t end = cursor.next(offset);
    if (!visit(text.substr(offset, end - offset))) return;
    offset = end;
  }
}

// ---- Case and normalisation

const icu::Normalizer2& nfcNormalizer() { return prepareICU(); }

// ICU rejects inputs longer than int32 can count; such texts are left as they are.
bool tooLongForICU(std::string_view text) {
  return text.size() > static_cast<std::size_t>(INT32_MAX);
}

// True when no scalar but ASCII letters can change under a case mapping: ASCII, the Bengali
// block (U+0980 to U+09FF), the dandas and the joiners, which covers nearly all of this library's
// text. Checked on the bytes, as this runs for every word.
bool onlyASCIICaseMappings(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    if (end - p < 3 || (p[2] & 0xC0) != 0x80) return false;
    const bool bengali = p[0] == 0xE0 && (p[1] == 0xA6 || p[1] == 0xA7);
    const bool danda = p[0] == 0xE0 && p[1] == 0xA5 && (p[2] == 0xA4 || p[2] == 0xA5);
    const bool joiner = p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0x8C || p[2] == 0x8D);
    if (!bengali && !danda && !joiner) return false;
    p += 3;
  }
  return true;
}

bool isSpaceOrTab(char32_t c) { return c == U'\t' || generalCategory(c) == GeneralCategory::Zs; }

template <class Predicate>
bool everyScalar(std::string_view text, Predicate&& predicate) {
  for (Scalar s : Scalars(text)) {
    if (!predicate(s.value)) return false;
  }
  return true;
}

template <class Predicate>  // Predicate(char32_t) -> bool: the characters to remove
std::string_view trimCharacters(std::string_view text, Predicate&& predicate) {
  auto characters = graphemes(text);
  std::size_t first = 0;
  while (first < characters.size() && everyScalar(characters[first], predicate)) ++first;
  std::size_t last = characters.size();
  while (last > first && everyScalar(characters[last - 1], predicate)) --last;
  if (first == last) return text.substr(0, 0);
  std::size_t begin = static_cast<std::size_t>(characters[first].data() - text.data());
  std::size_t end = static_cast<std::size_t>(characters[last - 1].data() - text.data()) +
                    characters[last - 1].size();
  return text.substr(begin, end - begin);
}

}  // namespace

// ---- Scalars

Scalar decodeScalar(std::string_view text, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // U8_NEXT works with 32-bit indexes; a window of four bytes is all one scalar needs.
  std::size_t window = std::min<std::size_t>(text.size() - offset, 4);
  int32_t i = 0;
  UChar32 c;
  U8_NEXT_OR_FFFD(bytes + offset, i, static_cast<int32_t>(window), c);
  return Scalar{static_cast<char32_t>(c), offset, static_cast<std::size_t>(i)};
}

Scalar decodeScalarBefore(std::string_view text, std::size_t end) {
  if (static_cast<unsigned char>(text[end - 1]) < 0x80) {
    return Scalar{static_cast<char32_t>(text[end - 1]), end - 1, 1};
  }
  const std::size_t start = end >= 4 ? end - 4 : 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + start);
  int32_t i = static_cast<int32_t>(end - start);
  UChar32 c;
  U8_PREV_OR_FFFD(bytes, 0, i, c);
  return Scalar{static_cast<char32_t>(c), start + static_cast<std::size_t>(i),
                end - start - static_cast<std::size_t>(i)};
}

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> result;
  result.reserve(text.size());
  for (Scalar s : Scalars(text)) result.push_back(s.value);
  return result;
}

std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  for ([[maybe_unused]] Scalar s : Scalars(text)) ++count;
  return count;
}

std::optional<char32_t> firstScalar(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return Scalars(text).begin()->value;
}

void appendScalar(std::string& text, char32_t scalar) {
  if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = 0xFFFD;
  if (scalar < 0x80) {
    text.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    text.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    text.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

std::string fromScalars(std::span<const char32_t> scalars) {
  std::string text;
  text.reserve(scalars.size());
  for (char32_t c : scalars) appendScalar(text, c);
  return text;
}

bool isASCII(std::string_view text) { return std::all_of(text.begin(), text.end(), isASCIIByte); }

// ---- Characters

std::vector<std::string_view> graphemes(std::string_view text) {
  std::vector<std::string_view> result;
  result.reserve(std::min<std::size_t>(text.size(), 64));
  visitGraphemes(text, [&](std::string_view character) {
    result.push_back(character);
    return true;
  });
  return result;
}

std::size_t graphemeCount(std::string_view text) {
  std::size_t count = 0;
  visitGraphemes(text, [&](std::string_view) {
    ++count;
    return true;
  });
  return count;
}

std::string_view firstGrapheme(std::string_view text) {
  std::string_view first = text.substr(0, 0);
  visitGraphemes(text, [&](std::string_view character) {
    first = character;
    return false;
  });
  return first;
}

void forEachGrapheme(std::string_view text, const std::function<bool(std::string_view)>& visit) {
  visitGraphemes(text, visit);
}

std::string_view lastGrapheme(std::string_view text) {
  std::string_view last = text.substr(0, 0);
  visitGraphemes(text, [&](std::string_view character) {
    last = character;
    return true;
  });
  return last;
}

// ---- Scalar properties

GeneralCategory generalCategory(char32_t scalar) {
  return static_cast<GeneralCategory>(u_charType(static_cast<UChar32>(scalar)));
}

bool isWhiteSpace(char32_t scalar) { return u_isUWhiteSpace(static_cast<UChar32>(scalar)); }

bool isPunctuation(char32_t scalar) {
  return (U_MASK(u_charType(static_cast<UChar32>(scalar))) & U_GC_P_MASK) != 0;
}

bool isUppercase(char32_t scalar) { return u_isUUppercase(static_cast<UChar32>(scalar)); }
bool isLowercase(char32_t scalar) { return u_isULowercase(static_cast<UChar32>(scalar)); }
bool isAlphabetic(char32_t scalar) {
  return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC);
}
bool isCased(char32_t scalar) {
  return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_CASED);
}
bool hasNumericType(char32_t scalar) {
  return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

ScalarSet::ScalarSet(std::initializer_list<GeneralCategory> categories,
                     std::initializer_list<char32_t> scalars)
    : scalars_(scalars) {
  for (GeneralCategory category : categories) {
    categories_ |= std::uint32_t{1} << static_cast<unsigned>(category);
  }
  std::sort(scalars_.begin(), scalars_.end());
}

bool ScalarSet::contains(char32_t scalar) const {
  if (categories_ & (std::uint32_t{1} << static_cast<unsigned>(generalCategory(scalar)))) {
    return true;
  }
  return std::binary_search(scalars_.begin(), scalars_.end(), scalar);
}

bool ScalarSet::containsEvery(std::string_view text) const {
  return everyScalar(text, [this](char32_t c) { return contains(c); });
}

bool ScalarSet::containsAny(std::string_view text) const {
  return !everyScalar(text, [this](char32_t c) { return !contains(c); });
}

std::string_view ScalarSet::trimmed(std::string_view text) const {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Scalar s = decodeScalar(text, begin);
    if (!contains(s.value)) break;
    begin += s.size;
  }
  std::size_t end = text.size();
  while (end > begin) {
    Scalar s = decodeScalarBefore(text, end);
    if (!contains(s.value)) break;
    end = s.offset;
  }
  return text.substr(begin, end - begin);
}

// ---- Case

std::string lowercased(std::string_view text) {
  if (onlyASCIICaseMappings(text) || tooLongForICU(text)) {
    std::string result(text);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
  }
  prepareICU();
  std::string result;
  icu::StringByteSink<std::string> sink(&result, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  // "" names the root locale: the default mappings, whatever the user's locale.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) icuFailure("lowercase mapping", status);
  return result;
}

std::string caseFolded(std::string_view text) {
  // For ASCII and the Bengali block folding is ASCII lowercasing.
  if (onlyASCIICaseMappings(text) || tooLongForICU(text)) return lowercased(text);
  prepareICU();
  std::string result;
  icu::StringByteSink<std::string> sink(&result, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT,
                         icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                         nullptr, status);
  if (U_FAILURE(status)) icuFailure("case folding", status);
  return result;
}

std::string uppercased(std::string_view text) {
  if (onlyASCIICaseMappings(text) || tooLongForICU(text)) {
    std::string result(text);
    for (char& c : result) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
  }
  prepareICU();
  std::string result;
  icu::StringByteSink<std::string> sink(&result, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) icuFailure("uppercase mapping", status);
  return result;
}

// ---- Canonical equivalence

bool isNFC(std::string_view text) {
  if (isASCII(text) || tooLongForICU(text)) return true;
  UErrorCode status = U_ZERO_ERROR;
  bool normalized = nfcNormalizer().isNormalizedUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
  if (U_FAILURE(status)) icuFailure("NFC check", status);
  return normalized;
}

std::string nfc(std::string_view text) {
  if (isNFC(text)) return std::string(text);
  std::string result;
  icu::StringByteSink<std::string> sink(&result, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  nfcNormalizer().normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                                sink, nullptr, status);
  if (U_FAILURE(status)) icuFailure("NFC normalisation", status);
  return result;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const bool aNormal = isNFC(a);
  const bool bNormal = isNFC(b);
  if (aNormal && bNormal) return false;
  return (aNormal ? std::string(a) : nfc(a)) == (bNormal ? std::string(b) : nfc(b));
}

std::string canonicalKey(std::string_view text) { return nfc(text); }

bool canonicallyContains(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  return nfc(text).find(nfc(part)) != std::string::npos;
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  return canonicallyContains(lowercased(text), lowercased(part));
}

bool containsFoldingCase(std::string_view text, std::string_view part) {
  return canonicallyContains(caseFolded(text), caseFolded(part));
}

CanonicalTextSet::CanonicalTextSet(std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) insert(text);
}

bool CanonicalTextSet::insert(std::string_view text) {
  return keys_.insert(canonicalKey(text)).second;
}

bool CanonicalTextSet::contains(std::string_view text) const {
  if (isNFC(text)) return keys_.find(text) != keys_.end();
  return keys_.find(canonicalKey(text)) != keys_.end();
}

// ---- Trimming and splitting

std::string_view trimSpacesAndTabs(std::string_view text) {
  return trimCharacters(text, isSpaceOrTab);
}

std::string_view trimWhitespace(std::string_view text) {
  return trimCharacters(text, isWhiteSpace);
}

std::vector<std::string_view> splitAtWhitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pieceStart = 0;
  std::size_t offset = 0;
  visitGraphemes(text, [&](std::string_view character) {
    bool blank = everyScalar(character, isWhiteSpace);
    if (blank) {
      if (offset > pieceStart) pieces.push_back(text.substr(pieceStart, offset - pieceStart));
      pieceStart = offset + character.size();
    }
    offset += character.size();
    return true;
  });
  if (text.size() > pieceStart) pieces.push_back(text.substr(pieceStart));
  return pieces;
}

}  // namespace nelva::Unicode
