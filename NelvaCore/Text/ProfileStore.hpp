#pragma once

// The one place where the host asks for the saved user profile, the vocabulary built from it and
// whether onboarding is complete. The profile file and the packs are read once, on the first
// question, and the result (also a failed one) is kept until a profile is saved through the
// store; edits of the file by other means are not seen until then.
//
//   ProfileStore& store = ProfileStore::shared();   // NelvaFolders::root() / "profile.json"
//   if (!store.isComplete()) { runOnboarding(); store.save(profile); }
//   auto vocabulary = store.vocabulary();           // built from the saved profile
//
// Thread contract: any thread may use a store. One mutex of the store's own guards the cache;
// a fill reads the files while holding it, so concurrent first readers load once and all see
// that one result. save writes the file without the lock, then empties the cache under it, so
// a read that follows a completed save loads the new file. No call re-enters the lock.

#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "NelvaCore/Text/ProfessionVocabulary.hpp"
#include "NelvaCore/Text/UserProfile.hpp"

namespace nelva {

class ProfileStore {
 public:
  // Nothing is read until the first question. `packs` none: vocabularies without pack terms.
  ProfileStore(std::filesystem::path url, std::optional<std::filesystem::path> packs);
  ProfileStore(const ProfileStore&) = delete;
  ProfileStore& operator=(const ProfileStore&) = delete;

  // The process-wide store over UserProfile::defaultURL() and ProfessionPack::folder(), made on
  // first use (exactly once, whichever threads ask), which is when the home folder is taken.
  static ProfileStore& shared();

  const std::filesystem::path& url() const { return url_; }
  const std::optional<std::filesystem::path>& packs() const { return packs_; }

  // None when the file is missing or unreadable.
  std::optional<UserProfile> profile() const;
  // None without a readable, complete profile.
  std::optional<ProfessionVocabulary> vocabulary() const;
  // A profile is cached and complete.
  bool isComplete() const;

  // Writes the profile to url (UserProfile::save) and, when that succeeded, empties the cache.
  // Its errors are rethrown and leave the cache as it was.
  void save(const UserProfile& profile);

 private:
  using Loaded = std::pair<std::optional<UserProfile>, std::optional<ProfessionVocabulary>>;

  // Fills the cache when it is empty; the caller holds the lock.
  const Loaded& filled(std::unique_lock<std::mutex>& held) const;

  const std::filesystem::path url_;
  const std::optional<std::filesystem::path> packs_;
  mutable std::mutex lock_;
  mutable std::optional<Loaded> cached_;
};

}  // namespace nelva
