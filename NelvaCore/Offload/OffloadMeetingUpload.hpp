#pragma once

// The phone's side of handing a recorded meeting to the serving machine over a connected client:
// offer it, send every chunk file the server does not hold yet (piece by piece), commit, and ask
// again until the server has finished it or the time limit passes. The caller shows the steps
// through the events and reads the finished record from the last answer.
//
//   auto offer = OffloadMeetingOffer::fromRecord(record, store.chunks(), "auto");
//   auto answer = OffloadMeetingUpload::upload(*client, offer, store, {.sent = showProgress});
//   if (auto finished = OffloadMeetingUpload::finishedRecord(answer)) print(*finished);
//
// Thread contract: upload runs on the calling thread, as the client's operations must (one after
// another), and blocks for as long as the sending takes plus at most finishTimeout of asking;
// each reply is the client's to wait for (its reply time-out). A stop request ends the asking at
// its next turn. The events run on the calling thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>

#include "NelvaCore/Meetings/Records/ChunkStore.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"
#include "NelvaCore/Offload/OffloadClient.hpp"
#include "NelvaCore/Offload/OffloadLibrary.hpp"
#include "NelvaCore/Offload/OffloadUploads.hpp"

namespace nelva::OffloadMeetingUpload {

struct Settings {
  // How long the phone asks for the finished meeting after the commit, and how often.
  std::chrono::duration<double> finishTimeout = std::chrono::minutes(10);
  std::chrono::duration<double> askEvery = std::chrono::milliseconds(500);
};

struct Events {
  // Before the chunk files are sent: how many are missing, how many the server has already.
  std::function<void(std::size_t missing, std::size_t have)> sending;
  // After each file: how many were sent of the missing ones, and their bytes so far.
  std::function<void(std::size_t sent, std::size_t missing, std::size_t bytes)> sent;
  // The server is reading the meeting; the asking begins.
  std::function<void()> processing;
};

// The files are those of the offer, read from the store. Returns the last answer: done with its
// record, processing when the time ran out or stop was requested, or what the server said instead.
// Throws what the client throws, and std::system_error for a chunk file that cannot be read.
OffloadMeetingOfferAnswer upload(OffloadClient& client, const OffloadMeetingOffer& offer,
                                 const ChunkStore& store, const Events& events = {},
                                 const Settings& settings = {}, std::stop_token stop = {});

// The finished record of a done answer; none when it is not done or its record cannot be read.
std::optional<MeetingRecord> finishedRecord(const OffloadMeetingOfferAnswer& answer);

}  // namespace nelva::OffloadMeetingUpload
