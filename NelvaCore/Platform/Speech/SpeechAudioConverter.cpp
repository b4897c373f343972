/*
 * Pulls input through a callback, queues it as interleaved floats in the output's channel count,
 * and writes it out directly at equal rates or through a soxr stream otherwise. convert() is the
 * loop that does this; convertBuffer() and drain() run it with small input blocks of their own.
 * The queue, the resampler's state and the two end flags outlast a call, so a converter serves a
 * single stream: once the end has been reported, no more input is asked for.
 */
#include "NelvaCore/Platform/Speech/SpeechAudioConverter.hpp"

#include <soxr.h>

#include <algorithm>
#include <utility>

#include "NelvaCore/Platform/Speech/SpeechAnalysisError.hpp"

namespace nelva {

SpeechAudioConverter::SpeechAudioConverter(const SpeechAudioFormat& from,
                                           const SpeechAudioFormat& to)
    : from_(from), to_(to) {
  if (!from.isValid() || !to.isValid()) {
    throw SpeechAnalysisError("cannot convert between " + from.description() + " and " +
                              to.description());
  }
  if (from.channels != to.channels && from.channels != 1) {
    throw SpeechAnalysisError("cannot convert " + std::to_string(from.channels) +
                              " channels into " + std::to_string(to.channels));
  }
  // The resampler stays null here, which convert() takes as the sign to copy pending frames
  // straight to the output.
  if (from.sampleRate == to.sampleRate) return;

  // Floats in and out: the sample type and layout are handled here, so the resampler only ever
  // sees interleaved floats, and no dither makes int16 output depend on a random source.
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One thread: the converter runs inside a caller's call and must not start its own.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  // Created with the output's channel count, because takeIn() has already spread a mono input when
  // the samples get here.
  resampler_ =
      soxr_create(from.sampleRate, to.sampleRate, to.channels, &error, &io, &quality, &runtime);
  if (error || !resampler_) {
    if (resampler_) soxr_delete(resampler_);
    resampler_ = nullptr;
    throw SpeechAnalysisError(std::string("libsoxr refused the conversion: ") +
                              (error ? error : "no resampler"));
  }
}

SpeechAudioConverter::~SpeechAudioConverter() {
  if (resampler_) soxr_delete(resampler_);
}

SpeechAudioConverter::SpeechAudioConverter(SpeechAudioConverter&& other) noexcept
    : from_(other.from_),
      to_(other.to_),
      resampler_(std::exchange(other.resampler_, nullptr)),
      inputEnded_(other.inputEnded_),
      flushed_(other.flushed_),
      pending_(std::move(other.pending_)),
      scratch_(std::move(other.scratch_)) {}

SpeechAudioConverter& SpeechAudioConverter::operator=(SpeechAudioConverter&& other) noexcept {
  if (this != &other) {
    // The old resampler has to go before its pointer is overwritten; the self-assignment check
    // above keeps this from deleting the one to be kept.
    if (resampler_) soxr_delete(resampler_);
    from_ = other.from_;
    to_ = other.to_;
    resampler_ = std::exchange(other.resampler_, nullptr);
    inputEnded_ = other.inputEnded_;
    flushed_ = other.flushed_;
    pending_ = std::move(other.pending_);
    scratch_ = std::move(other.scratch_);
  }
  return *this;
}

void SpeechAudioConverter::takeIn(const SpeechAudioBuffer& buffer) {
  const std::uint32_t frames = buffer.frameLength();
  pending_.reserve(pending_.size() + std::size_t{frames} * to_.channels);
  for (std::uint32_t frame = 0; frame < frames; ++frame) {
    // Channels run in the inner loop to give interleaved order: mono frames a, b for a stereo
    // output become a, a, b, b.
    for (std::uint32_t channel = 0; channel < to_.channels; ++channel) {
      // A mono input is heard on every output channel.
      pending_.push_back(buffer.sample(from_.channels == 1 ? 0 : channel, frame));
    }
  }
}

void SpeechAudioConverter::writeOut(SpeechAudioBuffer& output, std::uint32_t at,
                                    const float* samples, std::size_t frames) const {
  for (std::size_t frame = 0; frame < frames; ++frame) {
    for (std::uint32_t channel = 0; channel < to_.channels; ++channel) {
      output.setSample(channel, at + static_cast<std::uint32_t>(frame),
                       samples[frame * to_.channels + channel]);
    }
  }
}

SpeechAudioConverter::OutputStatus SpeechAudioConverter::convert(SpeechAudioBuffer& output,
                                                                 std::optional<std::string>& error,
                                                                 const InputBlock& input) {
  // Done before the format check, so a refused buffer does not keep an old length that passes for
  // fresh output.
  output.setFrameLength(0);
  if (output.format() != to_) {
    error = "the output buffer is " + output.format().description() + ", not " + to_.description();
    return OutputStatus::error;
  }
  const std::uint32_t capacity = output.frameCapacity();
  std::uint32_t written = 0;
  bool dry = false;

  // Asks the block for more when nothing is pending; false when it has nothing now.
  const auto fetch = [&]() -> bool {
    // dry lasts for this call only, so a block that had nothing is asked again on the next
    // convert(); inputEnded_ lasts for the converter's life.
    if (inputEnded_ || dry) return false;
    InputStatus status = InputStatus::noDataNow;
    const double ratio = to_.sampleRate / from_.sampleRate;
    // The added frame makes up for the fraction the cast drops. An empty output of 480 frames
    // going from 16000 to 48000 Hz has ratio 3 and asks for 160 + 1 = 161.
    const auto needed = static_cast<std::uint32_t>((capacity - written) / ratio) + 1;
    const SpeechAudioBuffer* buffer = input ? input(needed, status) : nullptr;
    if (status == InputStatus::haveData && buffer) {
      // Checked before takeIn(), which reads channels by the count in from_ and would index
      // outside a buffer that has fewer.
      if (buffer->format() != from_) {
        error = "the input buffer is " + buffer->format().description() + ", not " +
                from_.description();
        return false;
      }
      takeIn(*buffer);
      return true;
    }
    if (status == InputStatus::endOfStream) {
      inputEnded_ = true;
    } else {
      // haveData with a null buffer also ends up here and counts as nothing for now.
      dry = true;
    }
    return false;
  };

  while (written < capacity && !error) {
    // A fetch that brings nothing is no reason to stop unless it failed: the resampler may still
    // have output ready, or may now have to be flushed.
    if (pending_.empty() && !fetch() && error) break;
    if (!resampler_) {
      if (pending_.empty()) break;
      // Frames that do not fit stay in pending_ and come first in the next call.
      const std::size_t frames = std::min<std::size_t>(pendingFrames(), capacity - written);
      writeOut(output, written, pending_.data(), frames);
      pending_.erase(pending_.begin(),
                     pending_.begin() + static_cast<std::ptrdiff_t>(frames * to_.channels));
      written += static_cast<std::uint32_t>(frames);
      continue;
    }
    if (flushed_) break;
    // A null input tells the resampler that the stream has ended, so it lets out what it holds;
    // an empty but present input only asks for what it has ready.
    const bool ending = inputEnded_ && pending_.empty();
    static const float none = 0.0f;
    const float* in = ending ? nullptr : (pending_.empty() ? &none : pending_.data());
    scratch_.resize(std::size_t{capacity - written} * to_.channels);
    std::size_t taken = 0;
    std::size_t made = 0;
    const soxr_error_t failure = soxr_process(resampler_, in, ending ? 0 : pendingFrames(), &taken,
                                              scratch_.data(), capacity - written, &made);
    if (failure) {
      error = std::string("libsoxr failed: ") + failure;
      break;
    }
    // The resampler may take fewer frames than it was offered, so just those taken leave the
    // queue.
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(taken * to_.channels));
    writeOut(output, written, scratch_.data(), made);
    written += static_cast<std::uint32_t>(made);
    if (made == 0) {
      if (ending) {
        // Ending with nothing made means the resampler is empty; the flag keeps later calls from
        // processing a finished stream again.
        flushed_ = true;
        break;
      }
      // Nothing came out of what is pending: wait for more input rather than spin.
      if (taken == 0 && !fetch()) break;
    }
  }

