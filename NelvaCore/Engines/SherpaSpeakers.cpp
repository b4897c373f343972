/*
 * Turns blocks of audio samples into speaker segments and voice embeddings by sending requests to
 * a sidecar that a SidecarLifecycle runs. Both diarize and embed go through send, which has the
 * lifecycle prepare the models, writes the samples to a file and sends the operation with that
 * file's path. The reply then passes through lenient readers that drop unusable pieces rather than
 * fail the call. The object's own state is a constant configuration and the shared lifecycle, so
 * what changes between calls lives in the lifecycle.
 */
#include "NelvaCore/Engines/SherpaSpeakers.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"

namespace nelva {
namespace {

// The error_code overload does not throw: a path that cannot be examined, for instance for lack of
// permission, counts as absent.
bool itemExists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// A speaker number given as a JSON number: integers that fit, and finite reals cut toward zero.
std::optional<int> speakerNumber(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  // The range is checked on the double first because converting an out-of-range or non-finite
  // double to int is undefined. Both int limits are exact as doubles, so 2147483647.5 is refused
  // here rather than cut to the limit.
  if (!std::isfinite(number) || number < std::numeric_limits<int>::min() ||
      number > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  if (value.is_number_integer()) return static_cast<int>(value.get<std::int64_t>());
  // Reals reach this point only within range: 1.9 gives 1 and -0.5 gives 0.
  return static_cast<int>(std::trunc(number));
}

// A key of "embeddings": an optional sign, then decimal digits, and nothing else.
std::optional<int> speakerKey(const std::string& key) {
  std::string_view digits = key;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    // The sign is taken off by hand because std::from_chars does not accept a leading '+'.
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // std::from_chars would itself take a '-', so without this loop a doubled sign such as "+-2"
  // would pass as a number.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  long long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // The sign is applied before the range check because int reaches one further below zero:
  // "-2147483648" is accepted while "2147483648" is not. The parsed value is never negative here,
  // so negating it cannot overflow.
  if (negative) value = -value;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// The numbers of an array as 32-bit floats, anything else skipped.
std::vector<float> numbersOf(const Json& array) {
  std::vector<float> values;
  for (const Json& element : array) {
    // Skipped elements leave no gap, so later numbers move forward: [0.5, "x", 2] gives two
    // floats, 0.5 and 2.
    if (element.is_number()) values.push_back(static_cast<float>(element.get<double>()));
  }
  return values;
}

// Maps the configuration to what the lifecycle needs. The isInstalled check holds its own copy of
// the paths, so it does not depend on the reference passed in, and it looks at the disk each time
// it runs. The thread count goes out with the load fields, not with each request.
SidecarLifecycle::Settings lifecycleSettings(const SherpaSpeakers::Configuration& configuration,
                                             SidecarLifecycle::ScriptLookup findScript) {
  const SpeakerModelPaths& paths = configuration.paths;
  return {
      .modelDirectory = paths.folder,
      .modelName = "speaker models in " + paths.folder,
      .python = configuration.python,
      .isInstalled = [paths] { return paths.available(); },
      .loadFields = {{"speakers",
                      {{"segmentation", paths.segmentation().string()},
                       {"embedding", paths.embedding().string()},
                       {"threads", configuration.threads}}}},
      .findScript = std::move(findScript),
      .loadSeconds = configuration.loadSeconds,
      .requestSeconds = configuration.requestSeconds,
  };
}

}  // namespace

SpeakerModelPaths::SpeakerModelPaths(std::optional<std::string> given) {
  // A given folder wins even when it is an empty string; only nullopt moves on to the environment.
  if (given) {
    folder = std::move(*given);
  } else if (auto fromEnvironment = environmentValue("NELVA_SPEAKER_MODELS")) {
    folder = std::move(*fromEnvironment);
  } else {
    folder = defaultFolder();
  }
}

std::filesystem::path SpeakerModelPaths::segmentation() const {
  return std::filesystem::path(folder) / "sherpa-onnx-pyannote-segmentation-3-0" / "model.onnx";
}

std::filesystem::path SpeakerModelPaths::embedding() const {
  return std::filesystem::path(folder) /
         "3dspeaker_speech_eres2net_base_sv_zh-cn_3dspeaker_16k.onnx";
}

bool SpeakerModelPaths::available() const {
  return itemExists(segmentation()) && itemExists(embedding());
}

std::string SpeakerModelPaths::defaultFolder() {
  return (std::filesystem::path(NelvaFolders::modelsPath(processEnvironment())) / "speakers")
      .string();
}

// The two time limits keep their defaults from Configuration, and the script lookup stays empty.
SherpaSpeakers::SherpaSpeakers(std::string python, SpeakerModelPaths paths, int threads,
                               double clusterThreshold)
    : SherpaSpeakers(Configuration{.python = std::move(python),
                                   .paths = std::move(paths),
                                   .threads = threads,
                                   .clusterThreshold = clusterThreshold}) {}

// The lifecycle settings are read from configuration_, not from the parameter, which has been
// moved from by then. This relies on configuration_ being declared before lifecycle_, since
// members are initialized in declaration order.
SherpaSpeakers::SherpaSpeakers(Configuration configuration,
                               SidecarLifecycle::ScriptLookup findScript)
    : configuration_(std::move(configuration)),
      lifecycle_(SidecarLifecycle::make(lifecycleSettings(configuration_, std::move(findScript)))) {
  if (!std::isfinite(configuration_.clusterThreshold)) {
    throw std::invalid_argument("clusterThreshold: not a finite number");
  }
}

SherpaSpeakers::~SherpaSpeakers() = default;

SidecarProcess::Reply SherpaSpeakers::send(const std::string& op, std::span<const float> samples,
                                           Json fields) {
  // The models first: a backend that cannot load writes no file.
  lifecycle_->prepare();
  // The file object has to stay in scope until request returns, because the sidecar is given only
  // a path and not the samples.
  const SidecarSampleFile file(samples);
  // Replaces the empty path that diarize put in, or adds the field to the empty object from embed.
  fields["f32"] = file.path().string();
  return lifecycle_->request(op, std::move(fields));
}

LocalDiarization SherpaSpeakers::diarize(std::span<const float> samples) {
  return diarize(samples, std::nullopt);
}

LocalDiarization SherpaSpeakers::diarize(std::span<const float> samples,
                                         std::optional<int> speakers) {
  // The file's path is set by send, once the file exists.
  Json fields = diarizeRequest("", configuration_.clusterThreshold, speakers);
  return parse(send("diarize", samples, std::move(fields)));
}

std::vector<float> SherpaSpeakers::embed(std::span<const float> samples) {
  return parseEmbedding(SidecarProcess::object(send("embed", samples, Json::object())));
}

void SherpaSpeakers::shutdown() { lifecycle_->shutdown(); }

std::shared_ptr<SidecarProcess> SherpaSpeakers::sidecar() const { return lifecycle_->sidecar(); }

Json SherpaSpeakers::diarizeRequest(const std::string& file, double threshold,
                                    std::optional<int> speakers) {
  return {{"f32", file},
          {"threshold", threshold},
          {"num_speakers", speakers ? std::max(*speakers, 1) : -1}};
}

// The two parts are read independently, so a missing or malformed "segments" still leaves the
// embeddings usable, and the other way round. Nothing checks that a segment's speaker has an
// embedding.
LocalDiarization SherpaSpeakers::parse(const Json& reply) {
  LocalDiarization result;
  if (!reply.is_object()) return result;
  if (const auto segments = reply.find("segments");
      segments != reply.end() && segments->is_array()) {
    for (const Json& element : *segments) {
      // The size test comes first so that the three indexed reads below stay in bounds. [0.0, 1.5,
      // 1.0] becomes a segment of speaker 1, while [0.0, 1.5] is skipped. Start and end are taken
      // as sent, without a check of their order.
      if (!element.is_array() || element.size() != 3) continue;
      if (!element[0].is_number() || !element[1].is_number()) continue;
      const auto speaker = speakerNumber(element[2]);
      if (!speaker) continue;
      result.segments.push_back({.start = element[0].get<double>(),
                                 .end = element[1].get<double>(),
                                 .speaker = *speaker});
    }
  }
  if (const auto embeddings = reply.find("embeddings");
      embeddings != reply.end() && embeddings->is_object()) {
    for (auto member = embeddings->begin(); member != embeddings->end(); ++member) {
      const auto speaker = speakerKey(member.key());
      if (!speaker || !member.value().is_array()) continue;
      // Different keys can give the same number, such as "2" and "+2"; the one visited last
      // replaces the earlier. An array without numbers still makes an entry, with an empty vector.
      result.embeddings[*speaker] = numbersOf(member.value());
    }
  }
  return result;
}

LocalDiarization SherpaSpeakers::parse(const SidecarProcess::Reply& reply) {
  return parse(SidecarProcess::object(reply));
}

// An empty result can mean a missing embedding or an array without numbers; the caller cannot tell
// which.
std::vector<float> SherpaSpeakers::parseEmbedding(const Json& reply) {
  if (!reply.is_object()) return {};
  const auto embedding = reply.find("embedding");
  if (embedding == reply.end() || !embedding->is_array()) return {};
  return numbersOf(*embedding);
}

}  // namespace nelva
