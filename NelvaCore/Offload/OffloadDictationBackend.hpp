#pragma once

// The dictation engine behind the computer's offload server: it turns a phone's streamed audio into
// partial texts and a final text. The server holds one for every connection; only the connection
// that owns it (the one whose start came last) begins, feeds, finishes and cancels dictations,
// while every handshake reads languages() and isWarm(). The pipeline backend implements it over
// the computer's dictation pipeline; tests use an in-memory one.
//
//   backend->begin(start, [&](const std::string& text) { sendPartial(text); });
//   backend->append(samples);          // 16 kHz, as decoded from the phone's PCM
//   OffloadFinal final = backend->finish();
//
// Thread contract: implementations are safe under concurrent calls (they serialise them
// themselves). Calls block until their work is done; the partial callback may be called from any
// thread until finish or cancel returns and must not block.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Offload/OffloadMessages.hpp"

namespace nelva {

class OffloadDictationBackend {
 public:
  using PartialText = std::function<void(const std::string&)>;

  virtual ~OffloadDictationBackend() = default;

  // The language names this computer offers ("english", "bangla"), copied into every welcome.
  virtual std::vector<std::string> languages() const = 0;
  // Whether the engine is prepared.
  virtual bool isWarm() = 0;
  // Prepares the engine; the host calls it, the server never does.
  virtual void prewarm() = 0;
  // Names where the next dictation's audio comes from (the paired phone that streams it, as
  // "phone <device id>"), so that what the recogniser learns about one phone's sound stays with
  // that phone; called before begin. A backend that does not adapt to its source ignores it.
  virtual void useAudioSource(const std::string& source) { (void)source; }
  // Starts one dictation; throws when none could be started (then none runs).
  virtual void begin(const OffloadStart& start, PartialText partial) = 0;
  // Feeds 32-bit samples at 16 kHz.
  virtual void append(std::span<const float> samples) = 0;
  // Ends the dictation and returns its text, language and timings; the server overwrites session,
  // samplesReceived and macFinishMs and may set saved. Throws when no text came of it.
  virtual OffloadFinal finish() = 0;
  // Abandons the dictation without a result; harmless when none runs, and a later begin works.
  virtual void cancel() = 0;
};

}  // namespace nelva
