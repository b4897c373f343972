#pragma once

// The Python child process (the sidecar) that a speech engine talks to: one JSON object per line
// on the child's standard input and output, replies matched to requests by id.
//
// Each start of a child (a launch) has a generation number and its own reader thread, which
// splits the child's output into lines and completes the waiting request of each reply's id.
// When that child's output ends, its waiting requests fail with "sidecar exited" and the child is
// forgotten, so the next request starts a new one (ids go on counting); a child that closed its
// output but lives on is given `outputGrace` to exit and is then killed. A reader only ever fails
// the requests sent to its own child, so an old child's end never disturbs a new one. A request
// may be pinned to one child: then it is never sent to another, and nothing is started for it.
// Abnormal exits (a non-zero status or a signal, never an end caused by terminate or by this
// object) are reported to CrashReports; the failures swallowed here (lines that answer nobody,
// over-long lines, children ended for misbehaving) go to Diagnostics.
//
// Thread contract: every operation may be called from any thread, and any number of requests may
// wait at once. One mutex guards the state and is never held while a request waits for its reply
// or while a line is written; each child has a second one that keeps its lines from
// interleaving. Blocking calls and their bounds: request and exchange wait until their Bound's
// deadline or stop token (defaultTimeout when none is given), writing included; terminate never
// waits (the kill after `terminateGrace` happens on the child's waiter thread); waitUntilEnded
// until its deadline. A child that has gone is torn down (its threads joined) by a job of the
// shared TaskPool, never on a caller's thread. Destroying the object ends its children the way
// terminate does, but quietly (no report, no waiting request left), and waits for its readers to
// let go (at most `outputGrace` and a second).
//
//   SidecarProcess sidecar(paths.python, *BanglaStackPaths::sidecarScript());
//   auto loaded = sidecar.exchange("load", {{"whisper", folder}, {"threads", 4}},
//                                  {.deadline = deadlineAfter(300)});
//   auto reply = sidecar.request("wen", {{"pcm", SidecarProcess::encode(samples)}},
//                                {.deadline = deadlineAfter(60), .child = loaded.child});
//   std::string text = SidecarProcess::text(reply, "text").value_or("");

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Platform/ChildProcess.hpp"

namespace nelva {

class SidecarProcess {
 public:
  // The error of a request at the protocol level: a reply that is not ok, a failed write, the
  // child's end, terminate, a deadline that passed.
  struct Failure : std::exception {
    explicit Failure(std::string text) : description(std::move(text)) {}
    const char* what() const noexcept override { return description.c_str(); }
    bool operator==(const Failure& other) const { return description == other.description; }
    std::string description;
  };
  // A request pinned to a child that no longer runs: nothing was sent and nothing started.
  struct ChildGone : Failure {
    ChildGone() : Failure(exited) {}
  };

  // A reply member: text, or a number (booleans are 1 and 0).
  using Value = std::variant<std::string, double>;
  // The top-level text, number and boolean members of a successful reply, plus `_json` with the
  // whole reply line. Arrays, objects and nulls are left out; read them through object().
  using Reply = std::map<std::string, Value>;

  static constexpr const char* jsonKey = "_json";
  static constexpr const char* pythonMissing =
      "Quennavale's Python (Settings \u203a Models \u203a Downloads)";
  // The failure texts of this layer.
  static constexpr const char* exited = "sidecar exited";
  static constexpr const char* terminated = "terminated";
  static constexpr const char* timedOut = "sidecar timed out";
  static constexpr const char* lineTooLong = "sidecar reply too long";

  // How long a request waits when its caller gives no bound.
  static constexpr std::chrono::seconds defaultTimeout{120};

  struct Options {
    // terminate(): SIGTERM, then SIGKILL when the child has not ended after this long.
    std::chrono::milliseconds terminateGrace{1000};
    // A child whose output ended is killed when it has not exited after this long.
    std::chrono::milliseconds outputGrace{200};
    // The longest reply line (far above the largest real reply, a long pass over hours of
    // audio); a longer one is a protocol error that ends the child.
    std::size_t maxLineBytes = std::size_t{64} << 20;
    // Makes the reader and waiter threads; std::thread when empty (tests stand in one that fails).
    ThreadStarter startThread;
  };

  // How long one request may wait, and which child it is for.
  struct Bound {
    // Evaluated when the Bound is made: a Bound{} waits defaultTimeout from then.
    Deadline deadline = MonotonicClock::now() + defaultTimeout;
    // A stop request ends the wait with CancellationError.
    std::stop_token stop;
    // When set, the request goes only to the child of this generation and fails with ChildGone
    // (starting nothing) when that child no longer runs; when none, a child is started if none
    // runs.
    std::optional<std::uint64_t> child;
  };

