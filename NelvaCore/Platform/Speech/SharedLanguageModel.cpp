#include "NelvaCore/Platform/Speech/SharedLanguageModel.hpp"

#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/hash_table.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/OncePerKey.hpp"

namespace nelva {

namespace {

// The library's internal structures as Debian 12's libsphinxbase3 (0.8+5prealpha+1-16) lays them
// out: its n-gram model (ngram_model_internal.h of that snapshot), the trie model every reader
// builds (ngram_model_trie.h) and the trie itself (lm_trie.h). Only these three are mirrored; a
// model of a decoder's own copies what it must own and keeps the rest as pointers into the
// shared model. SharedLanguageModel::of checks them against the loaded library before any use.
constexpr int maxOrder = 5;  // NGRAM_MAX_ORDER

struct ModelFunctions {  // ngram_funcs_t
  void (*free)(ngram_model_t* model);
  int (*applyWeights)(ngram_model_t* model, float32 lw, float32 wip);
  int32 (*score)(ngram_model_t* model, int32 wid, int32* history, int32 count, int32* used);
  int32 (*rawScore)(ngram_model_t* model, int32 wid, int32* history, int32 count, int32* used);
  int32 (*addUnigram)(ngram_model_t* model, int32 wid, int32 weight);
  void (*flush)(ngram_model_t* model);
};

struct ModelBase {  // struct ngram_model_s
  int refcount;
  uint32* counts;
  int32 wordsAllocated;
  int32 words;
  uint8 order;
  uint8 classCount;
  uint8 writable;
  uint8 flags;
  logmath_t* logmath;
  float32 languageWeight;
  int32 logInsertionPenalty;
  int32 logZero;
  char** wordText;
  hash_table_t* wordIds;
  int32* scratchIds;
  void** classes;
  ModelFunctions* functions;
};

struct Unigram {  // unigram_t
  float prob;
  float backoff;
  uint32 next;
};

struct Trie {  // lm_trie_t
  uint8* ngrams;
  std::size_t ngramBytes;
  Unigram* unigrams;
  void* middleBegin;
  void* middleEnd;
  void* longest;
  void* quantiser;
  float backoffCache[maxOrder];
  uint32 historyCache[maxOrder - 1];
};

struct TrieModel {  // ngram_model_trie_t
  ModelBase base;
  Trie* trie;
};

struct SetModel {  // ngram_model_set_t, the models a search reads through
  ModelBase base;
  int32 modelCount;
  int32 current;
  ngram_model_t** models;
  char** names;
  int32* weights;
  int32** wordMaps;
  int32* historyMap;
};

static_assert(offsetof(SetModel, modelCount) == 0x60 && offsetof(SetModel, models) == 0x68 &&
              offsetof(SetModel, wordMaps) == 0x80);

// A decoder's own model. The library frees it as one block (it frees the model's address), so
// what only this code needs comes after the library's part.
struct OwnModel {
  TrieModel model;
  int32 sharedWords;  // word texts below this are the shared model's
  bool ownsIndex;     // the word index is this model's, not the shared model's
};

static_assert(offsetof(ModelBase, counts) == 8 && offsetof(ModelBase, order) == 0x18 &&
              offsetof(ModelBase, logmath) == 0x20 && offsetof(ModelBase, wordText) == 0x38 &&
              offsetof(ModelBase, functions) == 0x58 && sizeof(ModelBase) == 0x60);
static_assert(offsetof(Trie, unigrams) == 0x10 && offsetof(Trie, quantiser) == 0x30 &&
              offsetof(Trie, backoffCache) == 0x38 && offsetof(Trie, historyCache) == 0x4c &&
              sizeof(Unigram) == 12);

TrieModel& trieModel(ngram_model_t* model) { return *reinterpret_cast<TrieModel*>(model); }

// The library's functions of trie models, with freeing replaced for models of a decoder's own.
ModelFunctions ownFunctions{};

// Frees what a decoder's model owns; the library then frees its counts, word list and index and
// the block, and leaves the word texts alone once the model says they are not writable.
void freeOwnModel(ngram_model_t* model) {
  auto* own = reinterpret_cast<OwnModel*>(model);
  ModelBase& base = own->model.base;
  for (int32 i = own->sharedWords; i < base.words; ++i) ckd_free(base.wordText[i]);
  base.writable = FALSE;
  if (!own->ownsIndex) base.wordIds = nullptr;  // the shared model's, which the library would free
  ckd_free(own->model.trie->unigrams);
  ckd_free(own->model.trie);
}

struct LogmathFree {
  void operator()(logmath_t* logmath) const { logmath_free(logmath); }
};
struct ModelFree {
  void operator()(ngram_model_t* model) const { ngram_model_free(model); }
};
using ModelPointer = std::unique_ptr<ngram_model_t, ModelFree>;

// Why the loaded model's layout is not the mirrored one, or nothing when it is.
std::optional<std::string> layoutFault(ngram_model_t* model, logmath_t* logmath,
                                       ngram_model_t* reference) {
  const ModelBase& base = trieModel(model).base;
  const Trie* trie = trieModel(model).trie;
  const int order = ngram_model_get_size(model);
  const uint32* counts = ngram_model_get_counts(model);
  if (base.refcount != 1 || base.counts != counts || base.order != order ||
      base.logmath != logmath || order < 1 || order > maxOrder) {
    return "the model's header";
  }
  if (base.words != static_cast<int32>(counts[0]) || base.wordsAllocated < base.words ||
      base.classCount != 0 || base.classes != nullptr || base.scratchIds != nullptr ||
      base.writable != TRUE) {
    return "the model's word list";
  }
  const ModelFunctions* functions = base.functions;
  const ModelFunctions* referenceFunctions = trieModel(reference).base.functions;
  if (!functions || functions != referenceFunctions || !functions->free ||
      !functions->applyWeights || !functions->score || !functions->rawScore ||
      !functions->addUnigram || !functions->flush) {
    return "the model's functions";
  }
  for (int32 wid = 0; wid < base.words; ++wid) {
    const char* word = ngram_word(model, wid);
    if (!word || base.wordText[wid] != word) return "the model's word texts";
    if (ngram_wid(model, word) != wid) return "the model's word index";
  }
  if (!trie || !trie->unigrams || (order > 1) != (trie->ngrams != nullptr) ||
      (order > 1 &&
       (trie->ngramBytes == 0 || !trie->middleBegin || !trie->longest || !trie->quantiser))) {
    return "the trie's tables";
  }
  // A model just read has scored nothing: an empty history and no back-offs.
  for (const uint32 word : trie->historyCache) {
    if (word != UINT32_MAX) return "the trie's score cache";
  }
  for (const float backoff : trie->backoffCache) {
    if (backoff != 0.0f) return "the trie's score cache";
  }
  return std::nullopt;
}

// Why a model of the caller's own over `tables` does not score as the library's own reading of
// the file (`reference`) does, or nothing when it does. Both get a decoder's weights; the sample
// runs histories of the likeliest words, so that n-grams of every order are found, as well as
// words from all over the vocabulary, and then a word added to both.
std::optional<std::string> scoreFault(const SharedLanguageModel& shared, ngram_model_t* tables,
                                      ngram_model_t* reference, logmath_t* logmath) {
  const ModelPointer own(shared.newModel(logmath));
  if (!own) return "a model of a decoder's own could not be made";
  for (ngram_model_t* model : {own.get(), reference}) ngram_model_apply_weights(model, 6.5f, 0.65f);
  const int order = ngram_model_get_size(reference);
  const auto words = static_cast<int32>(ngram_model_get_counts(reference)[0]);
  std::vector<int32> likeliest(static_cast<std::size_t>(words));
  std::iota(likeliest.begin(), likeliest.end(), 0);
  const Unigram* unigrams = trieModel(tables).trie->unigrams;
  const auto top = std::min<std::size_t>(likeliest.size(), 150);
  std::partial_sort(likeliest.begin(), likeliest.begin() + static_cast<std::ptrdiff_t>(top),
                    likeliest.end(),
                    [unigrams](int32 a, int32 b) { return unigrams[a].prob > unigrams[b].prob; });
  likeliest.resize(top);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  const auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int32>((state >> 33) % bound);
  };
  std::vector<int> found(static_cast<std::size_t>(order) + 1, 0);
  for (int query = 0; query < 40000; ++query) {
    const bool common = query % 4 != 0;
    const auto pick = [&] {
      return common ? likeliest[static_cast<std::size_t>(next(likeliest.size()))]
                    : next(static_cast<std::uint64_t>(words));
    };
    int32 history[maxOrder] = {};
    const int32 count = next(static_cast<std::uint64_t>(order));
    for (int32 i = 0; i < count; ++i) history[i] = pick();
    const int32 wid = pick();
    int32 ownUsed = 0;
    int32 referenceUsed = 0;
    const int32 ownScore = ngram_ng_score(own.get(), wid, history, count, &ownUsed);
    const int32 referenceScore = ngram_ng_score(reference, wid, history, count, &referenceUsed);
    if (ownScore != referenceScore || ownUsed != referenceUsed) return "a score";
    if (ngram_ng_prob(own.get(), wid, history, count, &ownUsed) !=
        ngram_ng_prob(reference, wid, history, count, &referenceUsed)) {
      return "a probability";
    }
    if (ownUsed >= 1 && ownUsed <= order) ++found[static_cast<std::size_t>(ownUsed)];
  }
  for (int n = 1; n <= order; ++n) {
    if (found[static_cast<std::size_t>(n)] == 0) return "no " + std::to_string(n) + "-gram found";
  }
  // A word added to a decoder's model is its own: the shared model does not learn it.
  const char* added = "nelva-added-word";
  SharedLanguageModel::ownIndex(own.get());
  const int32 ownWid = ngram_model_add_word(own.get(), added, 1.0f);
  const int32 referenceWid = ngram_model_add_word(reference, added, 1.0f);
  if (ownWid == NGRAM_INVALID_WID || ownWid != referenceWid) return "an added word";
  int32 history[2] = {likeliest.front(), likeliest.back()};
  int32 ownUsed = 0;
  int32 referenceUsed = 0;
  if (ngram_ng_score(own.get(), ownWid, history, std::min(order - 1, 2), &ownUsed) !=
      ngram_ng_score(reference, referenceWid, history, std::min(order - 1, 2), &referenceUsed)) {
    return "an added word's score";
  }
  if (ngram_wid(tables, added) != ngram_unknown_wid(tables) ||
      ngram_model_get_counts(tables)[0] != static_cast<uint32>(words)) {
    return "an added word reached the shared model";
  }
  return std::nullopt;
}

// The number as text that reads back as the same double.
std::string exactText(double value) {
  std::array<char, 32> text{};
  const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
  return std::string(text.data(), end);
}

}  // namespace

