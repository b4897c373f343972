#include "NelvaCore/Dictation/HistoryStore.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view component = "InMemoryHistoryStore";

// A record made in memory may carry a date that is not a number; it sorts last instead of
// breaking the ordering.
double orderKey(const HistoryRecord& record) {
  const double seconds = record.created.secondsSinceReferenceDate;
  return std::isnan(seconds) ? -std::numeric_limits<double>::infinity() : seconds;
}

std::vector<HistoryRecord> firstOf(std::vector<HistoryRecord> records, int limit) {
  if (limit <= 0) return {};
  if (records.size() > static_cast<std::size_t>(limit)) {
    records.resize(static_cast<std::size_t>(limit));
  }
  return records;
}

}  // namespace

InMemoryHistoryStore::InMemoryHistoryStore(std::vector<HistoryRecord> records,
                                           std::optional<fs::path> fileURL)
    : fileURL_(std::move(fileURL)) {
  if (fileURL_) {
    std::error_code error;
    // Only a regular file is worth protecting; a folder in its place makes every write fail.
    if (fs::is_regular_file(*fileURL_, error)) {
      try {
        const Json json = JsonFields::parse(readWholeFile(*fileURL_, fileLimit));
        for (HistoryRecord& record : JsonFields::decode<std::vector<HistoryRecord>>(json)) {
          std::string key = record.id;
          records_.insert_or_assign(std::move(key), std::move(record));
        }
      } catch (const std::exception& failure) {
        records_.clear();
        damage_ = failure.what();
        Diagnostics::report(component, "history file could not be read; starting empty",
                            fileURL_->string() + ": " + failure.what());
      }
    }
  }
  for (HistoryRecord& record : records) {
    auto key = canonicalUUID(record.id);
    if (!key) {
      Diagnostics::report(component, "record without a UUID left out", record.id);
      continue;
    }
    record.id = *key;
    records_.insert_or_assign(std::move(*key), std::move(record));
  }
}

void InMemoryHistoryStore::save(const HistoryRecord& record) {
  auto key = canonicalUUID(record.id);
  if (!key) throw std::invalid_argument("history record id is not a UUID: \"" + record.id + "\"");
  HistoryRecord stored = record;
  stored.id = *key;
  std::lock_guard lock(mutex_);
  records_.insert_or_assign(std::move(*key), std::move(stored));
  persist();
}

void InMemoryHistoryStore::setFixedText(std::optional<std::string> text, std::string_view id) {
  std::lock_guard lock(mutex_);
  if (auto key = canonicalUUID(id)) {
    if (auto found = records_.find(*key); found != records_.end()) {
      found->second.fixedText = std::move(text);
    }
  }
  persist();
}

void InMemoryHistoryStore::delete_(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (auto key = canonicalUUID(id)) records_.erase(*key);
  persist();
}

void InMemoryHistoryStore::deleteAll() {
  std::lock_guard lock(mutex_);
  records_.clear();
  persist();
}

void InMemoryHistoryStore::purge(Date olderThan) {
  std::lock_guard lock(mutex_);
  std::erase_if(records_, [&](const auto& entry) { return !(entry.second.created >= olderThan); });
  persist();
}

std::optional<HistoryRecord> InMemoryHistoryStore::record(std::string_view id) const {
  auto key = canonicalUUID(id);
  if (!key) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto found = records_.find(*key);
  if (found == records_.end()) return std::nullopt;
  return found->second;
}

std::vector<HistoryRecord> InMemoryHistoryStore::recent(int limit,
                                                        const HistoryFilter& filter) const {
  std::vector<HistoryRecord> selected;
  {
    std::lock_guard lock(mutex_);
    for (HistoryRecord& record : sorted()) {
      if (filter.selects(record)) selected.push_back(std::move(record));
    }
  }
  return firstOf(std::move(selected), limit);
}

std::vector<HistoryRecord> InMemoryHistoryStore::search(std::string_view query,
                                                        const HistoryFilter& filter,
                                                        int limit) const {
  const std::string_view trimmed = Unicode::trimSpacesAndTabs(query);
  if (trimmed.empty()) return recent(limit, filter);
  std::vector<HistoryRecord> found;
  {
    std::lock_guard lock(mutex_);
    for (HistoryRecord& record : sorted()) {
      if (!filter.selects(record)) continue;
      if (Unicode::containsFoldingCase(record.rawText, trimmed) ||
          Unicode::containsFoldingCase(record.cleanText, trimmed) ||
          (record.fixedText && Unicode::containsFoldingCase(*record.fixedText, trimmed))) {
        found.push_back(std::move(record));
      }
    }
  }
  return firstOf(std::move(found), limit);
}

std::vector<HistoryRecord> InMemoryHistoryStore::sorted() const {
  std::vector<HistoryRecord> all;
  all.reserve(records_.size());
  for (const auto& [key, record] : records_) all.push_back(record);
  std::stable_sort(all.begin(), all.end(), [](const HistoryRecord& a, const HistoryRecord& b) {
    return orderKey(a) > orderKey(b);
  });
  return all;
}

void InMemoryHistoryStore::persist() {
  if (!fileURL_) return;
  const fs::path folder = fileURL_->has_parent_path() ? fileURL_->parent_path() : fs::path(".");
  createFolders(folder, ownerOnlyFolder);
  Json array = Json::array();
  for (const HistoryRecord& record : sorted()) {
    Json element;
    to_json(element, record);
    array.push_back(std::move(element));
  }
  const std::string bytes = JsonFields::compact(array);
  if (damage_) moveDamagedFileAside();
  writeFileAtomically(*fileURL_, bytes, ownerOnly);
}

void InMemoryHistoryStore::moveDamagedFileAside() {
  if (const auto aside =
          keepFileAside(*fileURL_, Date::now().unixSeconds(), "the damaged history file")) {
    Diagnostics::report(component, "damaged history file moved aside",
                        aside->string() + " (" + *damage_ + ")");
  }
  damage_.reset();
}

}  // namespace nelva
