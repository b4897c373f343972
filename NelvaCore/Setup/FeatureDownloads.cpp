#include "NelvaCore/Setup/FeatureDownloads.hpp"

namespace nelva {
namespace {

// "A, B or C".
std::string listed(const std::array<std::string, 3>& titles) {
  return titles[0] + ", " + titles[1] + " or " + titles[2];
}

}  // namespace

namespace FeatureDownloads {

FeatureDownload englishVoices(const ReadAloudVoices& voices) {
  return {"english-voices",
          "Download the English voices?",
          "To read English in a natural voice (" + listed(voices.englishTitles) +
              "), Quennavale needs Chatterbox Turbo. It is a one-time download and stays on this "
              "Mac.",
          "Without it, English is read by the Bangla voice or the Mac voice.",
          {"chatterbox-turbo"},
          "Read aloud"};
}

FeatureDownload banglaVoices(const ReadAloudVoices& voices) {
  return {"bangla-voices",
          "Download the Bangla voices?",
          "To read Bangla in a natural voice (" + listed(voices.banglaTitles) +
              "), Quennavale needs the Indic-Speak voice. It is a one-time download and stays on "
              "this Mac. It is large, and while it reads it uses much of the Mac's memory.",
          "Without it, the Mac voice reads.",
          {"indic-speak"},
          "Read aloud"};
}

std::vector<FeatureDownload> all(const ReadAloudVoices& voices) {
  return {englishVoices(voices), banglaVoices(voices)};
}

FeatureDownload banglaSpeech(std::vector<std::string> models) {
  return {"bangla-speech",
          "Download Bangla speech?",
          "To hear and write বাংলা, Quennavale needs its Bangla speech models. You picked a "
          "language without Bangla at setup, so they were left out. It is a one-time download and "
          "stays on this Mac.",
          "Without them, Quennavale writes only the language you picked at setup.",
          std::move(models),
          "Restart Quennavale"};
}

std::optional<FeatureDownload> forReading(std::string_view text, const ReadAloudVoices& voices,
                                          const ReadingState& state) {
  if (voices.isEnglish && voices.isEnglish(text)) {
    if (state.englishIsSystemVoice || state.hasEnglish) return std::nullopt;
    return englishVoices(voices);
  }
  if (state.banglaIsSystemVoice || state.hasBangla) return std::nullopt;
  return banglaVoices(voices);
}

}  // namespace FeatureDownloads

namespace ModelCredits {

const std::vector<Credit>& all() {
  static const std::vector<Credit> credits{
      {"indicconformer-bn", "Built with IndicConformer 120M from AI4Bharat (MIT)."},
      {"indicconformer-600m", "Built with IndicConformer 600M from AI4Bharat (MIT)."},
      {"indic-transcribe-core",
       "Built with Indic-Transcribe-core from Bodhan AI / AI4Bharat (Indic Open Model License "
       "v1.0)."},
      {"indic-transcribe-flex",
       "Built with Indic-Transcribe-flex from Bodhan AI / AI4Bharat (Indic Open Model License "
       "v1.0)."},
      {"indic-transcribe-core-int4",
       "Built with Indic-Transcribe-core INT4 from Bodhan AI / AI4Bharat (Indic Open Model "
       "License v1.0)."},
      {"indic-speak",
       "Built with Indic-Speak from Bodhan AI / AI4Bharat (Indic Open Model License v1.0)."},
  };
  return credits;
}

std::vector<std::string> shown(const std::function<bool(const std::string& id)>& inUse) {
  std::vector<std::string> lines;
  for (const auto& credit : all()) {
    if (inUse(credit.id)) lines.push_back(credit.line);
  }
  return lines;
}

}  // namespace ModelCredits
}  // namespace nelva