SharedLanguageModel::SharedLanguageModel(ngram_model_s* tables, logmath_s* logmath)
    : tables_(tables), logmath_(logmath) {}

const SharedLanguageModel* SharedLanguageModel::of(const std::filesystem::path& path,
                                                   double logBase) {
  // Never destroyed: decoders on pool threads may still be scoring while the process exits.
  static auto* const models = new OncePerKey<const SharedLanguageModel*>;
  // Read outside the map's lock. A file that cannot be shared stays so: the check is not repeated.
  return models->get(path.string() + '\n' + exactText(logBase),
                     [&](const SharedLanguageModel*& made) { made = read(path, logBase); });
}

const SharedLanguageModel* SharedLanguageModel::read(const std::filesystem::path& path,
                                                     double logBase) {
  const auto refuse = [&](const std::string& why) -> const SharedLanguageModel* {
    Diagnostics::report("SharedLanguageModel",
                        "language model not shared; each decoder reads its own",
                        path.string() + ": " + why);
    return nullptr;
  };
  std::unique_ptr<logmath_t, LogmathFree> logmath(logmath_init(logBase, 0, 0));
  if (!logmath) return refuse("no log arithmetic");
  ModelPointer tables(ngram_model_read(nullptr, path.c_str(), NGRAM_AUTO, logmath.get()));
  ModelPointer reference(ngram_model_read(nullptr, path.c_str(), NGRAM_AUTO, logmath.get()));
  if (!tables || !reference) return refuse("it cannot be read");
  if (auto fault = layoutFault(tables.get(), logmath.get(), reference.get())) {
    return refuse("the library's layout differs: " + *fault);
  }
  static std::once_flag functionsSet;
  std::call_once(functionsSet, [&] {
    ownFunctions = *trieModel(tables.get()).base.functions;
    ownFunctions.free = &freeOwnModel;
  });
  // Every trie model has the library's one set of functions.
  const ModelFunctions& functions = *trieModel(tables.get()).base.functions;
  if (ownFunctions.applyWeights != functions.applyWeights ||
      ownFunctions.score != functions.score || ownFunctions.rawScore != functions.rawScore ||
      ownFunctions.addUnigram != functions.addUnigram || ownFunctions.flush != functions.flush) {
    return refuse("the library's layout differs: the model's functions are another model's");
  }
  auto shared =
      std::unique_ptr<SharedLanguageModel>(new SharedLanguageModel(tables.get(), logmath.get()));
  if (auto fault = scoreFault(*shared, tables.get(), reference.get(), logmath.get())) {
    return refuse("a decoder's own model differs: " + *fault);
  }
  tables.release();
  logmath.release();
  return shared.release();
}

