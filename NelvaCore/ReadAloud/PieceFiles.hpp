#pragma once

// The files between a read-aloud engine and its sidecar: the engine's private scratch folder,
// where the sidecar writes finished pieces; the decoding of a piece file (raw little-endian
// 32-bit floats, mono, 24 kHz); the pieces of a "speak_poll" reply, read and deleted only when
// they lie in the scratch folder under the current job's name; and the removal of one model
// subfolder that never follows a symbolic link.
//
//   ScratchFolder scratch("nelva-speak");        // nothing made yet
//   const auto& folder = scratch.ensure();        // <tmp>/nelva-speak-Ab12Cd, mode 0700
//   PiecePoll polled = readPolledPieces(reply, scratch.path(), "read-2");
//   removeModelSubfolder(models, "indic-speak-mlx");
//
// Thread contract: ScratchFolder guards its one field with a mutex and may be used from any
// thread; the functions are free of shared state. Nothing here waits on another process.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/ReadAloud/PieceVoice.hpp"

namespace nelva {

// The byte count divided by 4 (1 to 3 trailing bytes ignored) little-endian floats; a value
// that is not finite becomes 0.
std::vector<float> decodePieceSamples(std::span<const std::uint8_t> bytes);

// A folder of the engine's own under the system's temporary folder, created exclusively
// (mkdtemp, mode 0700) with a random suffix on first use and removed with everything in it when
// the object goes: nobody else can place, swap or read the pieces in it.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string stem);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder, made now when it does not exist yet. Throws std::system_error when it cannot
  // be made.
  std::filesystem::path ensure();
  // The folder once made; none before.
  std::optional<std::filesystem::path> path() const;

 private:
  const std::string stem_;
  mutable std::mutex lock_;
  std::optional<std::filesystem::path> path_;
};

// Whether a path the sidecar named is a piece of the job: directly inside the scratch folder,
// its name beginning with the job's name and "-", no ".." anywhere. A link is no piece; a
// missing file is (reading it fails).
bool isJobPiece(const std::filesystem::path& piece, const std::filesystem::path& scratch,
                std::string_view job);

// Reads a file without following a final symbolic link, then deletes it (a failure to delete
// is ignored). Throws std::system_error when it cannot be read.
std::vector<std::uint8_t> takeFile(const std::filesystem::path& file);

// The pieces of a "speak_poll" reply, for the job named `job` in `scratch` (none: no job, and
// no piece is taken). `done` counts only when it is an array of objects; an element without a
// numeric `index` (truncated) and a text `f32` is skipped, and so is one whose file is not a
// piece of the job (it is neither read nor deleted; reported to Diagnostics). Each piece is
// read, decoded and deleted in order; an unreadable file throws std::system_error (the pieces
// taken so far are dropped, the later files stay). `left` is the reply's number, else 0.
PiecePoll readPolledPieces(const SidecarProcess::Reply& reply,
                           const std::optional<std::filesystem::path>& scratch,
                           std::string_view job);

// Removes the folder `name` inside `parent` with all it holds, without following any symbolic
// link: a link named `name` is itself removed, links inside are removed as links, and nothing
// outside `name` is touched. `name` must be one plain path component. A missing folder is no
// failure. Throws std::invalid_argument for a name that is not one component; other failures
// are reported to Diagnostics and otherwise ignored.
void removeModelSubfolder(const std::filesystem::path& parent, std::string_view name);

}  // namespace nelva
