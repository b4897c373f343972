#include "NelvaCore/Platform/Speech/SharedDictionary.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmd_ln.h>
#include <sphinxbase/hash_table.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/OncePerKey.hpp"

namespace {

// The library's dictionary as Debian 12's libpocketsphinx3 (0.8+5prealpha+1-15) lays it out
// (dict.h of that snapshot), the start of its decoder (pocketsphinx_internal.h) and the calls of
// its own it exports for them. SharedDictionary checks the layout on every decoder it attaches.
struct Entry {  // dictword_t
  char* word;
  int16_t* phones;  // s3cipid_t
  int32_t phoneCount;
  int32_t alternative;
  int32_t base;
};

struct Dictionary {  // dict_t
  int referenceCount;
  void* acousticDefinition;  // bin_mdef_t
  Entry* entries;
  hash_table_t* index;
  int32_t entriesAllocated;
  int32_t entryCount;
  int32_t fillerStart;
  int32_t fillerEnd;
  int32_t startWord;
  int32_t finishWord;
  int32_t silenceWord;
  int ignoresCase;
};

struct Decoder {  // the start of ps_decoder_t
  cmd_ln_t* config;
  int referenceCount;
  void* acousticModel;
  Dictionary* dictionary;
  void* phoneMaps;  // dict2pid_t
  logmath_t* logmath;
};

static_assert(sizeof(Entry) == 32 && offsetof(Entry, phoneCount) == 16);
static_assert(offsetof(Dictionary, entries) == 16 && offsetof(Dictionary, entryCount) == 36 &&
              offsetof(Dictionary, silenceWord) == 56 && sizeof(Dictionary) == 64);
static_assert(offsetof(Decoder, dictionary) == 24 && offsetof(Decoder, logmath) == 40);

}  // namespace

extern "C" {
Dictionary* dict_init(cmd_ln_t* config, void* acousticDefinition);
Dictionary* dict_retain(Dictionary* dictionary);
int dict_free(Dictionary* dictionary);
int32 dict_wordid(Dictionary* dictionary, const char* word);
void* dict2pid_build(void* acousticDefinition, Dictionary* dictionary);
int dict2pid_free(void* phoneMaps);
void* bin_mdef_read(cmd_ln_t* config, const char* path);
void* bin_mdef_retain(void* acousticDefinition);
int bin_mdef_free(void* acousticDefinition);
const char* bin_mdef_ciphone_str(void* acousticDefinition, int32 phone);
}