  // A reply and the generation of the child that gave it.
  struct Sent {
    Reply reply;
    std::uint64_t child = 0;
  };

  // Stores the interpreter and the script; starts nothing.
  SidecarProcess(std::string python, std::filesystem::path script);
  SidecarProcess(std::string python, std::filesystem::path script, Options options);
  ~SidecarProcess();
  SidecarProcess(const SidecarProcess&) = delete;
  SidecarProcess& operator=(const SidecarProcess&) = delete;

  const std::string& python() const;
  const std::filesystem::path& script() const;

  // True while the current child runs.
  bool isRunning() const;
  // The generation of the running child (1 for the first child, counting up); none when no
  // child runs.
  std::optional<std::uint64_t> runningChild() const;
  // The process id of the running child; none when no child runs.
  std::optional<pid_t> childPid() const;
  // Starts a child unless one runs. Throws NelvaError::modelMissing(pythonMissing) when the
  // interpreter is not an executable file (nothing is started), std::system_error when the
  // child or one of its threads cannot be started (nothing is left running), or Failure
  // "terminated" after close.
  void launch();
  // Sends one request line (the parameters, then `id` and `op`) and waits for its reply within
  // the bound. Launches a child first when none runs (unless the request is pinned). Throws
  // what launch throws, ChildGone, CancellationError when stopped, or Failure: the reply's
  // error, "write failed: ...", "sidecar exited", "terminated", "sidecar timed out",
  // "sidecar reply too long".
  Reply request(const std::string& op, Json parameters = Json::object());
  Reply request(const std::string& op, Json parameters, const Bound& bound);
  // The same, with the generation of the child that answered.
  Sent exchange(const std::string& op, Json parameters, const Bound& bound);
  // Ends every child of this object (SIGTERM, SIGKILL after terminateGrace, without waiting) and
  // fails every waiting request with "terminated" at once, writers blocked on a full pipe
  // included; the end is not reported. A later request starts a new child.
  void terminate();
  // terminate, and for good: every later request fails with "terminated" and no child is started
  // again. For an owner that lets the process go while another thread may still send to it.
  void close();
  // Waits until every child this object started has ended and been reaped; false when the
  // deadline came first.
  bool waitUntilEnded(Deadline deadline) const;

  // Samples to the "pcm" text: standard Base64 (padded, no line breaks) of the little-endian
  // 32-bit floats.
  static std::string encode(std::span<const float> samples);
  // The whole reply object read back from `_json`; an empty object when `_json` is missing, not
  // text, not JSON or not an object.
  static Json object(const Reply& reply);
  // A member of a reply when it is text (or a number).
  static std::optional<std::string> text(const Reply& reply, const std::string& key);
  static std::optional<double> number(const Reply& reply, const std::string& key);

  // The child's environment made from the host's: PYTHONUNBUFFERED, PYTHONNOUSERSITE,
  // HF_HUB_OFFLINE and TRANSFORMERS_OFFLINE set to "1", PYTHONPATH, PYTHONHOME and PYTHONSTARTUP
  // removed, OMP_NUM_THREADS "2" unless the host sets it.
  static Environment childEnvironment(Environment host);
  // Whether the child's standard error goes to ours (NELVA_SIDECAR_LOG present, any value)
  // rather than to the null device.
  static bool passesStandardError(const Environment& host);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

// Splits a byte stream into lines at each line feed. A carriage return before the line feed
// stays in the line; invalid UTF-8 becomes U+FFFD; bytes after the last line feed wait for the
// next chunk. A line longer than the limit is not kept: the splitter then counts as overflowed
// and gives no more lines. Safe from any thread.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t maxLineBytes = SIZE_MAX) : maxLineBytes_(maxLineBytes) {}
  std::vector<std::string> feed(std::string_view chunk);
  bool overflowed() const;

 private:
  const std::size_t maxLineBytes_;
  mutable std::mutex lock_;
  std::string buffer_;
  bool overflowed_ = false;
};

// Text with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string replacingInvalidUTF8(std::string_view bytes);

// A raw little-endian 32-bit float file for an "f32" request, in a private folder (mode 0700)
// of its own under the system's temporary folder, created exclusively with mode 0600 and named
// "nelva-spk-<UUID>.f32". The file and its folder are removed when the object goes.
class SidecarSampleFile {
 public:
  // Throws std::system_error when the folder or file cannot be made or written.
  explicit SidecarSampleFile(std::span<const float> samples);
  ~SidecarSampleFile();
  SidecarSampleFile(const SidecarSampleFile&) = delete;
  SidecarSampleFile& operator=(const SidecarSampleFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

}  // namespace nelva
