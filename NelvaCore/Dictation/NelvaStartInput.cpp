#include "NelvaCore/Dictation/NelvaStartInput.hpp"

#include <syslog.h>

#include <exception>
#include <string>

#include "NelvaCore/Foundation/Diagnostics.hpp"

namespace {

constexpr std::uint32_t inputBus = 0;
constexpr std::uint32_t tapFrames = 1024;

void reportTapFailure(const std::string& name) {
  syslog(LOG_ERR, "Quennavale could not start the microphone tap (%s)", name.c_str());
  nelva::Diagnostics::report("AudioCapture", "could not start the microphone tap", name);
}

}  // namespace

extern "C" bool NelvaStartInput(nelva::AudioEngine* engine, const nelva::AudioTapBlock* tap) {
  if (!engine || !tap) return false;
  // Nothing may leave a C function; the audio layer's exceptions stand for the platform's own and
  // are named in the log, anything else is named by its message.
  try {
    engine->installTap(inputBus, tapFrames, std::nullopt, *tap);
    return engine->start();
  } catch (const nelva::AudioEngineException& exception) {
    reportTapFailure(exception.name());
  } catch (const std::exception& exception) {
    reportTapFailure(exception.what());
  }
  return false;
}
