#pragma once

// The Python child process (the sidecar) that a speech engine talks to: one JSON object per line
// on the child's standard input and output, replies matched to requests by id.
//
// Each launch has its own reader thread, which splits the child's output into lines and completes
// the waiting request of each reply's id; when that child's output ends, its waiting requests
// fail with "sidecar exited" and the child is forgotten, so the next request starts a new one
// (ids go on counting). A reader only ever fails the requests sent to its own child, so an old
// child's end never disturbs a new one. Abnormal exits (a non-zero status or a signal, never an
// end caused by terminate) are reported to CrashReports.
//
// Thread contract: every operation may be called from any thread, and any number of requests may
// wait at once. One mutex guards the state and is never held while a request waits for its reply
// or while a line is written; a second one keeps lines from interleaving. Destroying the object
// ends the child the way terminate does, but quietly (no report, no waiting request left).
//
//   SidecarProcess sidecar(paths.python, *BanglaStackPaths::sidecarScript());
//   sidecar.request("load", {{"whisper", folder}, {"threads", 4}});
//   auto reply = sidecar.request("wen", {{"pcm", SidecarProcess::encode(samples)}});
//   std::string text = SidecarProcess::text(reply, "text").value_or("");

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Platform/ChildProcess.hpp"

namespace nelva {

class SidecarProcess {
 public:
  // The error of a request at the protocol level: a reply that is not ok, a failed write, the
  // child's end, terminate.
  struct Failure : std::exception {
    explicit Failure(std::string text) : description(std::move(text)) {}
    const char* what() const noexcept override { return description.c_str(); }
    bool operator==(const Failure& other) const { return description == other.description; }
    std::string description;
  };

  // A reply member: text, or a number (booleans are 1 and 0).
  using Value = std::variant<std::string, double>;
  // The top-level text, number and boolean members of a successful reply, plus `_json` with the
  // whole reply line. Arrays, objects and nulls are left out; read them through object().
  using Reply = std::map<std::string, Value>;

  static constexpr const char* jsonKey = "_json";
  static constexpr const char* pythonMissing =
      "Quennavale's Python (Settings \u203a Models \u203a Downloads)";

  // Stores the interpreter and the script; starts nothing.
  SidecarProcess(std::string python, std::filesystem::path script);
  ~SidecarProcess();
  SidecarProcess(const SidecarProcess&) = delete;
  SidecarProcess& operator=(const SidecarProcess&) = delete;

  const std::string& python() const { return python_; }
  const std::filesystem::path& script() const { return script_; }

  // True while the current child runs.
  bool isRunning() const;
  // Starts a child unless one runs. Throws NelvaError::modelMissing(pythonMissing) when the
  // interpreter is not an executable file (nothing is started), or std::system_error when the
  // child cannot be started.
  void launch();
  // Sends one request line (the parameters, then `id` and `op`) and waits for its reply. Launches
  // a child first when none runs. Throws what launch throws, nlohmann's error when the
  // parameters cannot be serialised, or Failure.
  Reply request(const std::string& op, Json parameters = Json::object());
  // Ends the child (SIGTERM) and fails every waiting request with "terminated"; the end is not
  // reported. A later request starts a new child.
  void terminate();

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
  struct Launch;
  // A one-shot answer handed from a reader to the waiting request. The failure travels as text
  // and is thrown afresh on the waiting thread, so no exception object is shared across threads.
  struct Completion {
    void complete(Reply reply);
    void fail(std::string text);
    Reply wait();

    std::mutex lock;
    std::condition_variable done;
    std::optional<Reply> reply;
    std::optional<std::string> failure;
  };
  struct Waiter {
    std::uint64_t generation;
    std::shared_ptr<Completion> completion;
  };

  // Starts a child unless one runs; the lock must be held. Returns the running launch.
  std::shared_ptr<Launch> launchLocked();
  void readLines(Launch* launch);
  void deliver(const std::string& line);
  void outputEnded(std::uint64_t generation);
  void childExited(ChildExit exit);

  const std::string python_;
  const std::filesystem::path script_;

  mutable std::mutex lock_;
  std::shared_ptr<Launch> current_;
  // Launches whose child is gone or forgotten, kept until they can be torn down outside the lock
  // (tearing one down joins its threads).
  std::vector<std::shared_ptr<Launch>> retired_;
  std::uint64_t generation_ = 0;
  std::int64_t nextID_ = 0;
  std::map<std::int64_t, Waiter> waiting_;
  std::string lastOp_;

  // Held while one request line is written, so lines never interleave.
  std::mutex writeLock_;
};

// Splits a byte stream into lines at each line feed. A carriage return before the line feed
// stays in the line; invalid UTF-8 becomes U+FFFD; bytes after the last line feed wait for the
// next chunk. Safe from any thread.
class LineSplitter {
 public:
  std::vector<std::string> feed(std::string_view chunk);

 private:
  std::mutex lock_;
  std::string buffer_;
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
