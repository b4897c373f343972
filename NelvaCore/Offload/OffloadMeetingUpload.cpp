/*
 * Carries one meeting from offer to finished record, with a single answer variable as the state
 * that decides each step. An offer answered need leads to sending and one commit; processing leads
 * to repeated offers; another state is handed straight back to the caller. The record is decoded
 * separately, from the answer that came back.
 */
#include "NelvaCore/Offload/OffloadMeetingUpload.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Offload/OffloadPiece.hpp"

namespace nelva::OffloadMeetingUpload {

namespace {

using State = OffloadMeetingState::State;

}  // namespace

OffloadMeetingOfferAnswer upload(OffloadClient& client, const OffloadMeetingOffer& offer,
                                 const ChunkStore& store, const Events& events,
                                 const Settings& settings, std::stop_token stop) {
  OffloadMeetingOfferAnswer answer = client.offerMeeting(offer);
  if (answer.state.state == State::need) {
    // A need without a list counts as nothing held, so every offered file is sent.
    const std::vector<OffloadChunkFile> have =
        answer.state.have.value_or(std::vector<OffloadChunkFile>{});
    std::vector<OffloadChunkFile> missing;
    for (const OffloadChunkFile& file : offer.files()) {
      // Files match by their whole value, so a held file that differs in one compared field is
      // sent again.
      if (std::ranges::find(have, file) == have.end()) missing.push_back(file);
    }
    if (events.sending) events.sending(missing.size(), have.size());
    std::size_t sent = 0;
    std::size_t bytes = 0;
    for (const OffloadChunkFile& file : missing) {
      const std::string text = readWholeFile(store.url(file.index, file.track));
      const OffloadBytes content(text.begin(), text.end());
      for (const OffloadPiece& piece : OffloadPiece::split(content, offer.id, file)) {
        client.sendPiece(piece);
      }
      bytes += content.size();
      if (events.sent) events.sent(++sent, missing.size(), bytes);
    }
    // A commit can answer need again; nothing is resent here, and that answer goes back to the
    // caller.
    answer.state = client.commitMeeting(offer.id);
  }
  // Also reached when the first offer was already answered processing, with nothing sent.
  if (answer.state.state == State::processing && events.processing) events.processing();
  const auto until =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(settings.finishTimeout);
  // The limit is tested before the sleep, so the last question may fall slightly after it.
  while (answer.state.state == State::processing && !stop.stop_requested() &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(settings.askEvery);
    answer = client.offerMeeting(offer);
  }
  return answer;
}

std::optional<MeetingRecord> finishedRecord(const OffloadMeetingOfferAnswer& answer) {
  // Both tests are needed, since the result is optional even with done.
  if (answer.state.state != State::done || !answer.result) return std::nullopt;
  return MeetingLibrary::decode(std::string_view(
      reinterpret_cast<const char*>(answer.result->data()), answer.result->size()));
}

}  // namespace nelva::OffloadMeetingUpload
