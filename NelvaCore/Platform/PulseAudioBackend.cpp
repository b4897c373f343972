/*
 * Records the microphone through libpulse and hands it to one tap in buffers of a fixed frame
 * count. Control calls that need the server work out one deadline, make sure of a ready
 * connection, take its loop lock and then query or change the record stream. Samples travel the
 * other way on the loop thread: the read callback gathers them, and full chunks go to the tap.
 * Other callbacks on that thread turn a lost source or a changed default into observer
 * notifications. Device queries need no engine and use a connection of their own.
 */
#include "NelvaCore/Platform/PulseAudioBackend.hpp"

#include <algorithm>
#include <exception>

#include "NelvaCore/Platform/PulseAudioConnection.hpp"

namespace nelva {
namespace {

using Deadline = PulseAudioConnection::Deadline;

// Used when a tap asks for 0 frames, since a chunk of that size would deliver nothing.
constexpr std::uint32_t defaultTapFrames = 1024;

AudioFormat formatOf(const PulseAudioConnection::SourceInfo& source) {
  return {.sampleRate = double(source.spec.rate), .channelCount = source.spec.channels};
}

// Methods ending in Locked expect the caller to hold the loop lock; the static callbacks run on
// the loop thread, which holds it already. Waiting inside a control call releases the lock, so
// stream state can change before the wait returns.
class PulseAudioEngine : public AudioEngine {
 public:
  explicit PulseAudioEngine(PulseAudioOptions options) : options_(std::move(options)) {}

  // The stream goes first, as it belongs to the connection's context. The lock must be released
  // before the connection is destroyed, because that joins the loop thread, which needs the lock
  // to finish.
  ~PulseAudioEngine() override {
    if (!connection_) return;
    {
      PulseAudioConnection::Lock lock(*connection_);
      dropStreamLocked();
      tap_.reset();
    }
    connection_.reset();
  }

  // One deadline covers both connecting and the source query. Another bus, an unreachable server
  // or a missing source gives a default AudioFormat.
  AudioFormat inputFormat(std::uint32_t bus) override {
    if (bus != 0) return {};
    const Deadline deadline = deadlineFromNow();
    if (!ensureConnected(deadline)) return {};
    PulseAudioConnection::Lock lock(*connection_);
    const auto source = currentSourceLocked(deadline);
    return source ? formatOf(*source) : AudioFormat{};
  }

  AudioFormat outputFormat(std::uint32_t bus) override {
    if (bus != 0) return {};
    // The inner scope releases the lock before inputFormat runs, which may replace the connection
    // the lock refers to.
    if (connection_) {
      PulseAudioConnection::Lock lock(*connection_);
      if (streamReadyLocked()) return streamFormat_;
    }
    return inputFormat(bus);
  }

  void installTap(std::uint32_t bus, std::uint32_t bufferSize, std::optional<AudioFormat> format,
                  AudioTapBlock block) override {
    if (bus != 0) throw AudioEngineException("PulseAudioBadBus", "the input has only bus 0");
    // Checked before locking, as outputFormat can connect and wait. With no server it yields a
    // default AudioFormat, so a real format is refused.
    if (format && *format != outputFormat(bus)) {
      throw AudioEngineException("PulseAudioBadFormat", "a tap takes the input's own format");
    }
    if (!connection_ && !makeConnection()) {
      throw AudioEngineException("PulseAudioUnavailable", "no PulseAudio client could be made");
    }
    PulseAudioConnection::Lock lock(*connection_);
    if (tap_) throw AudioEngineException("PulseAudioTapInstalled", "bus 0 already has a tap");
    tap_ = std::make_shared<AudioTapBlock>(std::move(block));
    // start derives the server's fragment size from this value. A tap installed on a running
    // stream still gets its own size, because deliverPending cuts the chunks.
    tapFrames_ = bufferSize > 0 ? bufferSize : defaultTapFrames;
    pending_.clear();
  }

