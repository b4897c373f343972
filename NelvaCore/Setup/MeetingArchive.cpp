/*
 * Moves meetings and the voice file between the live data folder and dated archive folders by
 * renaming, with a small JSON manifest to say whose archive each one is. Archiving writes the
 * manifest before the first move, so an archive cut short can still be listed and restored.
 * Listing and restoring go by what is on disk at that moment; the manifest's counts only record
 * the time of archiving. Restoring handles meetings first, then voices, and deletes the archive
 * folder last. Renames do not copy across file systems, so both base folders must share one.
 */
#include "NelvaCore/Setup/MeetingArchive.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/FolderMembers.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"
#include "NelvaCore/Meetings/Notes/VoiceMemory.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;

const char* const manifestName = "archive.json";
const char* const meetingsName = "Meetings";

fs::path voiceFile(const fs::path& base) { return base / "Voices" / "voices.json"; }

// Does not follow links, so a dangling symbolic link still counts as taken. An error other than
// absence also reads as "not there".
bool entryExists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::string replacingAll(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// The stamp stops at minutes, so two archives of one address within a minute get the same name;
// uniqueFolder separates them.
std::string folderName(const std::optional<std::string>& email, Date now) {
  std::string name = "Signed out";
  if (email) {
    name = replacingAll(replacingAll(*email, '/', '-'), ':', '-');
    // A name beginning with "." would make a hidden archive that is never listed.
    if (!name.empty() && name.front() == '.') name.front() = '-';
  }
  // floor rather than a plain cast, which rounds towards zero: -0.5 must become -1, not 0, for
  // times before the epoch.
  const time_t seconds = static_cast<time_t>(std::floor(now.unixSeconds()));
  tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M", &local);
  return name + " " + stamp;
}

// Only picks a free path and creates nothing. With "X" and "X (2)" taken it returns "X (3)".
fs::path uniqueFolder(const fs::path& root, const std::string& name) {
  fs::path candidate = root / name;
  for (std::int64_t number = 2; entryExists(candidate); ++number) {
    candidate = root / (name + " (" + std::to_string(number) + ")");
  }
  return candidate;
}

// Voices of a voice memory file; none when it cannot be read or does not decode.
std::optional<std::vector<KnownVoice>> readVoices(const fs::path& file) {
  // Failure has to stay distinct from an empty list: restore deletes the archived file after
  // merging an empty list, but keeps it when there is no list.
  try {
    return MeetingLibrary::decoder.decode(readWholeFile(file, VoiceMemory::fileLimit))
        .get<std::vector<KnownVoice>>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Turning failures into none lets pending pass over a foreign or damaged folder instead of failing
// the whole listing.
std::optional<MeetingArchive::Manifest> readManifest(const fs::path& folder) {
  try {
    return MeetingArchive::decode(readWholeFile(folder / manifestName));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

MeetingArchive::MeetingArchive(fs::path root, fs::path appData)
    : root_(std::move(root)), appData_(std::move(appData)) {}

fs::path MeetingArchive::defaultRoot() {
  return NelvaFolders::home() / "Documents" / "Quennavale Archive";
}

std::string MeetingArchive::encode(const Manifest& manifest) {
  Json json = Json::object();
  JsonFields::set<JsonForms::ISODate>(json, "archivedAt", manifest.archivedAt);
  JsonFields::setOptional(json, "email", manifest.email);
  json["meetings"] = manifest.meetings;
  json["version"] = manifest.version;
  json["voices"] = manifest.voices;
  std::string text = json.dump(2);
  // Outside strings JSON has no "/", so every one here sits in a string.
  std::string escaped;
  // The text a/b is written as a\/b, which a JSON parser reads back as a/b, so decode needs no
  // matching step.
  for (const char c : text) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

MeetingArchive::Manifest MeetingArchive::decode(std::string_view text) {
  const Json json = JsonFields::parseObject(text);
  Manifest manifest;
  manifest.email = JsonFields::optional<std::string>(json, "email");
  manifest.archivedAt = JsonFields::required<JsonForms::ISODate>(json, "archivedAt");
  manifest.meetings = JsonFields::required<std::int64_t>(json, "meetings");
  manifest.voices = JsonFields::required<bool>(json, "voices");
  manifest.version = JsonFields::required<std::int64_t>(json, "version");
  return manifest;
}

std::vector<fs::path> MeetingArchive::children(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> found;
  for (const fs::path& member : folderMembers(folder)) {
    const std::string name = member.filename().string();
    // Hidden files such as .DS_Store therefore neither count as meetings nor keep an emptied root
    // folder alive in restore.
    if (name.starts_with(".")) continue;
    found.emplace_back(Unicode::canonicalKey(name), member);
  }
  // Compares the keys alone; members with equal keys keep the order folderMembers gave them.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> paths;
  for (auto& [key, path] : found) paths.push_back(std::move(path));
  return paths;
}

std::int64_t MeetingArchive::meetingCount() const {
  return static_cast<std::int64_t>(children(appData_ / meetingsName).size());
}

std::optional<MeetingArchive::Entry> MeetingArchive::archive(
    const std::optional<std::string>& email, Date now) const {
  // Checked before the disk is touched, because the system calls would end the path at the NUL.
  if (email && email->find('\0') != std::string::npos) {
    throw std::invalid_argument("An archive's e-mail address cannot hold a NUL character");
  }
  const auto items = children(appData_ / meetingsName);
  const bool hasVoices = entryExists(voiceFile(appData_));
  if (items.empty() && !hasVoices) return std::nullopt;

  const fs::path folder = uniqueFolder(root_, folderName(email, now));
  fs::create_directories(folder / meetingsName);
  const Manifest manifest{email, now, static_cast<std::int64_t>(items.size()), hasVoices, 1};
  // Written before the moves: if a later rename throws, the items already moved sit in a folder
  // that pending can recognise. If encoding or writing throws, the library is still whole.
  writeFileAtomically(folder / manifestName, encode(manifest));
  for (const auto& item : items) fs::rename(item, folder / meetingsName / item.filename());
  if (hasVoices) {
    fs::create_directories(folder / "Voices");
    fs::rename(voiceFile(appData_), voiceFile(folder));
  }
  return Entry{folder, manifest, manifest.meetings};
}

std::vector<MeetingArchive::Entry> MeetingArchive::pending(
    const std::optional<std::string>& email) const {
  if (!email) return {};
  const std::string wanted = Unicode::lowercased(*email);
  // Without this an empty address would match manifests that hold an empty address.
  if (wanted.empty()) return {};
  std::vector<Entry> entries;
  for (const auto& folder : children(root_)) {
    auto found = entry(folder);
    // Archives made while signed out carry no address, so they are not listed here; entry can
    // still open them by folder.
    if (!found || !found->manifest.email) continue;
    if (Unicode::lowercased(*found->manifest.email) != wanted) continue;
    // Uses the count taken from disk, not the manifest's, so an archive whose meetings have all
    // gone back drops out unless its voice file remains.
    if (found->meetings == 0 && !entryExists(voiceFile(folder))) continue;
    entries.push_back(std::move(*found));
  }
  // The sort is stable, so archives with equal dates stay in the name order that children
  // produced.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.manifest.archivedAt > b.manifest.archivedAt;
  });
  return entries;
}

std::optional<MeetingArchive::Entry> MeetingArchive::entry(const fs::path& folder) const {
  auto manifest = readManifest(folder);
  if (!manifest) return std::nullopt;
  return Entry{folder, *manifest,
               static_cast<std::int64_t>(children(folder / meetingsName).size())};
}

// Uses only the entry's folder and reads its contents afresh, so an entry listed earlier may carry
// outdated counts without harm.
MeetingArchive::Restored MeetingArchive::restore(const Entry& entry) const {
  Restored restored;
  const fs::path library = appData_ / meetingsName;
  fs::create_directories(library);
  for (const auto& item : children(entry.folder / meetingsName)) {
    const fs::path target = library / item.filename();
    // Tested first because a rename would silently replace an existing file of that name.
    if (entryExists(target)) {
      ++restored.skipped;
      continue;
    }
    fs::rename(item, target);
    ++restored.meetings;
  }

  const fs::path archivedVoices = voiceFile(entry.folder);
  if (const auto archived = readVoices(archivedVoices)) {
    const fs::path liveFile = voiceFile(appData_);
    std::optional<std::vector<KnownVoice>> live;
    if (entryExists(liveFile)) {
      live = readVoices(liveFile);
    } else {
      // No live file means an empty memory, so every archived voice counts as new.
      live.emplace();
    }
    // A live file that is there but unreadable is not overwritten: the archived voices stay
    // archived until it reads again.
    if (live) {
      std::vector<KnownVoice> merged = *live;
      for (const auto& voice : *archived) {
        // Looks only at the live voices. With live A, B and archived B, C, the merged list is A,
        // B, C and one voice is reported; the live entry for B wins.
        const bool known = std::any_of(live->begin(), live->end(),
                                       [&](const KnownVoice& v) { return v.name == voice.name; });
        if (!known) merged.push_back(voice);
      }
      restored.voices = static_cast<std::int64_t>(merged.size() - live->size());
      if (restored.voices > 0) {
        fs::create_directories(liveFile.parent_path());
        writeFileAtomically(liveFile, MeetingLibrary::encoder.encode(Json(merged)));
      }
      // Comes after the write, so a failed write leaves the archived voices in place. It also runs
      // when no voice was new, since the live file then already has every name.
      fs::remove_all(archivedVoices.parent_path());
    }
  }

  // Only an archive with nothing left to restore goes; a voice file that could not be merged
  // keeps it, like a skipped meeting.
  if (restored.skipped == 0 && !entryExists(archivedVoices)) {
    fs::remove_all(entry.folder);
    if (children(root_).empty()) {
      std::error_code ignored;
      // Errors are ignored because the restore itself is complete by now; a root that cannot be
      // removed must not make it fail.
      fs::remove_all(root_, ignored);
    }
  }
  return restored;
}

}  // namespace nelva
