#pragma once

// The library's one door to Unicode. Every text rule goes through these functions instead of
// calling ICU itself, so that "character", "equal", "lowercase", "trim" and "split" mean the same
// thing everywhere:
//
//   - A character is a user-perceived character (an extended grapheme cluster). Bengali
//     conjuncts (a consonant, the virama and the next consonant) are one character, as in current
//     Unicode, even where the ICU in use predates that rule.
//   - Two texts are equal when they are canonically equivalent: "য়" written as U+09DF equals
//     U+09AF U+09BC. Compare with canonicallyEqual(), key sets and maps with canonicalKey() (or the
//     CanonicalTextSet / CanonicalTextMap below), but hand the caller's own text back.
//   - Case mappings are Unicode's default (root-locale) full mappings, never the user's locale.
//   - Texts are UTF-8 std::string / std::string_view. Ill-formed bytes read as U+FFFD and are
//     never a failure; functions that copy text copy such bytes through unchanged.
//
// All functions are pure and may be called from any thread at once. Views returned point into
// the text passed in.
//
//   // "ক্ষ", "মা", " ", "o", "k"
//   for (std::string_view character : Unicode::graphemes("ক্ষমা ok")) { ... }
//
//   char32_t first = *Unicode::firstScalar("মিটিং");  // U+09AE
//   if (Unicode::generalCategory(first) == Unicode::GeneralCategory::Lo) { ... }
//
//   std::string key = Unicode::canonicalKey(Unicode::lowercased(word));  // a map key
//   bool same = Unicode::canonicallyEqual("\u09DF", "\u09AF\u09BC");     // true
//
//   std::string_view query = Unicode::trimSpacesAndTabs("\t Gulshan  ");  // "Gulshan"
//   auto tokens = Unicode::splitAtWhitespace("a\tb\n\nc");               // "a", "b", "c"
//
// Regular expressions are in TextPattern.hpp.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace nelva::Unicode {

// ---------------------------------------------------------------------------------------------
// Scalars (code points other than surrogates)

// One decoded scalar and where its bytes are in the source text.
struct Scalar {
  char32_t value = 0;
  std::size_t offset = 0;  // byte offset in the source text
  std::size_t size = 0;    // number of source bytes (1 to 4; an ill-formed sequence reads as
                           // U+FFFD with the size of its maximal ill-formed part)
};

// Decodes the scalar that starts at byte `offset` (which must be below text.size()).
Scalar decodeScalar(std::string_view text, std::size_t offset);
// Decodes the scalar that ends at byte `end` (which must be above 0).
Scalar decodeScalarBefore(std::string_view text, std::size_t end);

// A forward range over the scalars of a text, without copying it:
//   for (Unicode::Scalar s : Unicode::Scalars(text)) { use(s.value, text.substr(s.offset, s.size));
//   }
class Scalars {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Scalar;
    using difference_type = std::ptrdiff_t;
    using pointer = const Scalar*;
    using reference = const Scalar&;

    iterator() = default;
    const Scalar& operator*() const { return current_; }
    const Scalar* operator->() const { return &current_; }
    iterator& operator++() {
      load(current_.offset + current_.size);
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& other) const {
      return current_.offset == other.current_.offset;
    }

   private:
    friend class Scalars;
    iterator(std::string_view text, std::size_t offset) : text_(text) { load(offset); }
    void load(std::size_t offset) {
      if (offset >= text_.size()) {
        current_ = Scalar{0, text_.size(), 0};
      } else if (static_cast<unsigned char>(text_[offset]) < 0x80) {
        current_ = Scalar{static_cast<char32_t>(text_[offset]), offset, 1};
      } else {
        current_ = decodeScalar(text_, offset);
      }
    }
    std::string_view text_;
    Scalar current_;
  };

  explicit Scalars(std::string_view text) : text_(text) {}
  iterator begin() const { return iterator(text_, 0); }
  iterator end() const { return iterator(text_, text_.size()); }

 private:
  std::string_view text_;
};

