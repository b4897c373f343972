#include "NelvaCore/Platform/AudioEngine.hpp"

#include <algorithm>
#include <chrono>

namespace nelva {

AudioPCMBuffer::AudioPCMBuffer(AudioFormat format, std::uint32_t frameLength)
    : format(format),
      frameLength(frameLength),
      samples(std::size_t(format.channelCount) * frameLength, 0.0f) {}

AudioPCMBuffer AudioPCMBuffer::fromInterleaved(AudioFormat format, const float* interleaved,
                                               std::uint32_t frames) {
  AudioPCMBuffer buffer(format, frames);
  const std::uint32_t channels = format.channelCount;
  for (std::uint32_t c = 0; c < channels; ++c) {
    float* plane = buffer.channel(c);
    for (std::uint32_t f = 0; f < frames; ++f)
      plane[f] = interleaved[std::size_t(f) * channels + c];
  }
  return buffer;
}

AudioEngine::ObserverToken AudioObserverList::add(std::function<void()> observer) {
  std::lock_guard guard(mutex_);
  const auto token = next_++;
  observers_.emplace_back(token, std::make_shared<std::function<void()>>(std::move(observer)));
  return token;
}

void AudioObserverList::remove(AudioEngine::ObserverToken token) {
  std::lock_guard guard(mutex_);
  std::erase_if(observers_, [token](const auto& entry) { return entry.first == token; });
}

void AudioObserverList::notify() {
  std::vector<std::shared_ptr<std::function<void()>>> snapshot;
  {
    std::lock_guard guard(mutex_);
    for (const auto& entry : observers_) snapshot.push_back(entry.second);
  }
  for (const auto& observer : snapshot) (*observer)();
}

double audioHostTime() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace nelva
