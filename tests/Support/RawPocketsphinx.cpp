#include "tests/Support/RawPocketsphinx.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace nelva::testing {

namespace {

const std::string modelFolder = "/usr/share/pocketsphinx/model/en-us";

std::mutex& loadingMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

RawPocketsphinx::RawPocketsphinx(Options options) : options_(options) {
  std::lock_guard lock(loadingMutex());
  err_set_logfp(nullptr);
  const std::string hmm = modelFolder + "/en-us";
  const std::string lm = modelFolder + "/en-us.lm.bin";
  const std::string dict = modelFolder + "/cmudict-en-us.dict";
  cmd_ln_t* config = cmd_ln_init(
      nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
      "-fwdflat", options.flatSearch ? "yes" : "no", "-bestpath", options.bestPath ? "yes" : "no",
      "-fwdflatsfwin", options.narrowFlatWindow ? "12" : "25", nullptr);
  if (!config) throw std::runtime_error("pocketsphinx refused its configuration");
  decoder_ = ps_init(config);
  cmd_ln_free_r(config);
  if (!decoder_) throw std::runtime_error("pocketsphinx could not load " + modelFolder);
}

RawPocketsphinx::~RawPocketsphinx() {
  if (decoder_) ps_free(decoder_);
}

std::vector<RawPocketsphinx::Options> RawPocketsphinx::candidates() {
  return {{.flatSearch = true, .bestPath = true},
          {.flatSearch = true, .bestPath = true, .wholeUtterance = true},
          {.flatSearch = true, .bestPath = true, .narrowFlatWindow = true},
          {.flatSearch = false, .bestPath = true},
          {.flatSearch = false, .bestPath = false}};
}

std::vector<std::string> RawPocketsphinx::candidateNames() {
  return {"raw", "raw, whole file", "raw, narrow flat window", "raw, no flat search",
          "raw, tree search only"};
}

std::string RawPocketsphinx::decode(const std::vector<float>& samples) {
  std::vector<std::int16_t> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(), [](float v) {
    const float scaled = std::nearbyint(std::isfinite(v) ? v * 32768.0f : 0.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
  });
  if (ps_start_utt(decoder_) < 0) throw std::runtime_error("pocketsphinx could not start");
  if (options_.wholeUtterance && !pcm.empty() &&
      ps_process_raw(decoder_, pcm.data(), pcm.size(), FALSE, TRUE) < 0) {
    throw std::runtime_error("pocketsphinx could not decode");
  }
  for (std::size_t at = 0; !options_.wholeUtterance && at < pcm.size(); at += 16000) {
    const std::size_t n = std::min<std::size_t>(16000, pcm.size() - at);
    if (ps_process_raw(decoder_, pcm.data() + at, n, FALSE, FALSE) < 0) {
      throw std::runtime_error("pocketsphinx could not decode");
    }
  }
  if (ps_end_utt(decoder_) < 0) throw std::runtime_error("pocketsphinx could not end");
  int32 score = 0;
  const char* text = ps_get_hyp(decoder_, &score);
  return text ? text : "";
}

}  // namespace nelva::testing
