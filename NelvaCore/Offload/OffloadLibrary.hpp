#pragma once

// Where the computer's offload server puts what phones upload: dictations the phone finished on its
// own (and, after each streamed dictation, its final text), and meetings the phone recorded,
// offered, sent in pieces and committed. The phone inbox implements it over the dictation
// history and the meeting library; tests use an in-memory one. A server without a library
// answers uploads with "this Mac does not save recordings".
//
//   library->saveDictation(record, "Rafi's phone");     // may decline quietly
//   auto answer = library->meetingOffer(offer, "Rafi's phone");
//   if (answer.state.state == OffloadMeetingState::State::done) send(*answer.result);
//
// Thread contract: implementations are safe under concurrent calls from several connections.
// Calls block until their work is done (file writes, the meeting library).

#include <optional>
#include <string>

#include "NelvaCore/Offload/OffloadFrame.hpp"
#include "NelvaCore/Offload/OffloadPiece.hpp"
#include "NelvaCore/Offload/OffloadUploads.hpp"

namespace nelva {

// The answer to a meeting offer: what the computer knows of it and, with done, the finished meeting
// record.
struct OffloadMeetingOfferAnswer {
  OffloadMeetingState state;
  std::optional<OffloadBytes> result;  // only with done

  bool operator==(const OffloadMeetingOfferAnswer&) const = default;
};

class OffloadLibrary {
 public:
  virtual ~OffloadLibrary() = default;

  // Stores a dictation of the named phone under the record's id; the same id may come again.
  // Returning is no promise that something was stored (the library may decline: history off,
  // empty text, a dictation the user deleted). Throws only when storing failed.
  virtual void saveDictation(const OffloadDictationRecord& record, const std::string& device) = 0;

  // need (with the chunk files held completely in have), processing, done (with the finished
  // record as result), gone, or failed (with a message). Never throws.
  virtual OffloadMeetingOfferAnswer meetingOffer(const OffloadMeetingOffer& offer,
                                                 const std::string& device) = 0;

  // Stores one piece of one chunk file of an offered meeting; throws OffloadRecordError::badPiece
  // (or a storage error) when it cannot take the piece.
  virtual void meetingPiece(const OffloadPiece& piece) = 0;

  // Every piece was sent: takes the meeting over. processing (now or before), need (with the
  // files present) when some are missing, or failed (with a message). Never throws.
  virtual OffloadMeetingState meetingCommit(const std::string& meetingID) = 0;
};

}  // namespace nelva
