#pragma once

// The meeting-wide speakers of block diarization. The speaker model numbers the speakers of each
// block on its own; the stitcher keeps one running-mean voice per meeting speaker ("Speaker 1",
// "Speaker 2", ...) and maps every block-local speaker onto the known speaker whose voice is most
// similar, or onto a new one when none reaches the threshold. The block's dominant speaker
// chooses first, and two speakers of one block never share a label. A plain value; the diarizer
// holds one and changes it in place.
//
//   SpeakerStitcher stitcher(0.6f);
//   auto turns = stitcher.add(blockResult, /*offset=*/300);   // meeting seconds
//   stitcher.merge("Speaker 3", "Speaker 1");
//   auto renamed = stitcher.renumber({"Speaker 2", "Speaker 1"});

#include <map>
#include <string>
#include <vector>

#include "NelvaCore/Engines/LocalDiarization.hpp"
#include "NelvaCore/Meetings/Capture/SpeakerTurn.hpp"

namespace nelva {

class SpeakerStitcher {
 public:
  struct Known {
    std::string label;             // "Speaker 3"
    std::vector<float> embedding;  // unit length: a running mean weighted by speaking seconds
    double seconds = 0;            // the weight of that mean

    bool operator==(const Known&) const = default;
  };

  explicit SpeakerStitcher(float threshold) : threshold(threshold) {}

  // Least similarity at which a block-local speaker is taken for a known one; equal counts, a
  // similarity that is not a number never does.
  float threshold;

  // The meeting-wide speakers in creation order (after renumber: in number order).
  const std::vector<Known>& known() const { return known_; }

  // Maps the block's speakers onto known or new speakers and returns the block's turns in
  // meeting seconds (block time plus offset), in segment order. A segment whose speaker has no
  // embedding is dropped; a block without any embedding gives every segment "Speaker 1" and
  // creates nobody. New speakers are numbered in order of their first start in the block.
  std::vector<SpeakerTurn> add(const LocalDiarization& block, double offset);

  // Folds the first speaker into the second (weighted mean of both voices when their lengths
  // agree, seconds summed) and removes the first. Equal or unknown labels change nothing.
  void merge(const std::string& from, const std::string& into);

  // Renames every known speaker "Speaker 1", "Speaker 2", ...: first those of the order that are
  // known, in that order, then the rest in their current order; unknown labels of the order are
  // ignored. Returns the old label of each speaker mapped to its new one.
  std::map<std::string, std::string> renumber(const std::vector<std::string>& order);

  // Every known speaker's stored voice by label.
  std::map<std::string, std::vector<float>> embeddings() const;

 private:
  std::string freshLabel() const;

  std::vector<Known> known_;
};

}  // namespace nelva
