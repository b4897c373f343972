#pragma once

// The optional downloads the host offers when the user reaches a feature whose models first-run
// setup left out (the natural read-aloud voices for English and for Bangla, and the Bangla
// speech models), with the dialog's texts and the setup-item ids to install; which offer reading
// a text aloud calls for; and the attribution lines of the downloadable speech and voice models.
//
// The read-aloud voices and the English-or-Bangla test of the text belong to the read-aloud
// engines; they come in as ReadAloudVoices (the three named voices' titles of each language in
// their declaration order, and the test), so this catalogue does not build on those engines.
//
//   auto offer = FeatureDownloads::forReading("Hello there", voices, {.englishIsSystemVoice =
//   false}); if (offer) ask(offer->title, offer->message, offer->without);   // then install
//   offer->models ModelCredits::shown([&](const std::string& id) { return installed(id); });
//
// Thread contract: pure functions and constants, any thread.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nelva {

struct FeatureDownload {
  std::string id;
  std::string title;
  std::string message;
  std::string without;
  std::vector<std::string> models;  // setup-item ids, in install order
  std::string readyLabel;
  bool operator==(const FeatureDownload&) const = default;
};

struct ReadAloudVoices {
  std::array<std::string, 3> englishTitles;
  std::array<std::string, 3> banglaTitles;
  // Whether a text is read by an English voice.
  std::function<bool(std::string_view text)> isEnglish;
};

namespace FeatureDownloads {

FeatureDownload englishVoices(const ReadAloudVoices& voices);
FeatureDownload banglaVoices(const ReadAloudVoices& voices);
// The two voice offers, English first.
std::vector<FeatureDownload> all(const ReadAloudVoices& voices);
// The Bangla speech offer with the caller's setup-item ids (an empty list included).
FeatureDownload banglaSpeech(std::vector<std::string> models);

struct ReadingState {
  bool banglaIsSystemVoice = false;   // the chosen Bangla voice is the system voice
  bool englishIsSystemVoice = false;  // the chosen English voice is the system voice
  bool hasBangla = false;             // the Bangla voice model is installed
  bool hasEnglish = false;            // the English voice model is installed
};

// The offer reading this text aloud needs, or none: only the text's own language counts.
std::optional<FeatureDownload> forReading(std::string_view text, const ReadAloudVoices& voices,
                                          const ReadingState& state);

}  // namespace FeatureDownloads

namespace ModelCredits {

struct Credit {
  std::string id;  // a model's setup id or folder name
  std::string line;
  bool operator==(const Credit&) const = default;
};

// The six credits in their fixed order.
const std::vector<Credit>& all();
// The lines of the credits whose id passes, in the order of all(); the test is called once
// per credit.
std::vector<std::string> shown(const std::function<bool(const std::string& id)>& inUse);

}  // namespace ModelCredits
}  // namespace nelva