// The scalar values of a text, in order.
std::vector<char32_t> scalars(std::string_view text);
std::size_t scalarCount(std::string_view text);
// The first scalar; none for the empty text.
std::optional<char32_t> firstScalar(std::string_view text);
// Appends the UTF-8 form of one scalar (a surrogate or a value above U+10FFFF appends U+FFFD).
void appendScalar(std::string& text, char32_t scalar);
std::string fromScalars(std::span<const char32_t> scalars);
// True when every byte is below 0x80 (such text needs no Unicode work at all).
bool isASCII(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Characters (extended grapheme clusters)

// The characters of a text in order; their concatenation is the text.
std::vector<std::string_view> graphemes(std::string_view text);
std::size_t graphemeCount(std::string_view text);
// The first or last character; empty for the empty text.
std::string_view firstGrapheme(std::string_view text);
std::string_view lastGrapheme(std::string_view text);
// Hands each character to `visit` in order, without collecting them; `visit` returns false to
// stop early.
void forEachGrapheme(std::string_view text, const std::function<bool(std::string_view)>& visit);

// ---------------------------------------------------------------------------------------------
// Scalar properties

// Numbered as the Unicode Character Database (and ICU) number them.
enum class GeneralCategory : std::uint8_t {
  Cn = 0,  // unassigned
  Lu = 1,
  Ll = 2,
  Lt = 3,
  Lm = 4,
  Lo = 5,
  Mn = 6,
  Me = 7,
  Mc = 8,
  Nd = 9,
  Nl = 10,
  No = 11,
  Zs = 12,
  Zl = 13,
  Zp = 14,
  Cc = 15,
  Cf = 16,
  Co = 17,
  Cs = 18,
  Pd = 19,
  Ps = 20,
  Pe = 21,
  Pc = 22,
  Po = 23,
  Sm = 24,
  Sc = 25,
  Sk = 26,
  So = 27,
  Pi = 28,
  Pf = 29,
};

GeneralCategory generalCategory(char32_t scalar);
// The White_Space property (line breaks included).
bool isWhiteSpace(char32_t scalar);
// General category P (Pc, Pd, Ps, Pe, Pi, Pf, Po).
bool isPunctuation(char32_t scalar);
// The Uppercase and Lowercase properties.
bool isUppercase(char32_t scalar);
bool isLowercase(char32_t scalar);
// The Alphabetic and Cased properties.
bool isAlphabetic(char32_t scalar);
bool isCased(char32_t scalar);
// True when the scalar has a numeric type: digits, and numerals such as "½", "Ⅻ" or "৴".
bool hasNumericType(char32_t scalar);

// A constant set of scalars: whole general categories plus single scalars. Cheap to test, safe
// to share between threads.
//   static const ScalarSet marks({GeneralCategory::Mn, GeneralCategory::Mc}, {U'\u200D'});
class ScalarSet {
 public:
  ScalarSet(std::initializer_list<GeneralCategory> categories,
            std::initializer_list<char32_t> scalars = {});

  bool contains(char32_t scalar) const;
  // True when every scalar of the text is in the set (also for the empty text).
  bool containsEvery(std::string_view text) const;
  bool containsAny(std::string_view text) const;
  // The text without the leading and trailing scalars that are in the set.
  std::string_view trimmed(std::string_view text) const;

 private:
  std::uint32_t categories_ = 0;
  std::vector<char32_t> scalars_;  // sorted
};

// ---------------------------------------------------------------------------------------------
// Case (Unicode default full mappings, independent of the user's locale: "ß" uppercases to "SS",
// "I" lowercases to "i" also for Turkish users)

std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Unicode's default full case folding, the form in which texts that differ only in letter case
// are equal: "Straße" and "STRASSE" both fold to "strasse".
std::string caseFolded(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Canonical equivalence

// The NFC (canonical composition) form.
std::string nfc(std::string_view text);
bool isNFC(std::string_view text);
// True when the two texts are canonically equivalent.
bool canonicallyEqual(std::string_view a, std::string_view b);
// A text that is equal for canonically equivalent texts and for nothing else (its NFC form);
// the key to store in sets and maps.
std::string canonicalKey(std::string_view text);
// True when the NFC form of `text` holds the NFC form of `part` (scalar by scalar, so "ম" is
// found in "মিটিং"); the empty part is found in every text.
bool canonicallyContains(std::string_view text, std::string_view part);
// The same after lowercasing both sides.
bool containsIgnoringCase(std::string_view text, std::string_view part);
// The same after case folding both sides: Unicode's case-insensitive containment without a
// locale ("STRASSE" is found in "Straße"). Marks stay significant: "e" is not found in "é".
bool containsFoldingCase(std::string_view text, std::string_view part);

// A set of texts that compares canonically; it keeps the texts in canonical form.
class CanonicalTextSet {
 public:
  CanonicalTextSet() = default;
  CanonicalTextSet(std::initializer_list<std::string_view> texts);

  // True when the text was not in the set yet.
  bool insert(std::string_view text);
  bool contains(std::string_view text) const;
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> keys_;
};

// A map from text to T that compares its keys canonically (the first spelling inserted wins).
template <class T>
class CanonicalTextMap {
 public:
  // Inserts when the key is new; returns the stored value and whether it was inserted.
  std::pair<T&, bool> insert(std::string_view key, T value) {
    auto [it, inserted] = values_.try_emplace(canonicalKey(key), std::move(value));
    return {it->second, inserted};
  }
  const T* find(std::string_view key) const {
    auto it = isNFC(key) ? values_.find(key) : values_.find(canonicalKey(key));
    return it == values_.end() ? nullptr : &it->second;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, T, Hash, std::equal_to<>> values_;
};

// ---------------------------------------------------------------------------------------------
// Trimming and splitting. A character counts as a space, tab or whitespace only when all of its
// scalars do, so no character is ever cut in two and no mark is lost with a blank before it.

// Removes characters of category Zs and U+0009 (TAB) from both ends; line breaks stay.
std::string_view trimSpacesAndTabs(std::string_view text);
// Removes White_Space characters (line breaks included) from both ends.
std::string_view trimWhitespace(std::string_view text);
// Cuts at every White_Space character (line breaks included) and drops the empty pieces.
std::vector<std::string_view> splitAtWhitespace(std::string_view text);

}  // namespace nelva::Unicode
