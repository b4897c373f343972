/*
 * Holds remembered voices in memory as normalised embeddings and writes the whole list to a JSON
 * file when a voice is remembered, enrolled or forgotten. Changes to voices_ after construction,
 * and the saves that follow them, run under lock_; queries copy the list under the lock and score
 * the copy. A query is normalised the same way, so its dot product with a stored voice measures
 * their similarity. If the file cannot be read or decoded, the list starts empty and damage_ holds
 * the reason until the next save moves that file aside.
 */
#include "NelvaCore/Meetings/Notes/VoiceMemory.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"
#include "NelvaCore/Meetings/Capture/VoiceVectors.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view component = "VoiceMemory";

// Canonical comparison makes a composed and a decomposed spelling of the same name one voice.
bool named(const KnownVoice& voice, std::string_view name) {
  return Unicode::canonicallyEqual(voice.name, name);
}

// The loop runs over a's length, so b must be at least as long; bestVoice skips voices of another
// length before calling.
float score(std::span<const float> a, std::span<const float> b) {
  float sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// Points into the list given to bestVoice, so that list must outlive it. A null voice means that
// nothing could be compared.
struct Best {
  const KnownVoice* voice = nullptr;
  float score = 0;
};

// The highest-scoring voice of the query's length other than the owner's; the earlier one on
// equal scores. A score that is not a number never wins.
Best bestVoice(const std::vector<KnownVoice>& voices, std::span<const float> query) {
  Best best;
  for (const auto& voice : voices) {
    if (voice.embedding.size() != query.size() || named(voice, VoiceMemory::ownerName)) continue;
    const float s = score(voice.embedding, query);
    if (std::isnan(s)) continue;
    // The first comparable voice is taken whatever its score, even a negative one; applying the
    // threshold is left to the callers.
    if (!best.voice || s > best.score) best = {&voice, s};
  }
  return best;
}

// JSON has no number for NaN or infinity. Callers check before they touch the list, so a rejected
// embedding leaves both memory and file as they were.
void requireFinite(std::span<const float> embedding) {
  for (float component : embedding) {
    if (!std::isfinite(component)) {
      throw JsonEncodingError("a voice embedding component is not a finite number");
    }
  }
}

}  // namespace

void to_json(Json& json, const KnownVoice& voice) {
  Json out = Json::object();
  out["name"] = voice.name;
  JsonFields::set<std::vector<JsonForms::Float32>>(out, "embedding", voice.embedding);
  out["samples"] = voice.samples;
  JsonFields::set<JsonForms::ISODate>(out, "updated", voice.updated);
  JsonFields::setOptional(out, "enrolled", voice.enrolled);
  json = std::move(out);
}

void from_json(const Json& json, KnownVoice& voice) {
  // Filled separately and moved over at the end, so a field that fails to decode leaves the
  // caller's voice unchanged.
  KnownVoice decoded;
  decoded.name = JsonFields::required<std::string>(json, "name");
  decoded.embedding = JsonFields::required<std::vector<JsonForms::Float32>>(json, "embedding");
  decoded.samples = JsonFields::required<std::int64_t>(json, "samples");
  decoded.updated = JsonFields::required<JsonForms::ISODate>(json, "updated");
  decoded.enrolled = JsonFields::optional<bool>(json, "enrolled");
  voice = std::move(decoded);
}

VoiceMemory::VoiceMemory(std::optional<fs::path> url) : url_(url ? *url : defaultURL()) {
  // No lock is needed here, as no other thread can reach the object while it is being constructed.
  Loaded loaded = load(url_);
  voices_ = std::move(loaded.voices);
  damage_ = std::move(loaded.damage);
}

fs::path VoiceMemory::defaultURL() { return NelvaFolders::root() / "Voices" / "voices.json"; }

VoiceMemory::Loaded VoiceMemory::load(const fs::path& url) {
  std::optional<std::string> bytes;
  try {
    bytes = readFileIfPresent(url, fileLimit);
  } catch (const std::system_error& error) {
    return {{}, error.what()};
  }
  // An absent file is not damage: the list is empty without a reason, and the first save has
  // nothing to move aside.
  if (!bytes) return {};
  try {
    return {JsonFields::decode<std::vector<KnownVoice>>(MeetingLibrary::decoder.decode(*bytes)),
            std::nullopt};
  } catch (const JsonDecodingError& error) {
    return {{}, error.what()};
  }
}