ngram_model_s* SharedLanguageModel::newModel(logmath_s* logmath) const {
  if (!logmath || logmath_get_base(logmath) != logmath_get_base(logmath_) ||
      logmath_get_shift(logmath) != logmath_get_shift(logmath_)) {
    return nullptr;
  }
  const TrieModel& shared = trieModel(tables_);
  const ModelBase& from = shared.base;
  auto* own = static_cast<OwnModel*>(ckd_calloc(1, sizeof(OwnModel)));
  ModelBase& base = own->model.base;
  base = from;
  base.refcount = 1;
  base.counts = static_cast<uint32*>(ckd_calloc(from.order, sizeof(uint32)));
  std::copy_n(from.counts, from.order, base.counts);
  base.writable = TRUE;
  // As the library sets a model up for new log arithmetic: no weights yet.
  base.logmath = logmath;
  base.languageWeight = 1.0f;
  base.logInsertionPenalty = 0;
  base.logZero = logmath_get_zero(logmath);
  base.wordText =
      static_cast<char**>(ckd_calloc(static_cast<std::size_t>(from.wordsAllocated), sizeof(char*)));
  std::copy_n(from.wordText, from.words, base.wordText);
  // Looking words up only reads the index, so the shared one serves until a word is added.
  base.wordIds = from.wordIds;
  own->ownsIndex = false;
  base.scratchIds = nullptr;
  base.classes = nullptr;
  base.classCount = 0;
  base.functions = &ownFunctions;
  own->sharedWords = from.words;

  auto* trie = static_cast<Trie*>(ckd_calloc(1, sizeof(Trie)));
  *trie = *shared.trie;
  // The unigrams are copied: adding a word grows them (and writes the last one's successor).
  const auto unigrams =
      static_cast<std::size_t>(std::max<int64_t>(from.wordsAllocated, from.counts[0])) + 1;
  trie->unigrams = static_cast<Unigram*>(ckd_calloc(unigrams, sizeof(Unigram)));
  std::copy_n(shared.trie->unigrams, from.counts[0] + 1, trie->unigrams);
  std::fill(std::begin(trie->historyCache), std::end(trie->historyCache), UINT32_MAX);
  std::fill(std::begin(trie->backoffCache), std::end(trie->backoffCache), 0.0f);
  own->model.trie = trie;
  return reinterpret_cast<ngram_model_t*>(own);
}