  void removeTap(std::uint32_t bus) override {
    if (bus != 0 || !connection_) return;
    // Taken under the loop lock, which the loop thread holds while it runs the tap: once this
    // returns the tap is not running and never runs again.
    PulseAudioConnection::Lock lock(*connection_);
    tap_.reset();
    pending_.clear();
  }

  void prepare() override { ensureConnected(deadlineFromNow()); }

  // Opens a record stream on the current source and waits until it is ready. A ready stream is
  // left alone, so a second call changes nothing; a dead one is dropped first. Failures after the
  // stream is made drop it again, so none stays half open.
  bool start() override {
    const Deadline deadline = deadlineFromNow();
    if (!ensureConnected(deadline)) return false;
    PulseAudioConnection::Lock lock(*connection_);
    if (streamReadyLocked()) return true;
    dropStreamLocked();
    const auto source = currentSourceLocked(deadline);
    if (!source || source->spec.rate == 0 || source->spec.channels == 0) return false;

    // The source's own rate and channel count in float: the server hands the samples over as
    // they are, and any conversion happens in the caller's converter.
    const pa_sample_spec spec{.format = PA_SAMPLE_FLOAT32LE,
                              .rate = source->spec.rate,
                              .channels = source->spec.channels};
    pa_channel_map map = source->channelMap;
    // The map must have as many channels as the spec, or pa_stream_new refuses it. The replacement
    // gives channels beyond a default layout auxiliary positions.
    if (!pa_channel_map_valid(&map) || map.channels != spec.channels) {
      pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    }
    stream_ = pa_stream_new(connection_->context(), "Microphone", &spec, &map);
    if (!stream_) return false;
    pa_stream_set_state_callback(stream_, &PulseAudioEngine::streamStateChanged, this);
    pa_stream_set_read_callback(stream_, &PulseAudioEngine::streamReadable, this);
    pa_stream_set_moved_callback(stream_, &PulseAudioEngine::streamMoved, this);

    pa_buffer_attr attributes{};
    // The largest 32-bit value leaves a field to the server; fragsize is the one that shapes a
    // record stream.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // One tap buffer in bytes: 1024 frames of stereo float are 1024 * 2 * 4 = 8192. With
    // PA_STREAM_ADJUST_LATENCY the server also tunes the source's latency to it.
    attributes.fragsize = static_cast<std::uint32_t>(tapFrames_ * pa_frame_size(&spec));
    // Unpinned, the stream follows the server's default source; pinned, it stays on its source
    // and dies with it, which is reported as a route change.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                      (pinned_ ? PA_STREAM_DONT_MOVE : 0));
    if (pa_stream_connect_record(stream_, pinned_ ? source->name.c_str() : nullptr, &attributes,
                                 flags) < 0) {
      dropStreamLocked();
      return false;
    }
    // A failed or terminated stream ends the wait early instead of using up the deadline.
    connection_->waitUntil(
        [this] {
          const auto state = pa_stream_get_state(stream_);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        deadline);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      dropStreamLocked();
      return false;
    }
    streamFormat_ = formatOf(*source);
    // Set after the ready state is seen, so a stream that fails while connecting makes start
    // return false without also reporting a route change.
    streamStarted_ = true;
    // Empty for a pinned stream, which makes serverEvent ignore a new default source.
    followedDefault_ = pinned_ ? std::nullopt : std::optional<std::string>(source->name);
    sampleTime_ = 0;
    pending_.clear();
    return true;
  }

  void stop() override {
    if (!connection_) return;
    PulseAudioConnection::Lock lock(*connection_);
    dropStreamLocked();
  }

  bool isRunning() override {
    if (!connection_) return false;
    PulseAudioConnection::Lock lock(*connection_);
    return connection_->ready() && streamReadyLocked();
  }

