#include "NelvaCore/Meetings/Capture/LiveWords.hpp"

#include <exception>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"

namespace nelva {

namespace {

constexpr const char* component = "LiveWords";

// The draining task's own state: what each track has pending, what it last showed and which
// tracks were fed since the last cut. Only that task touches it.
class Captions {
 public:
  Captions(std::shared_ptr<LiveWordsBackend> backend, std::size_t batch,
           AsyncStream<LiveWords::Update> updates)
      : backend_(std::move(backend)), batch_(batch), updates_(std::move(updates)) {}

  void audio(std::vector<float> samples, MeetingTrack track) {
    std::vector<float>& pending = pending_[track];
    pending.insert(pending.end(), samples.begin(), samples.end());
    fed_.insert(track);
    if (pending.size() < batch_) return;
    publish(track, send(track));
  }

  void cut(double at) {
    for (MeetingTrack track : allValues<MeetingTrack>()) {
      if (!fed_.contains(track)) continue;
      // The rest of the utterance goes in first; its running text is about to be replaced.
      if (!pending_[track].empty()) send(track);
      pending_[track].clear();
      std::optional<std::string> sealed = ask("live caption cut failed", [&] {
        return backend_->liveCut(std::string(toString(track)));
      });
      std::string text;
      if (sealed) {
        text = std::move(*sealed);
      } else if (auto shown = lastPartial_.find(track); shown != lastPartial_.end()) {
        text = shown->second;
      }
      lastPartial_.erase(track);
      updates_.yield(LiveWords::Update::sealed(track, std::move(text), at));
    }
    fed_.clear();
  }

  void end() {
    // What was said after the last full batch is shown before the streams end.
    for (MeetingTrack track : allValues<MeetingTrack>()) {
      if (!pending_[track].empty()) publish(track, send(track));
    }
    try {
      backend_->liveEnd();
    } catch (const std::exception& error) {
      Diagnostics::report(component, "ending the live captions failed", error.what());
    }
  }

 private:
  template <class F>
  std::optional<std::string> ask(const char* what, F&& call) {
    try {
      return call();
    } catch (const std::exception& error) {
      Diagnostics::report(component, what, error.what());
    }
    return std::nullopt;
  }

  // Sends everything pending of the track; its running text, or none.
  std::optional<std::string> send(MeetingTrack track) {
    std::vector<float> batch = std::exchange(pending_[track], {});
    return ask("live caption audio failed",
               [&] { return backend_->liveAudio(batch, std::string(toString(track))); });
  }

  // Publishes a running text that differs from the one shown last.
  void publish(MeetingTrack track, std::optional<std::string> text) {
    if (!text) return;
    auto shown = lastPartial_.find(track);
    const std::string& before = shown == lastPartial_.end() ? std::string() : shown->second;
    if (*text == before) return;
    lastPartial_.insert_or_assign(track, *text);
    updates_.yield(LiveWords::Update::partial(track, std::move(*text)));
  }

  const std::shared_ptr<LiveWordsBackend> backend_;
  const std::size_t batch_;
  const AsyncStream<LiveWords::Update> updates_;
  std::map<MeetingTrack, std::vector<float>> pending_;
  std::map<MeetingTrack, std::string> lastPartial_;
  std::set<MeetingTrack> fed_;
};

}  // namespace

LiveWords::LiveWords(std::shared_ptr<LiveWordsBackend> backend, std::size_t batch) {
  if (!backend) throw std::invalid_argument("LiveWords needs a backend");
  drain_ = OwnedTask([captions = std::make_shared<Captions>(std::move(backend), batch, updates),
                      input = input_, updates = updates](std::stop_token stop) {
    try {
      while (auto request = input.next(stop)) {
        if (auto* audio = std::get_if<Audio>(&*request)) {
          captions->audio(std::move(audio->samples), audio->track);
        } else if (const auto* cut = std::get_if<Cut>(&*request)) {
          captions->cut(cut->at);
        } else {
          captions->end();
          break;
        }
      }
    } catch (const CancellationError&) {
      // Destroyed: the requests still queued are dropped.
    }
    updates.finish();
  });
}

LiveWords::~LiveWords() {
  input_.finish();
  drain_.requestStop();
  drain_.join();
  updates.finish();
}

void LiveWords::feed(std::span<const float> samples, MeetingTrack track) {
  input_.yield(
      Audio{.samples = std::vector<float>(samples.begin(), samples.end()), .track = track});
}

void LiveWords::cut(double at) { input_.yield(Cut{.at = at}); }

void LiveWords::end() {
  input_.yield(End{});
  input_.finish();
}

}  // namespace nelva
