#pragma once

// In-memory stand-ins for what the offload server is given: a pairing store that counts its
// writes, a dictation backend that only answers the welcome's questions, a library that keeps
// uploads in memory with answers the test chooses, and an advertiser that records what it was
// asked to publish. They replace parts that are not under test here (the real pairings file has
// its own suite; the pipeline backend and the phone inbox are not part of this server).

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Offload/OffloadDictationBackend.hpp"
#include "NelvaCore/Offload/OffloadLibrary.hpp"
#include "NelvaCore/Offload/OffloadPairingStore.hpp"
#include "NelvaCore/Platform/Network/ServiceAdvertiser.hpp"

namespace nelva::testing {

class InMemoryPairingStore final : public OffloadPairingStore {
 public:
  std::vector<OffloadPairing> load() const override {
    std::lock_guard guard(lock_);
    return pairings_;
  }
  void save(const std::vector<OffloadPairing>& pairings) override {
    std::lock_guard guard(lock_);
    if (failure_) throw std::runtime_error(*failure_);
    pairings_ = pairings;
    ++writes_;
  }
  std::vector<OffloadPairing> update(const Change& change) override {
    std::lock_guard guard(lock_);
    if (failure_) throw std::runtime_error(*failure_);
    auto changed = pairings_;
    change(changed);
    pairings_ = changed;
    ++writes_;
    return changed;
  }

  int writes() const {
    std::lock_guard guard(lock_);
    return writes_;
  }
  // Every later write throws this text (none: writes work again).
  void failWrites(std::optional<std::string> text) {
    std::lock_guard guard(lock_);
    failure_ = std::move(text);
  }

 private:
  mutable std::mutex lock_;
  std::vector<OffloadPairing> pairings_;
  int writes_ = 0;
  std::optional<std::string> failure_;
};

// Answers the welcome's questions; dictation itself is never asked of it here.
class WelcomeOnlyBackend final : public OffloadDictationBackend {
 public:
  explicit WelcomeOnlyBackend(std::vector<std::string> languages, bool warm)
      : languages_(std::move(languages)), warm_(warm) {}

  std::vector<std::string> languages() const override { return languages_; }
  bool isWarm() override { return warm_; }
  void prewarm() override { throw std::logic_error("the server never prewarms"); }
  void begin(const OffloadStart&, PartialText) override {
    throw std::logic_error("not asked of this backend");
  }
  void append(std::span<const float>) override {}
  OffloadFinal finish() override { throw std::logic_error("not asked of this backend"); }
  void cancel() override {}

 private:
  std::vector<std::string> languages_;
  bool warm_;
};

class InMemoryOffloadLibrary final : public OffloadLibrary {
 public:
  struct Saved {
    OffloadDictationRecord record;
    std::string device;
  };

  void saveDictation(const OffloadDictationRecord& record, const std::string& device) override {
    std::lock_guard guard(lock_);
    if (saveFailure_) throw std::runtime_error(*saveFailure_);
    if (declineSaves_) return;
    saved_.push_back(Saved{record, device});
  }

  OffloadMeetingOfferAnswer meetingOffer(const OffloadMeetingOffer& offer,
                                         const std::string& device) override {
    std::lock_guard guard(lock_);
    offers_.emplace_back(offer.id, device);
    auto found = offerAnswers_.find(offer.id);
    if (found != offerAnswers_.end()) return found->second;
    return {OffloadMeetingState{.id = offer.id,
                                .state = OffloadMeetingState::State::need,
                                .have = std::vector<OffloadChunkFile>{}}};
  }

  void meetingPiece(const OffloadPiece& piece) override {
    std::lock_guard guard(lock_);
    if (rejectPieces_) throw OffloadRecordError::badPiece();
    pieces_.push_back(piece);
  }

  OffloadMeetingState meetingCommit(const std::string& meetingID) override {
    std::lock_guard guard(lock_);
    commits_.push_back(meetingID);
    auto found = commitAnswers_.find(meetingID);
    if (found != commitAnswers_.end()) return found->second;
    return OffloadMeetingState{.id = meetingID, .state = OffloadMeetingState::State::processing};
  }

  // What the test sets up.
  void failSaves(std::optional<std::string> text) {
    std::lock_guard guard(lock_);
    saveFailure_ = std::move(text);
  }
  void declineSaves(bool decline) {
    std::lock_guard guard(lock_);
    declineSaves_ = decline;
  }
  void answerOffer(const std::string& id, OffloadMeetingOfferAnswer answer) {
    std::lock_guard guard(lock_);
    offerAnswers_[id] = std::move(answer);
  }
  void answerCommit(const std::string& id, OffloadMeetingState state) {
    std::lock_guard guard(lock_);
    commitAnswers_[id] = std::move(state);
  }
  void rejectPieces(bool reject) {
    std::lock_guard guard(lock_);
    rejectPieces_ = reject;
  }

  // What arrived.
  std::vector<Saved> saved() const {
    std::lock_guard guard(lock_);
    return saved_;
  }
  std::vector<OffloadPiece> pieces() const {
    std::lock_guard guard(lock_);
    return pieces_;
  }
  std::vector<std::pair<std::string, std::string>> offers() const {
    std::lock_guard guard(lock_);
    return offers_;
  }
  std::vector<std::string> commits() const {
    std::lock_guard guard(lock_);
    return commits_;
  }

 private:
  mutable std::mutex lock_;
  std::optional<std::string> saveFailure_;
  bool declineSaves_ = false;
  bool rejectPieces_ = false;
  std::map<std::string, OffloadMeetingOfferAnswer> offerAnswers_;
  std::map<std::string, OffloadMeetingState> commitAnswers_;
  std::vector<Saved> saved_;
  std::vector<OffloadPiece> pieces_;
  std::vector<std::pair<std::string, std::string>> offers_;
  std::vector<std::string> commits_;
};

// Records every published service and reports it registered, under registeredName when one is
// set (as a network that already knows the name would rename it).
class RecordingAdvertiser final : public ServiceAdvertiser {
 public:
  std::unique_ptr<ServiceAdvertisement> publish(ServiceDescription service,
                                                ChangeHandler onChange) override {
    std::string name;
    {
      std::lock_guard guard(lock_);
      published_.push_back(service);
      name = registeredName_.value_or(service.name);
    }
    return std::make_unique<Advertisement>(
        ServiceEndpoint{.name = name, .type = service.type, .domain = "local"},
        std::move(onChange));
  }

  void setRegisteredName(std::optional<std::string> name) {
    std::lock_guard guard(lock_);
    registeredName_ = std::move(name);
  }
  std::vector<ServiceDescription> published() const {
    std::lock_guard guard(lock_);
    return published_;
  }

 private:
  // Reports from a thread of its own, as a real daemon's answer arrives; joined when withdrawn.
  class Advertisement final : public ServiceAdvertisement {
   public:
    Advertisement(ServiceEndpoint endpoint, ChangeHandler onChange)
        : reporter_([endpoint = std::move(endpoint), onChange = std::move(onChange)] {
            onChange(ServiceRegistrationEvent{.kind = ServiceRegistrationEvent::Kind::added,
                                              .endpoint = endpoint});
          }) {}

   private:
    std::jthread reporter_;
  };

  mutable std::mutex lock_;
  std::optional<std::string> registeredName_;
  std::vector<ServiceDescription> published_;
};

}  // namespace nelva::testing