std::vector<KnownVoice> VoiceMemory::all() const {
  std::lock_guard guard(lock_);
  return voices_;
}

std::optional<KnownVoice> VoiceMemory::owner() const {
  // The lock is held only while all() copies; the search runs on the copy.
  const auto voices = all();
  auto found = std::find_if(voices.begin(), voices.end(),
                            [](const KnownVoice& voice) { return named(voice, ownerName); });
  if (found == voices.end()) return std::nullopt;
  return *found;
}

bool VoiceMemory::wantsOwnerSamples() const {
  const auto voice = owner();
  return !voice || voice->samples < ownerSamplesEnough;
}

void VoiceMemory::remember(std::string_view name, std::span<const float> embedding) {
  if (embedding.empty()) return;
  // Any casing of "me" is ignored here. rememberOwner reaches rememberLocked without this test.
  if (Unicode::canonicallyEqual(Unicode::lowercased(name), "me")) return;
  requireFinite(embedding);
  auto unit = normalized(embedding);
  std::lock_guard guard(lock_);
  rememberLocked(name, std::move(unit));
}

void VoiceMemory::rememberOwner(std::span<const float> embedding) {
  if (embedding.empty()) return;
  requireFinite(embedding);
  auto unit = normalized(embedding);
  std::lock_guard guard(lock_);
  rememberLocked(ownerName, std::move(unit));
}

// The caller holds lock_ and passes a normalised embedding, so that the new sample has its proper
// weight in the running mean.
void VoiceMemory::rememberLocked(std::string_view name, std::vector<float> embedding) {
  auto first = std::find_if(voices_.begin(), voices_.end(),
                            [&](const KnownVoice& voice) { return named(voice, name); });
  if (first != voices_.end() && first->embedding.size() == embedding.size()) {
    const auto n = static_cast<float>(first->samples);
    for (std::size_t i = 0; i < embedding.size(); ++i) {
      // The stored value counts as n samples and the new one as one: with n = 3, 0.2 and a new 0.6
      // give (0.6 + 0.6) / 4 = 0.3. The averaged vector is then normalised again.
      first->embedding[i] = (n * first->embedding[i] + embedding[i]) / (n + 1);
    }
    first->embedding = normalized(first->embedding);
    first->samples += 1;
    first->updated = Date::now();
  } else {
    // An embedding of another length cannot be averaged with the stored one, so all entries of
    // that name go and the count restarts at 1. For a new name this erases nothing.
    std::erase_if(voices_, [&](const KnownVoice& voice) { return named(voice, name); });
    voices_.push_back({.name = std::string(name),
                       .embedding = std::move(embedding),
                       .samples = 1,
                       .updated = Date::now()});
  }
  save();
}

void VoiceMemory::enrollOwner(std::span<const float> embedding, std::int64_t sentences) {
  if (embedding.empty()) return;
  requireFinite(embedding);
  std::lock_guard guard(lock_);
  // Enrolment replaces what was learned before instead of averaging with it. The sentence count
  // becomes the weight in later averages: after 5 sentences, one further sample of the same length
  // contributes a sixth. The minimum of 1 keeps the enrolled voice from having no weight.
  std::erase_if(voices_, [](const KnownVoice& voice) { return named(voice, ownerName); });
  voices_.push_back({.name = std::string(ownerName),
                     .embedding = normalized(embedding),
                     .samples = std::max<std::int64_t>(sentences, 1),
                     .updated = Date::now(),
                     .enrolled = true});
  save();
}

