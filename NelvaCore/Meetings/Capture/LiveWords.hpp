#pragma once

// Live captions of both meeting tracks while they are recorded: the audio of each track is
// gathered into batches for a streaming recogniser, whose running text of the track's current
// utterance comes out as partial updates; when the host cuts, each track fed since the last cut
// is sealed with its final text and the meeting time of the cut.
//
//   LiveWords live(zipformer, 4000);            // batches of at least 4,000 samples per track
//   live.feed(samples, MeetingTrack::me);       // returns at once
//   live.cut(12.5);                             // seal what was said up to 12.5 s
//   live.end();                                 // the recording stopped
//   while (auto update = live.updates.next()) captions.apply(*update);
//
// Thread contract: feed, cut and end only queue a request and never wait, from any thread; the
// requests of all callers are handled in the order they were queued, one at a time, by the one
// task that talks to the backend, so at most one backend call is in flight. updates is
// unbounded and is read by the host on its own task; it finishes once end has been handled.
// Destroying a LiveWords drops the requests not yet handled (without ending the backend's
// streams) and finishes updates; it waits for a backend call in flight.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "NelvaCore/Engines/LiveWordsBackend.hpp"
#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"

namespace nelva {

class LiveWords {
 public:
  // One caption change.
  struct Update {
    // The current, still changing text of the track's utterance.
    struct Partial {
      MeetingTrack track = MeetingTrack::me;
      std::string text;
      bool operator==(const Partial&) const = default;
    };
    // The final text of the track's utterance, cut at `until` seconds of the meeting.
    struct Sealed {
      MeetingTrack track = MeetingTrack::me;
      std::string text;
      double until = 0;
      bool operator==(const Sealed&) const = default;
    };
    using Value = std::variant<Partial, Sealed>;

    Value value;

    static Update partial(MeetingTrack track, std::string text) {
      return {Partial{track, std::move(text)}};
    }
    static Update sealed(MeetingTrack track, std::string text, double until) {
      return {Sealed{track, std::move(text), until}};
    }
    bool operator==(const Update&) const = default;
  };

  // `batch`: the pending samples of one track at which they go to the backend.
  LiveWords(std::shared_ptr<LiveWordsBackend> backend, std::size_t batch);
  ~LiveWords();
  LiveWords(const LiveWords&) = delete;
  LiveWords& operator=(const LiveWords&) = delete;

  // What the host reads.
  const AsyncStream<Update> updates;

  // Queues samples of a track.
  void feed(std::span<const float> samples, MeetingTrack track);
  // Queues a cut at this meeting time, in seconds.
  void cut(double at);
  // Queues the end; requests after it are dropped. Samples still pending then are sent first,
  // so the last words said reach the captions.
  void end();

 private:
  struct Audio {
    std::vector<float> samples;
    MeetingTrack track = MeetingTrack::me;
  };
  struct Cut {
    double at = 0;
  };
  struct End {};
  using Input = std::variant<Audio, Cut, End>;

  const AsyncStream<Input> input_;
  OwnedTask drain_;  // last: stopped and joined before the streams go
};

}  // namespace nelva
