#pragma once

// A voice that renders a list of pieces in the background and hands the finished ones back on
// request, so that playback of the first pieces can start while later ones are being made. The
// English and the Bangla read-aloud engines adopt it; each starts a job with a begin of its own
// (its own voice type).
//
//   engine->begin(ReadAloudText::readingPieces(text, 120, 60), EnglishVoice::mac);
//   for (PiecePoll polled = engine->poll();; polled = engine->poll()) {
//     for (VoicePiece& piece : polled.done) play(piece.index, piece.samples);   // 24 kHz mono
//     if (polled.left == 0) break;
//   }
//   engine->shutdown();
//
// Thread contract: implementations are actors; every operation may be called from any thread,
// and cancel may run while a poll waits for its reply.

#include <vector>

namespace nelva {

// One finished piece: its place in the job and its samples (mono 32-bit floats at 24 kHz).
struct VoicePiece {
  int index = 0;
  std::vector<float> samples;

  bool operator==(const VoicePiece&) const = default;
};

// The pieces finished since the last poll, in the sidecar's order, and how many are still to
// come.
struct PiecePoll {
  std::vector<VoicePiece> done;
  int left = 0;

  bool operator==(const PiecePoll&) const = default;
};

class PieceVoice {
 public:
  virtual ~PieceVoice() = default;
  // Blocks for the sidecar's answer (its budget is 400 ms). Throws when there is no job's
  // sidecar or the request or a piece file fails.
  virtual PiecePoll poll() = 0;
  // Stops the current job; never fails.
  virtual void cancel() = 0;
  // Ends the voice's sidecar process and frees the model; never fails.
  virtual void shutdown() = 0;
};

}  // namespace nelva