std::vector<SpeakerSuggestion> VoiceMemory::suggestions(
    const std::map<std::string, std::vector<float>>& embeddings) const {
  // The speaker pointer refers to a key of the caller's map, which outlives the call. The name is
  // copied because the list it comes from is gone at the end of each round.
  struct Found {
    const std::string* speaker;
    std::string name;
    float score;
  };
  std::vector<Found> found;
  for (const auto& [speaker, embedding] : embeddings) {
    const auto unit = normalized(embedding);
    // A fresh copy per speaker: the lock is never held while scoring.
    const auto voices = all();
    const Best best = bestVoice(voices, unit);
    if (best.voice && best.score >= threshold()) {
      found.push_back({&speaker, best.voice->name, best.score});
    }
  }
  // The best score comes first, so it wins the name below. Equal scores stay in the map's key
  // order.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.score > b.score; });
  std::vector<SpeakerSuggestion> result;
  Unicode::CanonicalTextSet given;
  for (const auto& each : found) {
    // Two speakers whose best voice is the same do not share it: with 0.9 and 0.8 the first gets
    // the name and the second gets no suggestion, not its second-best voice.
    if (!given.insert(each.name)) continue;
    result.push_back({.speaker = *each.speaker,
                      .name = each.name,
                      .source = SpeakerNameSource::voice,
                      .confidence = static_cast<double>(each.score)});
  }
  return result;
}

// The owner's voice is never the answer, since bestVoice passes over it. The name is copied into
// the result because the list is local.
std::optional<VoiceMemory::Match> VoiceMemory::match(std::span<const float> embedding) const {
  const auto unit = normalized(embedding);
  const auto voices = all();
  const Best best = bestVoice(voices, unit);
  if (!best.voice || !(best.score >= threshold())) return std::nullopt;
  return Match{best.voice->name, best.score};
}

void VoiceMemory::forget(std::string_view name) {
  std::lock_guard guard(lock_);
  forgetLocked(name);
}

void VoiceMemory::forgetOwner() { forget(ownerName); }

// The caller holds lock_. The list is saved even when no voice had the name.
void VoiceMemory::forgetLocked(std::string_view name) {
  std::erase_if(voices_, [&](const KnownVoice& voice) { return named(voice, name); });
  save();
}

void VoiceMemory::forgetAll() noexcept {
  std::lock_guard guard(lock_);
  voices_.clear();
  // The user asked for every voice to go, the unreadable ones included.
  damage_.reset();
  // The file is deleted rather than rewritten as an empty list. The error code form reports a
  // failed deletion without throwing, and that result is dropped.
  std::error_code ignored;
  fs::remove(url_, ignored);
}

void VoiceMemory::reload() {
  // Read before the lock is taken, so other threads do not wait for the disk. The list and the
  // damage reason are then replaced together.
  Loaded loaded = load(url_);
  std::lock_guard guard(lock_);
  voices_ = std::move(loaded.voices);
  damage_ = std::move(loaded.damage);
}

std::vector<float> VoiceMemory::normalized(std::span<const float> vector) {
  // One normalisation for the meeting's speakers and the remembered voices, so that a stored
  // voice and a diarized speaker compare on the same floats.
  return VoiceVectors::normalized(vector);
}

// Called with lock_ held, as it reads voices_ and may clear damage_. A bare file name has no
// parent path, so the current folder is used.
void VoiceMemory::save() {
  const fs::path folder = url_.has_parent_path() ? url_.parent_path() : fs::path(".");
  createFolders(folder, ownerOnlyFolder);
  Json list = Json::array();
  for (const auto& voice : voices_) {
    Json element;
    to_json(element, voice);
    list.push_back(std::move(element));
  }
  // Encoded before the damaged file is moved, so a failure here leaves that file in place and
  // damage_ set for the next attempt.
  const std::string text = MeetingLibrary::encoder.encode(list);
  if (damage_) moveDamagedFileAside();
  // The file holds voiceprints, which identify people.
  writeFileAtomically(url_, text, ownerOnly);
}

// Requires damage_ to be set, because the report reads its text; save tests it first.
void VoiceMemory::moveDamagedFileAside() {
  if (const auto aside =
          keepFileAside(url_, Date::now().unixSeconds(), "the damaged voices file")) {
    Diagnostics::report(component, "damaged voices file kept aside",
                        aside->filename().string() + " (" + *damage_ + ")");
  }
  // Cleared after the report has used it, and also when nothing was kept aside. Otherwise the next
  // save would move away the file that this one is about to write.
  damage_.reset();
}

}  // namespace nelva