namespace nelva {

struct SharedDictionary::Own {
  Dictionary dictionary;  // what the library holds; first, so that its address is this one's
  const Dictionary* shared = nullptr;
  bool ownsEntries = false;
};

namespace {

constexpr std::size_t seedEntries = 8;

// An entry line's word and its phones, each phone after one space; nothing for a line without a
// pronunciation or a comment.
std::optional<std::pair<std::string, std::string>> entryOf(const std::string& line) {
  if (line.starts_with("##") || line.starts_with(";;")) return std::nullopt;
  std::istringstream tokens(line);
  std::string word;
  std::string phones;
  if (!(tokens >> word)) return std::nullopt;
  for (std::string phone; tokens >> phone;) phones += (phones.empty() ? "" : " ") + phone;
  if (phones.empty()) return std::nullopt;
  return std::pair{word, phones};
}

// The entry's phones as the library names them, through the mirrored layout.
std::string phonesOf(const Dictionary& dictionary, int32 wid) {
  const Entry& entry = dictionary.entries[wid];
  std::string phones;
  for (int32 i = 0; i < entry.phoneCount; ++i) {
    const char* name = bin_mdef_ciphone_str(dictionary.acousticDefinition, entry.phones[i]);
    if (!name) return {};
    phones += (i ? " " : "") + std::string(name);
  }
  return phones;
}

// The phones the library itself finds for the word in the decoder's dictionary; empty when it
// has none.
std::string libraryPhones(ps_decoder_t* decoder, const std::string& word) {
  char* phones = ps_lookup_word(decoder, word.c_str());
  if (!phones) return {};
  std::string found(phones);
  ckd_free(phones);
  return found;
}

bool samePronunciation(const Entry& a, const Entry& b) {
  if (a.phoneCount != b.phoneCount) return false;
  for (int32 i = 0; i < a.phoneCount; ++i) {
    if (a.phones[i] != b.phones[i]) return false;
  }
  return true;
}

// Why the decoder's dictionary, just read from the seed by the library, is not laid out as
// mirrored or does not agree with the shared one, or nothing when it does.
std::optional<std::string> seedFault(ps_decoder_t* decoder, const Dictionary& shared) {
  const auto* start = reinterpret_cast<const Decoder*>(decoder);
  if (start->config != ps_get_config(decoder) || start->logmath != ps_get_logmath(decoder)) {
    return "the decoder's header";
  }
  Dictionary* seed = start->dictionary;
  if (!seed || seed->referenceCount < 1 || seed->entryCount <= 0 ||
      seed->entryCount > seed->entriesAllocated || !seed->entries || !seed->index ||
      !seed->acousticDefinition || seed->fillerStart > seed->fillerEnd ||
      seed->fillerEnd >= seed->entryCount || !start->phoneMaps) {
    return "the seed dictionary's header";
  }
  for (int32 wid = 0; wid < seed->entryCount; ++wid) {
    const Entry& entry = seed->entries[wid];
    if (!entry.word || dict_wordid(seed, entry.word) != wid) return "the seed's word index";
    // Every word of the seed, fillers and sentence marks included, is the shared one's with the
    // same phones: the same acoustic model numbers the phones alike.
    const int32 sharedWid = dict_wordid(const_cast<Dictionary*>(&shared), entry.word);
    if (sharedWid < 0 || !samePronunciation(entry, shared.entries[sharedWid])) {
      return std::string("the shared dictionary's entry for ") + entry.word;
    }
    if ((wid >= seed->fillerStart) != (sharedWid >= shared.fillerStart)) {
      return std::string("the fillers: ") + entry.word;
    }
    // The library's own lookup of a word finds the phones the mirror reads.
    if (entry.base == wid && phonesOf(*seed, wid) != libraryPhones(decoder, entry.word)) {
      return std::string("the seed's phones of ") + entry.word;
    }
  }
  if (seed->fillerEnd - seed->fillerStart != shared.fillerEnd - shared.fillerStart) {
    return "the fillers' count";
  }
  return std::nullopt;
}

void refuse(const std::string& why) {
  Diagnostics::report("SharedDictionary", "dictionary not shared; decoders read their own", why);
}

// A layout the mirror does not know is the library's, the same for every decoder: said once.
void refuseOnce(const std::string& why) {
  static std::once_flag said;
  std::call_once(said, [&] { refuse(why); });
}

}  // namespace

const SharedDictionary* SharedDictionary::of(const std::string& lexiconPath,
                                             const std::string& acousticModel) {
  // Never destroyed: decoders on pool threads may still be reading while the process exits.
  static auto* const dictionaries = new OncePerKey<const SharedDictionary*>;
  // Once per lexicon: a lexicon that cannot be shared stays so.
  return dictionaries->get(lexiconPath + '\n' + acousticModel, [&](const SharedDictionary*& made) {
    made = read(lexiconPath, acousticModel);
  });
}

const SharedDictionary* SharedDictionary::read(const std::string& lexiconPath,
                                               const std::string& acousticModel) {
  const auto refuseLexicon = [&](const std::string& why) -> const SharedDictionary* {
    refuse(lexiconPath + ": " + why);
    return nullptr;
  };
  std::ifstream lexicon(lexiconPath);
  if (!lexicon) return refuseLexicon("it cannot be read");
  std::string seed;
  std::size_t seeded = 0;
  // The last base word's line, read as an entry once the file is through: the seed does not
  // have it. The lines between are only looked at, not parsed.
  std::string probeLine;
  for (std::string line; std::getline(lexicon, line);) {
    if (seeded < seedEntries) {
      if (entryOf(line)) {
        seed += line + '\n';
        ++seeded;
      }
      continue;
    }
    const auto wordEnd = line.find_first_of(" \t");
    if (wordEnd == std::string::npos || wordEnd == 0 || line.starts_with("##") ||
        line.starts_with(";;") || line.find('(') < wordEnd) {
      continue;
    }
    probeLine = std::move(line);
  }
  const auto probe = entryOf(probeLine);
  if (seeded < seedEntries || !probe) return refuseLexicon("too few entries to share");
  const std::filesystem::path model(acousticModel);
  const std::unique_ptr<cmd_ln_t, decltype(&cmd_ln_free_r)> config(
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acousticModel.c_str(), "-dict",
                  lexiconPath.c_str(), nullptr),
      &cmd_ln_free_r);
  if (!config) return refuseLexicon("no configuration");
  // Where a decoder's load finds the fillers and the phones' definitions in the model.
  const std::filesystem::path fillers = model / "noisedict";
  if (std::filesystem::is_regular_file(fillers)) {
    cmd_ln_set_str_extra_r(config.get(), "_fdict", fillers.c_str());
  }
  void* definition = bin_mdef_read(config.get(), (model / "mdef").c_str());
  if (!definition) return refuseLexicon("the model's phone definitions cannot be read");
  Dictionary* dictionary = dict_init(config.get(), definition);
  bin_mdef_free(definition);  // the dictionary keeps its own reference
  if (!dictionary) return refuseLexicon("the lexicon cannot be read");
  const int32 probeWid = dict_wordid(dictionary, probe->first.c_str());
  if (dictionary->entryCount <= 0 || dictionary->entryCount > dictionary->entriesAllocated ||
      probeWid < 0 || phonesOf(*dictionary, probeWid) != probe->second) {
    dict_free(dictionary);
    return refuseLexicon("the library's layout differs: the dictionary's entries");
  }
  auto shared = std::unique_ptr<SharedDictionary>(new SharedDictionary());
  shared->seedFile_ = UniqueFd(::memfd_create("nelva-seed-lexicon", MFD_CLOEXEC));
  if (!shared->seedFile_ || !writeAll(shared->seedFile_.get(), seed.data(), seed.size())) {
    dict_free(dictionary);
    return refuseLexicon("the seed cannot be kept in memory");
  }
  shared->seedPath_ = "/proc/self/fd/" + std::to_string(shared->seedFile_.get());
  shared->dictionary_ = dictionary;
  shared->probeWord_ = probe->first;
  shared->probePhones_ = probe->second;
  shared->wordTexts_.resize(static_cast<std::size_t>(dictionary->entryCount));
  for (int32 wid = 0; wid < dictionary->entryCount; ++wid) {
    shared->wordTexts_[static_cast<std::size_t>(wid)] = dictionary->entries[wid].word;
  }
  return shared.release();
}

