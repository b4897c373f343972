#include "NelvaCore/Platform/Speech/CepstralMeanStore.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

namespace {

constexpr const char* component = "CepstralMeanStore";

bool usable(std::span<const float> mean) {
  return !mean.empty() &&
         std::all_of(mean.begin(), mean.end(), [](float v) { return std::isfinite(v); });
}

// Letters, digits and '-' stand for themselves; every other byte is "_XX" in hex, so two names
// never share a file and none climbs out of the folder.
std::string fileName(const std::string& name) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string escaped;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      escaped += c;
    } else {
      escaped += '_';
      escaped += hex[byte >> 4];
      escaped += hex[byte & 15];
    }
  }
  return escaped;
}

// The mean in a stored file; none when there is no usable one.
std::optional<std::vector<float>> readMean(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size > CepstralMeanStore::maxFileBytes) return std::nullopt;
  try {
    const Json json = JsonFields::parseObject(readWholeFile(file));
    std::vector<float> mean = JsonFields::required<std::vector<JsonForms::Float32>>(json, "mean");
    if (!usable(mean)) return std::nullopt;
    return mean;
  } catch (const std::exception&) {
    // Damaged or not ours: the next session that learns writes a good one in its place.
    return std::nullopt;
  }
}

double distance(std::span<const float> a, std::span<const float> b) {
  double squares = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    squares += d * d;
  }
  return std::sqrt(squares);
}

}  // namespace

CepstralMeanStore::CepstralMeanStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::optional<std::filesystem::path> CepstralMeanStore::file(const std::string& model,
                                                             const std::string& source) const {
  if (!folder_) return std::nullopt;
  return *folder_ / fileName(model) / (fileName(source) + ".json");
}

std::vector<float>& CepstralMeanStore::cachedLocked(const Key& key) {
  auto found = means_.find(key);
  if (found != means_.end()) return found->second;
  std::vector<float> mean;
  if (const auto path = file(key.first, key.second)) {
    if (auto stored = readMean(*path)) mean = std::move(*stored);
  }
  return means_.emplace(key, std::move(mean)).first->second;
}

bool CepstralMeanStore::fits(std::span<const float> stored, std::span<const float> own, int frames,
                             std::span<const float> fallback) {
  if (stored.size() != own.size() || !usable(stored) || !usable(own)) return false;
  const double apart = distance(stored, own);
  // 500 frames are 5 s of speech; a shorter utterance's own mean wanders further from its voice's.
  const double shortness = 500.0 / std::clamp(frames, 1, 500);
  if (apart <= fitDistance * std::pow(shortness, 0.8)) return true;
  // Another voice's mean is still the better start when what the session would start from
  // instead lies further from this voice (a channel that every voice through it shares).
  return fallback.size() == own.size() && usable(fallback) && apart < distance(fallback, own);
}

std::optional<std::vector<float>> CepstralMeanStore::mean(const std::string& model,
                                                          const std::string& source) {
  std::lock_guard lock(mutex_);
  const std::vector<float>& mean = cachedLocked({model, source});
  if (mean.empty()) return std::nullopt;
  return mean;
}

void CepstralMeanStore::learn(const std::string& model, const std::string& source,
                              std::span<const float> mean) {
  if (!usable(mean)) return;
  std::lock_guard lock(mutex_);
  std::vector<float>& stored = cachedLocked({model, source});
  std::vector<float> next = stored;
  if (next.empty()) {
    next.assign(mean.begin(), mean.end());
  } else {
    if (next.size() != mean.size()) return;
    for (std::size_t i = 0; i < next.size(); ++i) {
      next[i] += std::clamp(mean[i] - next[i], -maxStep, maxStep);
    }
  }
  stored = std::move(next);
  writeLocked({model, source}, stored);
}

void CepstralMeanStore::writeLocked(const Key& key, const std::vector<float>& stored) {
  const auto path = file(key.first, key.second);
  if (!path) return;
  try {
    Json json = Json::object();
    JsonFields::set<std::vector<JsonForms::Float32>>(json, "mean", stored);
    writeOwnerOnlyFile(*path, JsonFields::compact(json));
  } catch (const std::exception& error) {
    Diagnostics::report(component, "a cepstral mean could not be stored", error.what());
  }
}

}  // namespace nelva
