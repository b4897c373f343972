#pragma once

// One network connection as a channel of offload frames, used at both ends: the computer's server
// wraps every accepted connection in one, the phone's client its outgoing connection. The channel
// starts the connection and waits, with a time-out, until it is ready; cuts the bytes it reads
// into frames; offers them in arrival order as one stream that ends normally when the peer closes
// or the channel is closed and with an error when the connection fails; encodes and sends frames;
// and counts the bytes it sent, received and still has in flight. It knows nothing of the
// messages inside the frames and has no time-outs of its own once the connection is ready.
//
//   auto channel = OffloadChannel::make(connection, "nelva.offload.client");
//   channel->open(std::chrono::seconds(5));                 // throws OffloadChannelError
//   channel->send(OffloadFrame::withJSON(OffloadFrameType::hello, hello));
//   while (auto frame = channel->frames().next()) { ... }   // ends when the peer closes
//   channel->close();
//
// Received frames wait in the stream until they are read. So that a peer cannot fill memory
// faster than the reader takes frames, the channel stops reading from the connection while more
// than maxBufferedBytes of frames wait, and reads on once the reader has caught up: TCP then holds
// the peer back (also while more than maxBufferedFrames frames wait). The other way, a peer that
// does not read what it is sent cannot make the sender queue without end: a send that would take
// what waits to be sent past maxPendingSendBytes or maxPendingSends fails with
// OffloadChannelError::failed("the peer does not read: ...") instead, and so does every later
// send; the frame stream ends with that error after the frames that wait in it, and the
// connection is cancelled.
//
// Thread contract: every member may be called from any thread. The channel's state lives on its
// serial queue (labelled as given), where the connection's handlers and completions run; open,
// send and close reach it by asynchronous hops, the counters by synchronous ones, so frames sent
// one after another by one thread go out in that order. frames() has one reader at a time. open
// blocks for at most its time-out (a stop request ends it sooner); send(frame) blocks until the
// connection has handed the bytes to the network stack, which a peer that stops reading can delay
// until the connection fails or someone closes the channel.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Offload/OffloadFrame.hpp"
#include "NelvaCore/Platform/Network/NetworkConnection.hpp"

namespace nelva {

class NetworkQueue;

// Why a channel did not open or a send failed. failed carries the network layer's own description
// of its error ("waiting: " first when the connection could not reach its peer); the other cases
// carry nothing. Errors compare by case and text.
class OffloadChannelError : public std::exception {
 public:
  enum class Kind { failed, timedOut, closed };

  static OffloadChannelError failed(std::string text);
  static OffloadChannelError timedOut();
  static OffloadChannelError closed();

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  bool operator==(const OffloadChannelError& other) const {
    return kind_ == other.kind_ && text_ == other.text_;
  }

  // "failed(waiting: Connection refused)", "timedOut" or "closed".
  const char* what() const noexcept override { return diagnostic_.c_str(); }

 private:
  OffloadChannelError(Kind kind, std::string text);

  Kind kind_;
  std::string text_;
  std::string diagnostic_;
};

// The received frames of one channel, in arrival order. Ends normally (none) when the peer
// finished or the channel was closed; throws the connection's OffloadChannelError or the
// decoder's OffloadProtocolError once where the end would be.
class OffloadFrameStream {
 public:
  std::optional<OffloadFrame> next() { return taken(stream_.next()); }
  // Throws NelvaError::deadlineExceeded when nothing arrives before the deadline.
  std::optional<OffloadFrame> next(Deadline deadline) { return taken(stream_.next(deadline)); }
  // Throws CancellationError once stop is requested.
  std::optional<OffloadFrame> next(std::stop_token stop) {
    return taken(stream_.next(std::move(stop)));
  }

 private:
  friend class OffloadChannel;

  std::optional<OffloadFrame> taken(std::optional<OffloadFrame> frame) {
    if (frame && onTaken_) onTaken_(OffloadProtocol::headerSize + frame->payload.size());
    return frame;
  }

