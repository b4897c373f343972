#pragma once

// Finds who spoke when in a meeting's tracks by running the speaker model on blocks of audio and
// stitching each block's speakers into meeting-wide ones ("Speaker 1", "Speaker 2", ...). While a
// meeting records, its driver hands over block after block of each track (addBlock); at the end,
// diarize(samples, track) covers what no block has covered yet and returns every turn of the
// track, and finalTurns() merges surplus speakers down to the expected count and renumbers them
// by first appearance.
//
//   auto diarizer = std::make_shared<BlockDiarizer>(backend, BlockDiarizer::Settings{
//       .blockSeconds = 300, .threshold = 0.6f});
//   diarizer->addBlock(block, /*offset=*/300, MeetingTrack::them);      // live, one at a time
//   diarizer->diarize(callAudio, MeetingTrack::them);                   // the rest of the track
//   diarizer->diarize(micAudio, MeetingTrack::me);
//   auto turns = diarizer->finalTurns();
//   auto voices = diarizer->speakerEmbeddings();
//
// Thread contract: an actor. One mutex guards the stitched speakers, the turns and how far each
// track is done; it is never held while the speaker model runs. addBlock, diarize and embed block
// for as long as the backend takes (the backend bounds that) and pass its error on; the other
// operations never wait. The check whether a block is already done happens before the model runs
// and the update after it, so callers hand over the blocks of a track one at a time and in order.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Engines/SpeakerBlockBackend.hpp"
#include "NelvaCore/Meetings/Capture/SpeakerDiarizer.hpp"
#include "NelvaCore/Meetings/Capture/SpeakerStitcher.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva {

class BlockDiarizer final : public SpeakerDiarizer {
 public:
  struct Settings {
    // Length of the blocks that diarize cuts, and of the live blocks the driver hands over.
    double blockSeconds = 300;
    // Least voice similarity at which a block's speaker is taken for a known one.
    float threshold = 0.6f;
    // Expected number of speakers; stored as at least 1.
    std::optional<int> speakerCount;
    // The track that may go to the model in one piece, with the expected count.
    std::optional<MeetingTrack> countTrack;
    // Longest such track, in seconds.
    double wholeTrackSeconds = 3600;

    bool operator==(const Settings&) const = default;
  };

  // Throws std::invalid_argument for a missing backend or a block length that is not a finite
  // number of at least one sample (1/16000 s), which could never advance through a track.
  BlockDiarizer(std::shared_ptr<SpeakerBlockBackend> backend, Settings settings);
  BlockDiarizer(const BlockDiarizer&) = delete;
  BlockDiarizer& operator=(const BlockDiarizer&) = delete;

  // The diarizer for detecting the speakers of a stored meeting again: blocks of 300 s, threshold
  // 0.6, the record's speaker count, and a microphone track of up to an hour in one piece unless
  // the record has call audio with transcript lines on it.
  static std::shared_ptr<BlockDiarizer> forRedetect(const MeetingRecord& record,
                                                    std::shared_ptr<SpeakerBlockBackend> backend);

  std::string name() const override { return "sherpa-blocks"; }
  const Settings& settings() const { return settings_; }
  // Milliseconds spent waiting for the model, summed over every block.
  double modelMs() const;
  // The meeting second up to which blocks of the track have been diarized; 0 before the first.
  double doneUntil(MeetingTrack track) const;

  // Diarizes one block (samples from meeting second `offset`) and stitches its speakers in. A
  // block that starts more than 0.01 s before the track's done point, or has no samples, is
  // ignored. On a model error nothing changes. Throws std::invalid_argument for an offset that is
  // not a finite number.
  void addBlock(std::span<const float> samples, double offset, MeetingTrack track,
                std::optional<int> speakers = std::nullopt);

  using SpeakerDiarizer::diarize;
  // diarize(samples, MeetingTrack::them).
  std::vector<SpeakerTurn> diarize(std::span<const float> samples) override;
  // Diarizes what is not yet done of the track (samples from meeting second 0) in blocks of
  // blockSeconds, a tail shorter than a quarter block joining the last one, or in one piece with
  // the expected count when this is the count track, nothing is done yet and it is no longer
  // than wholeTrackSeconds. Returns every turn of the track. The first model error ends it;
  // blocks stitched before it stay.
  std::vector<SpeakerTurn> diarize(std::span<const float> samples, MeetingTrack track) override;
  // The same for samples that start at meeting second `offset` (readFrom gives one on a whole
  // sample); a done point before the offset starts at the offset.
  // Throws std::invalid_argument for an offset that is not a finite number of at least 0.
  std::vector<SpeakerTurn> diarize(std::span<const float> samples, double offset,
                                   MeetingTrack track);
  // The meeting second from which diarize needs the samples of a track `duration` seconds long:
  // 0 when the whole track goes to the model in one piece, else the track's done point, so that
  // the end of a long meeting reads only what the live blocks left.
  double readFrom(MeetingTrack track, double duration) const;

  // Every meeting-wide speaker's voice by label.
  std::map<std::string, std::vector<float>> speakerEmbeddings() const;

  // With more known speakers than expected: merges the most similar pair that shares a track (or
  // has a speaker without turns) again and again down to the count, then renumbers the speakers
  // by first appearance across both tracks. Returns every turn per track; the merges stay, so a
  // second call finds nothing left to merge.
  std::map<MeetingTrack, std::vector<SpeakerTurn>> finalTurns();

  // The model's voice embedding of the samples.
  std::vector<float> embed(std::span<const float> samples);

 private:
  double doneLocked(MeetingTrack track) const;
  // Whether a track of `seconds`, done up to `done`, goes to the model in one piece with the
  // expected count.
  bool wholeTrack(MeetingTrack track, double seconds, double done) const;
  bool mergeMostSimilarPair();       // with mutex_ held; false when no pair may be merged
  void renumberByFirstAppearance();  // with mutex_ held

  const std::shared_ptr<SpeakerBlockBackend> backend_;
  const Settings settings_;
  mutable std::mutex mutex_;
  SpeakerStitcher stitcher_;
  std::map<MeetingTrack, std::vector<SpeakerTurn>> turns_;
  std::map<MeetingTrack, double> done_;
  double modelMs_ = 0;
};

}  // namespace nelva
