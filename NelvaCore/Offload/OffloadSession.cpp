// The dictation session of one connection: start, audio, stop and cancel frames, run on the
// connection's thread one frame at a time, with the one backend the server shares between
// connections.

#include <chrono>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Offload/OffloadPCM.hpp"
#include "NelvaCore/Offload/OffloadServer.hpp"
#include "NelvaCore/Offload/OffloadServerReplies.hpp"

namespace nelva {

namespace {

using OffloadServerReplies::describe;
using OffloadServerReplies::errorFrame;
using Code = OffloadErrorMessage::Code;

bool isServed(const OffloadStart& start) {
  return start.mode == OffloadMode::dictation && start.codec == "pcm16le" &&
         start.sampleRate == OffloadProtocol::sampleRate;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

void OffloadServer::startSession(Connection& connection, const OffloadFrame& frame) {
  const auto start = frame.decode<OffloadStart>();
  if (connection.sync) return;
  // Checked before the backend changes hands: a start the computer cannot serve must not cancel the
  // dictation that is running.
  if (!isServed(start)) {
    connection.channel->send(
        errorFrame(Code::unsupported, "v1: dictation, pcm16le, 16 kHz", start.session));
    return;
  }
  // Runs on the backend's thread until the dictation ends; sends without waiting, so the backend
  // is never held up by the network.
  auto partial = [channel = connection.channel, counter = connection.counter,
                  session = start.session](const std::string& text) {
    try {
      const OffloadPartial message{.session = session, .revision = counter->next(), .text = text};
      channel->send(OffloadFrame::withJSON(OffloadFrameType::partial, message), nullptr);
    } catch (const std::exception& error) {
      Diagnostics::report("OffloadServer", "a partial text could not be sent", error.what());
    }
  };
  bool taken = false;
  std::optional<std::string> failure;
  {
    const SerialTurn::Held turn = backendTurn_.take(lock_);
    bool previous = false;
    taken = takeBackend(connection, previous);
    if (taken) {
      connection.currentSession = start.session;
      connection.samplesReceived = 0;
      connection.counter->reset();
      try {
        if (previous) options_.backend->cancel();
        // Each paired phone is a source of its own: its microphone and room are not the next
        // one's.
        options_.backend->useAudioSource("phone " + connection.deviceID);
        options_.backend->begin(start, std::move(partial));
      } catch (const std::exception& error) {
        // The connection stays the owner: the next accepted start cancels the backend first.
        connection.currentSession.reset();
        failure = describe(error);
      }
    }
  }
  if (!taken) {
    // A newer connection of the phone dictates: this start came from one the phone has left.
    const std::string text = "a newer connection of this phone is dictating";
    emit(OffloadServerEvent::SessionFailed{start.session, text});
    connection.channel->send(errorFrame(Code::busy, text, start.session));
    return;
  }
  if (failure) {
    emit(OffloadServerEvent::SessionFailed{start.session, *failure});
    connection.channel->send(errorFrame(Code::pipeline, *failure, start.session));
    return;
  }
  emit(OffloadServerEvent::SessionStarted{start.session, start.language});
}

void OffloadServer::appendAudio(Connection& connection, const OffloadFrame& frame) {
  if (!connection.currentSession) return;
  const SerialTurn::Held turn = backendTurn_.take(lock_);
  if (!ownsBackend(connection.id)) return;
  const std::vector<float> samples = OffloadPCM::decode(frame.payload);
  connection.samplesReceived += static_cast<std::int64_t>(samples.size());
  options_.backend->append(samples);
}

void OffloadServer::stopSession(Connection& connection, const OffloadFrame& frame) {
  const auto stop = frame.decode<OffloadStop>();
  if (!connection.currentSession || stop.session != *connection.currentSession) return;
  const std::string session = *connection.currentSession;
  // The dictation is over either way.
  connection.currentSession.reset();
  std::optional<OffloadFinal> final;
  std::optional<std::string> failure;
  bool takenOver = false;
  double finishMs = 0;
  {
    const SerialTurn::Held turn = backendTurn_.take(lock_);
    if (!ownsBackend(connection.id)) {
      takenOver = true;
    } else {
      try {
        const auto t0 = std::chrono::steady_clock::now();
        final = options_.backend->finish();
        finishMs = millisecondsSince(t0);
      } catch (const std::exception& error) {
        failure = describe(error);
      }
      // Given up without a cancel, also after a failed finish.
      releaseBackend(connection.id);
    }
  }
  if (takenOver) {
    // A later start ended this dictation; the phone waits for its final all the same.
    const std::string text = "a newer dictation took the recogniser";
    emit(OffloadServerEvent::SessionFailed{session, text});
    connection.channel->send(errorFrame(Code::busy, text, session));
    return;
  }
  if (final) {
    try {
      final->session = session;
      final->samplesReceived = connection.samplesReceived;
      final->macFinishMs = finishMs;
      if (options_.library) {
        const OffloadDictationRecord record{.id = session,
                                            .created = now(),
                                            .language = final->language,
                                            .rawText = final->raw.value_or(final->text),
                                            .cleanText = final->text};
        try {
          options_.library->saveDictation(record, connection.deviceName);
          final->saved = true;
        } catch (const std::exception& error) {
          Diagnostics::report("OffloadServer", "a streamed dictation was not saved", error.what());
          final->saved = false;
        }
      }
      connection.channel->send(OffloadFrame::withJSON(OffloadFrameType::final, *final));
      emit(OffloadServerEvent::SessionFinished{session, final->text, final->macFinishMs});
    } catch (const std::exception& error) {
      failure = describe(error);
    }
  }
  if (failure) {
    emit(OffloadServerEvent::SessionFailed{session, *failure});
    connection.channel->send(errorFrame(Code::pipeline, *failure, session));
  }
}

void OffloadServer::cancelSession(Connection& connection, const OffloadFrame& frame) {
  const auto cancel = frame.decode<OffloadCancel>();
  // A cancel ends only the dictation it names.
  if (!connection.currentSession || cancel.session != *connection.currentSession) return;
  abandonSession(connection);
}

void OffloadServer::abandonSession(Connection& connection) {
  connection.currentSession.reset();
  // Also after a failed begin, which leaves the connection the owner: a connection that has gone
  // must not keep the backend from older ones. Only this connection's own thread makes it the
  // owner, so one that does not own the backend now will not before its next start.
  if (!ownsBackend(connection.id)) return;
  const SerialTurn::Held turn = backendTurn_.take(lock_);
  if (releaseBackend(connection.id)) options_.backend->cancel();
}

bool OffloadServer::takeBackend(const Connection& connection, bool& previous) {
  std::lock_guard guard(lock_);
  previous = owner_.has_value();
  if (owner_ && owner_->order > connection.order) return false;
  owner_ = Owner{connection.id, connection.order};
  return true;
}

bool OffloadServer::ownsBackend(const std::string& connectionID) const {
  std::lock_guard guard(lock_);
  return owner_ && owner_->id == connectionID;
}

bool OffloadServer::releaseBackend(const std::string& connectionID) {
  std::lock_guard guard(lock_);
  if (!owner_ || owner_->id != connectionID) return false;
  owner_.reset();
  return true;
}

}  // namespace nelva
