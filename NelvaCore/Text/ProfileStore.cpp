/*
 * Answers questions about the saved profile from one cached pair, the profile and its vocabulary,
 * which the first question fills and a save empties.
 */
#include "NelvaCore/Text/ProfileStore.hpp"

namespace nelva {

ProfileStore::ProfileStore(std::filesystem::path url, std::optional<std::filesystem::path> packs)
    : url_(std::move(url)), packs_(std::move(packs)) {}

ProfileStore& ProfileStore::shared() {
  static ProfileStore store(UserProfile::defaultURL(), ProfessionPack::folder());
  return store;
}

const ProfileStore::Loaded& ProfileStore::filled(
    [[maybe_unused]] std::unique_lock<std::mutex>& held) const {
  if (!cached_) {
    auto profile = UserProfile::load(url_);
    auto vocabulary = ProfessionVocabulary::load(url_, packs_);
    // A pair of two nones still fills the cache, so a failed load is not tried again at the next
    // question.
    cached_.emplace(std::move(profile), std::move(vocabulary));
  }
  return *cached_;
}

std::optional<UserProfile> ProfileStore::profile() const {
  std::unique_lock held(lock_);
  // The result is copied out before the lock is released, so a later save cannot pull it from
  // under the caller.
  return filled(held).first;
}

std::optional<ProfessionVocabulary> ProfileStore::vocabulary() const {
  std::unique_lock held(lock_);
  return filled(held).second;
}

bool ProfileStore::isComplete() const {
  std::unique_lock held(lock_);
  const auto& profile = filled(held).first;
  return profile && profile->isComplete();
}

void ProfileStore::save(const UserProfile& profile) {
  profile.save(url_);
  std::lock_guard held(lock_);
  cached_.reset();
}

}  // namespace nelva