  AsyncStream<OffloadFrame> stream_;
  std::function<void(std::size_t)> onTaken_;  // set once, before any frame arrives
};

struct OffloadChannelOptions {
  // Frames (headers included) that may wait in the stream before the channel stops reading, and
  // how many frames: a flood of empty frames costs far more memory than its bytes.
  std::size_t maxBufferedBytes = 8 * 1024 * 1024;
  std::size_t maxBufferedFrames = 65536;
  // Sent frames that the network has not taken yet, in bytes (headers included) and in number
  // (each holds a completion, a TLS record and a place in the queue). A send past either fails
  // the channel: the peer does not read what it is sent.
  std::size_t maxPendingSendBytes = 8 * 1024 * 1024;
  std::size_t maxPendingSends = 65536;
};

class OffloadChannel : public std::enable_shared_from_this<OffloadChannel> {
 public:
  using SendCompletion = std::function<void(const std::optional<OffloadChannelError>&)>;

  // Takes a connection that has not been started; nothing is touched until open.
  static std::shared_ptr<OffloadChannel> make(std::shared_ptr<NetworkConnection> connection,
                                              std::string label,
                                              OffloadChannelOptions options = {});
  ~OffloadChannel();
  OffloadChannel(const OffloadChannel&) = delete;
  OffloadChannel& operator=(const OffloadChannel&) = delete;

  const std::shared_ptr<NetworkConnection>& connection() const { return connection_; }

  // Starts the connection and returns once it is ready. Throws OffloadChannelError::timedOut when
  // the time-out passes first, ::failed when the connection reported waiting or failed, ::closed
  // when it was cancelled (close() meanwhile), and CancellationError when stop is requested; the
  // channel is closed before any of them is thrown. Called at most once, before close().
  void open(std::chrono::duration<double> timeout, std::stop_token stop = {});

  OffloadFrameStream& frames() { return frames_; }

  // Sends the frame and waits until the connection has handed its bytes to the network stack;
  // throws OffloadChannelError::failed when the connection reports an error for it.
  void send(const OffloadFrame& frame);
  // Sends without waiting; the completion (optional) runs on the channel's queue with the
  // outcome. Frames are counted and handed to the connection in any state of the channel.
  void send(const OffloadFrame& frame, SendCompletion completion);

  // Ends the frame stream normally (if it has not ended) and cancels the connection; returns at
  // once.
  void close();

  // Bytes of encoded frames handed to the connection, bytes read from it, and bytes handed to it
  // whose sending has not completed yet.
  std::int64_t bytesSent() const;
  std::int64_t bytesReceived() const;
  std::int64_t pendingBytes() const;
  // Whether the frame stream has ended.
  bool isFinished() const;

 private:
  struct ReadyWaiter;

  OffloadChannel(std::shared_ptr<NetworkConnection> connection, std::string label,
                 OffloadChannelOptions options);

  void beginOpening(const std::shared_ptr<ReadyWaiter>& waiter);
  void stateChanged(NetworkConnectionState state, const std::optional<NetworkError>& error);
  void fail(std::exception_ptr error, bool normalEnd);
  void receiveNext();
  void received(NetworkBytes bytes, bool isComplete, const std::optional<NetworkError>& error);
  void taken(std::size_t bytes);

  const std::shared_ptr<NetworkConnection> connection_;
  const std::shared_ptr<NetworkQueue> queue_;
  const OffloadChannelOptions options_;
  OffloadFrameStream frames_;

  // On the queue only.
  OffloadFrameDecoder decoder_;
  std::shared_ptr<ReadyWaiter> readyWaiter_;
  bool isReady_ = false;
  bool finished_ = false;
  bool receivePaused_ = false;
  std::size_t buffered_ = 0;
  std::int64_t bytesSent_ = 0;
  std::int64_t bytesReceived_ = 0;
  std::int64_t pendingBytes_ = 0;
  std::size_t bufferedFrames_ = 0;

  // What send() has accepted and the network has not taken yet, queue hop included; counted by
  // the senders' threads so that a sender faster than the queue is held to the bound too.
  std::atomic<std::int64_t> unsentBytes_{0};
  std::atomic<std::int64_t> unsentFrames_{0};
  std::atomic<bool> overflowed_{false};
  // Set by open() before its hop to the queue: the destructor, on any thread, may not ask the
  // connection its state, and a connection never started has nothing to cancel.
  std::atomic<bool> opened_{false};
};

}  // namespace nelva