  output.setFrameLength(written);
  if (error) return OutputStatus::error;
  // A full output is reported as haveData even if the stream ended with it; the end then shows up
  // in a later call.
  if (written == capacity) return OutputStatus::haveData;
  const bool drained = pending_.empty() && (resampler_ ? flushed_ : true);
  if (inputEnded_ && drained) return OutputStatus::endOfStream;
  return OutputStatus::inputRanDry;
}

std::optional<SpeechAudioBuffer> SpeechAudioConverter::convertBuffer(
    const SpeechAudioBuffer& input) {
  // 1600 frames from 16000 to 48000 Hz give 3 * 1600 + 32 = 4832.
  const double capacity = to_.sampleRate / input.format().sampleRate * input.frameLength() + 32.0;
  // Written as a negation so that NaN is turned away as well.
  if (!(capacity >= 0) || capacity > static_cast<double>(SpeechAudioBuffer::maxFrames)) {
    return std::nullopt;
  }
  auto output = SpeechAudioBuffer::make(to_, static_cast<std::uint64_t>(capacity));
  if (!output) return std::nullopt;
  bool given = false;
  std::optional<std::string> error;
  convert(*output, error, [&](std::uint32_t, InputStatus& status) -> const SpeechAudioBuffer* {
    if (given) {
      // Not endOfStream: that would flush the resampler and close the stream after its first
      // buffer.
      status = InputStatus::noDataNow;
      return nullptr;
    }
    given = true;
    status = InputStatus::haveData;
    return &input;
  });
  if (error) return std::nullopt;
  // The length can be 0 when the resampler has kept everything so far; that is still a success,
  // not none.
  return output;
}

std::optional<SpeechAudioBuffer> SpeechAudioConverter::drain() {
  constexpr std::uint32_t step = 4096;
  auto output = SpeechAudioBuffer::make(to_, step);
  if (!output) return std::nullopt;
  std::optional<std::string> error;
  convert(*output, error, [](std::uint32_t, InputStatus& status) -> const SpeechAudioBuffer* {
    // Sets inputEnded_ for good, so a later convertBuffer() would take in nothing. Call drain()
    // repeatedly until it returns none, as one call yields at most 4096 frames.
    status = InputStatus::endOfStream;
    return nullptr;
  });
  if (error || output->frameLength() == 0) return std::nullopt;
  return output;
}

}  // namespace nelva