  // A ready stream's own device comes before pinned_, since the server can move a stream. With no
  // connection the pinned index is the only answer left.
  std::optional<std::uint32_t> inputDeviceID() override {
    const Deadline deadline = deadlineFromNow();
    if (!ensureConnected(deadline)) return pinned_;
    PulseAudioConnection::Lock lock(*connection_);
    if (streamReadyLocked()) return pa_stream_get_device_index(stream_);
    if (pinned_) return pinned_;
    const auto source = currentSourceLocked(deadline);
    if (!source) return std::nullopt;
    return source->index;
  }

  // pinned_ changes last, after the source is found and a ready stream sits on it, so a failure
  // keeps the earlier choice. With no ready stream the index waits for the next start.
  bool setInputDeviceID(std::uint32_t device) override {
    const Deadline deadline = deadlineFromNow();
    if (!ensureConnected(deadline)) return false;
    PulseAudioConnection::Lock lock(*connection_);
    if (!connection_->sourceByIndex(device, deadline)) return false;
    if (streamReadyLocked() && pa_stream_get_device_index(stream_) != device &&
        !moveStreamLocked(device, deadline)) {
      return false;
    }
    pinned_ = device;
    return true;
  }

  ObserverToken addConfigurationChangeObserver(std::function<void()> observer) override {
    return observers_.add(std::move(observer));
  }

  void removeConfigurationChangeObserver(ObserverToken token) override { observers_.remove(token); }

 private:
  Deadline deadlineFromNow() const { return std::chrono::steady_clock::now() + options_.timeout; }

  // Starts the loop thread but does not contact the server; connect does that later, with the
  // observer already in place.
  bool makeConnection() {
    try {
      connection_ = std::make_unique<PulseAudioConnection>(options_.server, options_.clientName);
    } catch (const std::exception&) {
      return false;
    }
    connection_->setStateObserver([this](pa_context_state_t state) {
      // The connection went away under a running stream: the microphone is gone.
      if (!PA_CONTEXT_IS_GOOD(state) && streamStarted_) {
        // Cleared before notifying: a lost connection also fails the stream, and
        // streamStateChanged tests the same flag, so one loss gives one notification.
        streamStarted_ = false;
        observers_.notify();
      }
    });
    return true;
  }

  // A ready connection, replacing one that failed or never connected. The tap stays: without a
  // loop thread nothing reads it, and the new loop has no stream to read it for until start.
  bool ensureConnected(Deadline deadline) {
    if (connection_) {
      PulseAudioConnection::Lock lock(*connection_);
      if (connection_->ready()) return true;
      // The stream refers to the old context, so it must go before the connection does.
      dropStreamLocked();
    }
    connection_.reset();
    if (!makeConnection() || !connection_->connect(deadline)) return false;
    PulseAudioConnection::Lock lock(*connection_);
    // Subscriptions belong to a context, so a replacement connection has to ask for them again.
    pa_context_set_subscribe_callback(connection_->context(), &PulseAudioEngine::serverEvent, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                          PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation* operation =
            pa_context_subscribe(connection_->context(), mask, nullptr, nullptr)) {
      pa_operation_unref(operation);
    }
    return true;
  }

  // A pinned index has no fallback to the default once its source is gone. Unpinned takes two
  // requests, the default's name and then its details, under the same deadline.
  std::optional<PulseAudioConnection::SourceInfo> currentSourceLocked(Deadline deadline) {
    if (pinned_) return connection_->sourceByIndex(*pinned_, deadline);
    const auto name = connection_->defaultSourceName(deadline);
    if (!name || name->empty()) return std::nullopt;
    return connection_->sourceByName(*name, deadline);
  }

  bool streamReadyLocked() const {
    return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  // Callbacks are removed before the disconnect, so a deliberate stop is not reported as a lost
  // microphone. Leftover samples are cleared, or they would be joined to the next stream's.
  void dropStreamLocked() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    streamStarted_ = false;
    pending_.clear();
  }

