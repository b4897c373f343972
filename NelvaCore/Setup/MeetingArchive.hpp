#pragma once

// Setting the whole meeting library and the voice memory aside into a dated archive folder,
// tagged with the signed-in e-mail address the host gives; listing the archives of one address
// that still hold something; and restoring one: the archived meetings move back into the
// library (a meeting the library already holds is skipped and stays archived) and the archived
// voices are merged into the voice memory by name. Meetings move whole, folder by folder; their
// content is never read.
//
//   MeetingArchive archive(MeetingArchive::defaultRoot(), NelvaFolders::root());
//   auto made = archive.archive("rafi@example.com", Date::now());   // none: nothing to archive
//   for (const auto& entry : archive.pending("Rafi@Example.com")) archive.restore(entry);
//
// Layout of one archive folder under the root: "archive.json" (the manifest, never rewritten),
// "Meetings/<the archived items>", and "Voices/voices.json" while the voices are not restored.
//
// Thread contract: a plain value without locks; every call blocks its thread on the file system.
// Nothing here coordinates with the meeting library or the voice memory, which write to the
// same folders.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

class MeetingArchive {
 public:
  struct Manifest {
    std::optional<std::string> email;
    Date archivedAt;
    std::int64_t meetings = 0;
    bool voices = false;
    std::int64_t version = 1;
    bool operator==(const Manifest&) const = default;
  };

  struct Entry {
    std::filesystem::path folder;
    Manifest manifest;
    std::int64_t meetings = 0;  // visible items in the archive's "Meetings" when read
    bool operator==(const Entry&) const = default;
  };

  struct Restored {
    std::int64_t meetings = 0;  // moved back into the library
    std::int64_t skipped = 0;   // left archived: the library holds an item of that name
    std::int64_t voices = 0;    // voices added to the voice memory
    bool operator==(const Restored&) const = default;
  };

  MeetingArchive(std::filesystem::path root, std::filesystem::path appData);

  // The home folder's "Documents/Quennavale Archive".
  static std::filesystem::path defaultRoot();

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& appData() const { return appData_; }

  // "archive.json": pretty-printed, keys sorted, whole-second UTC dates, "/" written as "\/".
  static std::string encode(const Manifest& manifest);
  // Throws JsonDecodingError; "email" may be missing or null, the other four are required.
  static Manifest decode(std::string_view text);

  // A folder's visible members (names not beginning with "."), sorted by their canonical text;
  // empty when the folder cannot be read.
  static std::vector<std::filesystem::path> children(const std::filesystem::path& folder);

  // The items in the library's "Meetings" folder.
  std::int64_t meetingCount() const;

  // Moves the library's items and the voice file into a new archive folder named
  // "<e-mail or Signed out> yyyy-MM-dd HH.mm" (local time; "/" and ":" of the address become
  // "-", a leading "." too; " (2)", " (3)"... when taken). None, creating nothing, when there is
  // nothing to archive. Throws std::invalid_argument for an address holding NUL, and the file
  // system's error of the step that failed (what was moved stays moved).
  std::optional<Entry> archive(const std::optional<std::string>& email, Date now) const;

  // The archives of this address (letter case ignored) that still hold a meeting or the voice
  // file, newest first. Never fails; no address gives none.
  std::vector<Entry> pending(const std::optional<std::string>& email) const;

  // The archive in this folder, whoever it belongs to; none when its manifest cannot be read.
  std::optional<Entry> entry(const std::filesystem::path& folder) const;

  // Moves the archived meetings back, merges the voices and removes what it restored; the
  // archive folder goes when it holds nothing left to restore, the root with its last archive.
  // An archived voice file is kept when it cannot be read or when the live voice file exists
  // but cannot be read (merging into it would lose the live voices). Throws the file system's
  // error of the step that failed.
  Restored restore(const Entry& entry) const;

 private:
  std::filesystem::path root_;
  std::filesystem::path appData_;
};

}  // namespace nelva