SharedDictionary::Own* SharedDictionary::attach(ps_decoder_s* decoder) const {
  const auto& shared = *static_cast<const Dictionary*>(dictionary_);
  if (auto fault = seedFault(decoder, shared)) {
    refuseOnce("the library's layout differs: " + *fault);
    return nullptr;
  }
  auto* start = reinterpret_cast<Decoder*>(decoder);
  Dictionary* seed = start->dictionary;
  auto own = std::make_unique<Own>();
  own->dictionary = shared;
  own->dictionary.referenceCount = 1;  // the decoder's
  // The decoder's own phone definitions, as the library gives a dictionary it reads.
  own->dictionary.acousticDefinition = bin_mdef_retain(seed->acousticDefinition);
  own->shared = &shared;
  void* phoneMaps = dict2pid_build(own->dictionary.acousticDefinition, &own->dictionary);
  if (!phoneMaps) {
    bin_mdef_free(own->dictionary.acousticDefinition);
    refuseOnce("the phone maps of the shared dictionary cannot be built");
    return nullptr;
  }
  // As the library swaps in a dictionary it has read: the old maps and dictionary go, and the
  // searches (none yet but the phone loop, which holds no dictionary) are set up after.
  dict2pid_free(start->phoneMaps);
  dict_free(seed);
  start->phoneMaps = phoneMaps;
  start->dictionary = &own->dictionary;
  // This code's reference: the library never frees the dictionary, release() does.
  dict_retain(&own->dictionary);
  if (libraryPhones(decoder, probeWord_) != probePhones_) {
    // The library does not look where the mirror put the dictionary. The decoder keeps it (its
    // own struct is left to the library); the caller loads the lexicon over it.
    refuseOnce("the library's layout differs: the decoder does not find the shared words");
    own.release();
    return nullptr;
  }
  return own.release();
}

void SharedDictionary::ownEntries(Own* own) {
  if (!own || own->ownsEntries) return;
  Dictionary& dictionary = own->dictionary;
  const auto allocated = static_cast<std::size_t>(dictionary.entriesAllocated);
  auto* entries = static_cast<Entry*>(ckd_calloc(allocated, sizeof(Entry)));
  std::copy_n(dictionary.entries, dictionary.entryCount, entries);
  hash_table_t* index = hash_table_new(dictionary.entriesAllocated, dictionary.ignoresCase);
  for (int32 wid = 0; wid < dictionary.entryCount; ++wid) {
    hash_table_enter_int32(index, entries[wid].word, wid);
  }
  dictionary.entries = entries;
  dictionary.index = index;
  own->ownsEntries = true;
}

void SharedDictionary::release(Own* own) {
  if (!own) return;
  Dictionary& dictionary = own->dictionary;
  if (dictionary.referenceCount != 1) {
    // Something of the library still holds it: leaving it is safer than freeing under it.
    Diagnostics::report("SharedDictionary", "a decoder's dictionary is still held after its free",
                        std::to_string(dictionary.referenceCount) + " references");
    return;
  }
  if (own->ownsEntries) {
    // What the decoder added is its own; the entries below the shared count are the shared ones.
    for (int32 wid = own->shared->entryCount; wid < dictionary.entryCount; ++wid) {
      ckd_free(dictionary.entries[wid].word);
      ckd_free(dictionary.entries[wid].phones);
    }
    ckd_free(dictionary.entries);
    hash_table_free(dictionary.index);
  }
  bin_mdef_free(dictionary.acousticDefinition);
  delete own;
}

std::size_t SharedDictionary::words() const {
  return static_cast<std::size_t>(static_cast<const Dictionary*>(dictionary_)->entryCount);
}

const std::vector<char*>& SharedDictionary::wordTexts() const { return wordTexts_; }

hash_table_s* SharedDictionary::index() const {
  return static_cast<const Dictionary*>(dictionary_)->index;
}

}  // namespace nelva