  bool moveStreamLocked(std::uint32_t device, Deadline deadline) {
    struct Move {
      PulseAudioConnection* connection;
      bool finished = false;
      bool succeeded = false;
    } move{connection_.get()};
    pa_operation* operation = pa_context_move_source_output_by_index(
        connection_->context(), pa_stream_get_index(stream_), device,
        [](pa_context*, int success, void* userdata) {
          auto* m = static_cast<Move*>(userdata);
          m->succeeded = success != 0;
          m->finished = true;
          m->connection->signal();
        },
        &move);
    if (!operation) return false;
    const bool done = connection_->waitUntil([&] { return move.finished; }, deadline);
    // The callback writes to the local move, so a request still open at the deadline must be
    // cancelled before this function returns.
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done && move.succeeded;
  }

  // ---- loop thread, lock held ----

  static void streamStateChanged(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseAudioEngine*>(userdata);
    // Wakes start, which may be waiting for this stream to become ready.
    self->connection_->signal();
    const auto state = pa_stream_get_state(stream);
    // A stream that was running and died (its source unplugged, the server killed it).
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->streamStarted_) {
      self->streamStarted_ = false;
      self->observers_.notify();
    }
  }

  // The stream keeps running, so streamStarted_ stays set. Moves asked for by setInputDeviceID
  // arrive here too.
  static void streamMoved(pa_stream*, void* userdata) {
    static_cast<PulseAudioEngine*>(userdata)->observers_.notify();
  }

  static void streamReadable(pa_stream* stream, std::size_t, void* userdata) {
    static_cast<PulseAudioEngine*>(userdata)->readStream(stream);
  }

  static void serverEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                          void* userdata) {
    auto* self = static_cast<PulseAudioEngine*>(userdata);
    if (!self->streamReadyLocked()) return;
    // One value carries both parts: 0x21 splits into facility 0x01, a source, and kind 0x20, a
    // removal.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
        index == pa_stream_get_device_index(self->stream_)) {
      self->observers_.notify();
      return;
    }
    // A server event does not say what changed, so serverInfoArrived has to sort out whether it
    // was the default source.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER && self->followedDefault_) {
      // The callbacks run on the loop thread, which must not wait: ask and compare later.
      if (pa_operation* operation = pa_context_get_server_info(
              self->connection_->context(), &PulseAudioEngine::serverInfoArrived, self)) {
        pa_operation_unref(operation);
      }
    }
  }

  // Stores the new name before notifying, so repeats stay quiet: while following "a", a reply of
  // "a" does nothing, "b" notifies, and a second "b" does nothing.
  static void serverInfoArrived(pa_context*, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseAudioEngine*>(userdata);
    if (!info || !info->default_source_name || !self->followedDefault_) return;
    if (*self->followedDefault_ == info->default_source_name) return;
    self->followedDefault_ = info->default_source_name;
    self->observers_.notify();
  }

  // Server fragments need not match the tap's buffer size, which is why samples pass through
  // pending_.
  void readStream(pa_stream* stream) {
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      // Zero bytes means the queue is empty and there is nothing to drop. Null data with a byte
      // count is a hole, which must still be dropped.
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
      const std::size_t count = bytes / sizeof(float);
      if (data) {
        const auto* samples = static_cast<const float*>(data);
        pending_.insert(pending_.end(), samples, samples + count);
      } else {
        // A hole in the stream: silence keeps the following samples at their time.
        pending_.resize(pending_.size() + count, 0.0f);
      }
      // The peeked memory is valid until this call, so the copy has to come first.
      pa_stream_drop(stream);
    }
    deliverPending();
  }

  // Delivers whole chunks and keeps the rest for the next read. For 1024 stereo frames a chunk is
  // 2048 floats: 5000 pending floats in a fresh stream give two buffers at sample times 0 and
  // 1024, and 904 floats wait.
  void deliverPending() {
    const std::size_t chunk = std::size_t(tapFrames_) * streamFormat_.channelCount;
    // Without a tap the samples would pile up while the stream runs, and a chunk of 0 would keep
    // the loop below going forever.
    if (!tap_ || chunk == 0) {
      pending_.clear();
      return;
    }
    std::size_t offset = 0;
    while (pending_.size() - offset >= chunk) {
      const auto buffer =
          AudioPCMBuffer::fromInterleaved(streamFormat_, pending_.data() + offset, tapFrames_);
      offset += chunk;
      const AudioTime time{.sampleTime = sampleTime_, .hostTime = audioHostTime()};
      sampleTime_ += tapFrames_;
      // Nothing may unwind through libpulse's C callbacks.
      try {
        (*tap_)(buffer, time);
      } catch (const std::exception&) {
      }
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
  }

  PulseAudioOptions options_;
  // Null until first needed; it may also hold a failed connection, which ensureConnected replaces.
  std::unique_ptr<PulseAudioConnection> connection_;
  // Guarded by the loop lock.
  pa_stream* stream_ = nullptr;
  AudioFormat streamFormat_;
  std::optional<std::string> followedDefault_;
  std::shared_ptr<AudioTapBlock> tap_;
  // The stream reached the ready state; its death after that is a route change.
  bool streamStarted_ = false;
  std::uint32_t tapFrames_ = defaultTapFrames;
  std::vector<float> pending_;
  // Counts frames, not floats, from the moment the stream became ready.
  std::int64_t sampleTime_ = 0;
  // Set by the control thread only.
  std::optional<std::uint32_t> pinned_;
  AudioObserverList observers_;
};