void SharedLanguageModel::ownIndex(ngram_model_s* model) {
  if (!model || trieModel(model).base.functions != &ownFunctions) return;
  auto* own = reinterpret_cast<OwnModel*>(model);
  if (own->ownsIndex) return;
  ModelBase& base = own->model.base;
  hash_table_t* index = hash_table_new(base.words, HASH_CASE_YES);
  for (int32 wid = 0; wid < base.words; ++wid) {
    hash_table_enter(index, base.wordText[wid], reinterpret_cast<void*>(static_cast<long>(wid)));
  }
  base.wordIds = index;
  own->ownsIndex = true;
}

namespace {

// A search's set not as the library makes it keeps its own words. The layout is the library's,
// the same for every decoder: said once.
bool notLent(const char* why) {
  static std::once_flag said;
  std::call_once(said, [&] {
    Diagnostics::report("SharedLanguageModel", "search words not lent; each search keeps its own",
                        why);
  });
  return false;
}

}  // namespace

bool SharedLanguageModel::lendSearchWords(ngram_model_s* search, const ngram_model_s* own,
                                          const std::vector<char*>& words, hash_table_s* index) {
  if (!search || !index) return notLent("no search or no index");
  auto& set = *reinterpret_cast<SetModel*>(search);
  ModelBase& base = set.base;
  // The search's set, as the library makes it around the one model it was given and maps to the
  // dictionary's words in order.
  if (base.refcount < 1 || base.functions == &ownFunctions || base.writable != TRUE ||
      base.classCount != 0 || base.words != static_cast<int32>(words.size()) ||
      set.modelCount != 1 || !set.models || set.models[0] != own || !base.wordText) {
    return notLent("the set's header");
  }
  for (int32 wid = 0; wid < base.words; ++wid) {
    const char* word = base.wordText[wid];
    if (!word || std::strcmp(word, words[static_cast<std::size_t>(wid)]) != 0 ||
        ngram_wid(search, word) != wid) {
      return notLent("the set's words are not the dictionary's");
    }
  }
  for (int32 wid = 0; wid < base.words; ++wid) {
    ckd_free(base.wordText[wid]);
    base.wordText[wid] = words[static_cast<std::size_t>(wid)];
  }
  hash_table_free(base.wordIds);
  base.wordIds = index;
  // Not writable: the library then frees neither the texts nor, as returnSearchWords leaves it,
  // the index; adding a word needs ownSearchWords first.
  base.writable = FALSE;
  return true;
}

void SharedLanguageModel::ownSearchWords(ngram_model_s* search) {
  ModelBase& base = reinterpret_cast<SetModel*>(search)->base;
  for (int32 wid = 0; wid < base.words; ++wid) base.wordText[wid] = ckd_salloc(base.wordText[wid]);
  hash_table_t* index = hash_table_new(base.words, HASH_CASE_YES);
  for (int32 wid = 0; wid < base.words; ++wid) {
    hash_table_enter(index, base.wordText[wid], reinterpret_cast<void*>(static_cast<long>(wid)));
  }
  base.wordIds = index;
  base.writable = TRUE;
}

void SharedLanguageModel::returnSearchWords(ngram_model_s* search) {
  reinterpret_cast<SetModel*>(search)->base.wordIds = nullptr;
}

std::size_t SharedLanguageModel::words() const {
  return static_cast<std::size_t>(trieModel(tables_).base.words);
}

}  // namespace nelva