// A short-lived connection for one question to the server.
template <class F>
auto askServer(const PulseAudioOptions& options, F&& question)
    -> decltype(question(std::declval<PulseAudioConnection&>(), Deadline{})) {
  const Deadline deadline = std::chrono::steady_clock::now() + options.timeout;
  std::unique_ptr<PulseAudioConnection> connection;
  try {
    connection = std::make_unique<PulseAudioConnection>(options.server, options.clientName);
  } catch (const std::exception&) {
    // A failure before the question gives an empty result of the question's own type: no devices
    // in a list, or no default device.
    return {};
  }
  if (!connection->connect(deadline)) return {};
  // Declared after the connection, so it is released before the connection is destroyed.
  PulseAudioConnection::Lock lock(*connection);
  return question(*connection, deadline);
}

}  // namespace

PulseAudioBackend::PulseAudioBackend(PulseAudioOptions options) : options_(std::move(options)) {}

std::shared_ptr<AudioEngine> PulseAudioBackend::makeEngine() {
  return std::make_shared<PulseAudioEngine>(options_);
}

std::vector<AudioDeviceInfo> PulseAudioBackend::inputDevices() {
  return askServer(options_, [](PulseAudioConnection& connection, Deadline deadline) {
    std::vector<AudioDeviceInfo> devices;
    const auto sources = connection.sources(deadline);
    if (!sources) return devices;
    for (const auto& source : *sources) {
      // A sink's monitor plays back what the machine outputs; it is no microphone.
      if (source.isMonitor) continue;
      devices.push_back({.id = source.index, .uid = source.name, .name = source.description});
    }
    return devices;
  });
}

std::optional<AudioDeviceInfo> PulseAudioBackend::defaultInputDevice() {
  return askServer(options_, [](PulseAudioConnection& connection, Deadline deadline) {
    std::optional<AudioDeviceInfo> device;
    const auto name = connection.defaultSourceName(deadline);
    if (!name || name->empty()) return device;
    // The source can vanish between the two requests; the lookup then finds nothing and the result
    // stays empty.
    if (const auto source = connection.sourceByName(*name, deadline)) {
      device =
          AudioDeviceInfo{.id = source->index, .uid = source->name, .name = source->description};
    }
    return device;
  });
}

MicrophonePermission PulseAudioBackend::microphonePermission() {
  return MicrophonePermission::authorized;
}

}  // namespace nelva
