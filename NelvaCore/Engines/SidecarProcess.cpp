#include "NelvaCore/Engines/SidecarProcess.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/CrashReports.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"

namespace nelva {

namespace {

constexpr std::string_view component = "SidecarProcess";

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

SidecarProcess::Reply replyFrom(const Json& object, const std::string& line) {
  SidecarProcess::Reply reply;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const Json& value = it.value();
    if (value.is_string()) {
      reply.emplace(it.key(), value.get<std::string>());
    } else if (value.is_boolean()) {
      reply.emplace(it.key(), value.get<bool>() ? 1.0 : 0.0);
    } else if (value.is_number()) {
      reply.emplace(it.key(), value.get<double>());
    }
  }
  reply[SidecarProcess::jsonKey] = line;
  return reply;
}

std::thread startWith(const ThreadStarter& starter, std::function<void()> body) {
  return starter ? starter(std::move(body)) : std::thread(std::move(body));
}

// A one-shot answer handed from a reader to the waiting request. The failure travels as text and
// is thrown afresh on the waiting thread, so no exception object is shared across threads.
struct Completion {
  void complete(SidecarProcess::Reply value) {
    {
      std::lock_guard guard(lock);
      reply = std::move(value);
    }
    done.notify_all();
  }
  void fail(std::string text) {
    {
      std::lock_guard guard(lock);
      failure = std::move(text);
    }
    done.notify_all();
  }
  // True once answered; false when the deadline passed or stop was requested first.
  bool wait(Deadline deadline, const std::stop_token& stop) {
    std::unique_lock guard(lock);
    auto answered = [&] { return reply.has_value() || failure.has_value(); };
    if (deadline == noDeadline) return done.wait(guard, stop, answered);
    return done.wait_until(guard, stop, deadline, answered);
  }
  SidecarProcess::Reply take() {
    std::lock_guard guard(lock);
    if (failure) throw SidecarProcess::Failure(*failure);
    return std::move(*reply);
  }

  std::mutex lock;
  std::condition_variable_any done;
  std::optional<SidecarProcess::Reply> reply;
  std::optional<std::string> failure;
};

void failEach(std::vector<std::shared_ptr<Completion>>& completions, const std::string& text) {
  for (auto& completion : completions) completion->fail(text);
}

// One writer at a time on a child's input, so lines never interleave; a writer waits for its turn
// no longer than its own deadline.
class WriteTurn {
 public:
  bool take(Deadline deadline) {
    std::unique_lock guard(lock_);
    auto isFree = [this] { return !busy_; };
    if (deadline == noDeadline) {
      free_.wait(guard, isFree);
    } else if (!free_.wait_until(guard, deadline, isFree)) {
      return false;
    }
    busy_ = true;
    return true;
  }
  void give() {
    {
      std::lock_guard guard(lock_);
      busy_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex lock_;
  std::condition_variable free_;
  bool busy_ = false;
};

// A one-way mark that others can wait for: a launch torn down (its child reaped), a reader that
// has handed its launch over.
class Mark {
 public:
  void mark() {
    {
      std::lock_guard guard(lock_);
      done_ = true;
    }
    changed_.notify_all();
  }
  bool waitUntil(Deadline deadline) {
    std::unique_lock guard(lock_);
    if (deadline == noDeadline) {
      changed_.wait(guard, [this] { return done_; });
      return true;
    }
    return changed_.wait_until(guard, deadline, [this] { return done_; });
  }
  bool done() {
    std::lock_guard guard(lock_);
    return done_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
};

// One start of a child: the child, its reader thread and the turn that keeps its lines whole.
struct Launch {
  std::uint64_t generation = 0;
  std::unique_ptr<ChildProcess> child;
  std::thread reader;
  WriteTurn writing;
  // Marked once the launch has been torn down: what waitUntilEnded waits for when the launch
  // itself is already going.
  const std::shared_ptr<Mark> end = std::make_shared<Mark>();
  // Marked when the reader has handed the launch to the pool and touches nothing more.
  const std::shared_ptr<Mark> readerDone = std::make_shared<Mark>();
  // Set when the child is ended on purpose (terminate, a protocol error): its reader then gives
  // it no grace of its own.
  std::atomic<bool> ending{false};

  // Runs on a pool thread once the reader has handed the launch over; tearing down joins the
  // reader and reaps the child, which the ends asked for before keep short.
  ~Launch() {
    if (child) {
      child->closeInput();
      child->stopReading();
      child->stopWriting();
    }
    if (reader.joinable()) {
      // Only when the pool is already gone (the process is ending) does the last reference go on
      // the reader's own thread, which cannot wait for itself.
      if (reader.get_id() == std::this_thread::get_id()) {
        reader.detach();
      } else {
        reader.join();
      }
    }
    // Destroying the child waits until it is reaped.
    child.reset();
    end->mark();
  }

  // Kills the child now as one that broke the protocol: no grace, no crash report.
  void endAsMisbehaving() {
    ending = true;
    child->removeExitHandler();
    child->stopWriting();
    child->end(std::chrono::milliseconds(0), /*polite=*/false);
  }
};

void retire(std::shared_ptr<Launch> launch) {
  TaskPool::shared().submit([launch = std::move(launch)]() mutable { launch.reset(); });
}

}  // namespace

struct SidecarProcess::Core : std::enable_shared_from_this<Core> {
  struct Waiter {
    std::uint64_t generation;
    std::shared_ptr<Completion> completion;
  };

  Core(std::string python, std::filesystem::path script, Options options)
      : python(std::move(python)), script(std::move(script)), options(std::move(options)) {}

  const std::string python;
  const std::filesystem::path script;
  const Options options;

  // Guards what follows. A ChildProcess's own lock is a leaf taken under it only for a moment
  // (isRunning); nothing that waits runs under it.
  mutable std::mutex lock;
  std::shared_ptr<Launch> current;
  // Every launch whose child may still run or whose reader may still deliver, with the mark of
  // its end (a launch being torn down can no longer be reached through its weak reference).
  struct Tracked {
    std::weak_ptr<Launch> launch;
    std::shared_ptr<Mark> end;
    std::shared_ptr<Mark> readerDone;
  };
  std::vector<Tracked> launches;
  std::uint64_t generation = 0;
  std::int64_t nextID = 0;
  std::map<std::int64_t, Waiter> waiting;
  std::string lastOp;
  // After close: no child is started again.
  bool closed = false;

  std::shared_ptr<Launch> launchLocked();
  static void readLines(std::shared_ptr<Launch> launch, const std::weak_ptr<Core>& weak,
                        const Options& options);
  void deliver(const std::string& line, std::uint64_t from);
  void outputEnded(std::uint64_t from, const std::string& text);
  void childExited(ChildExit exit);
  Sent exchange(const std::string& op, Json parameters, const Bound& bound);
  // Ends every child and fails the waiting requests; when closing, no child starts again.
  void endAll(bool close);
  bool forget(std::int64_t id);
  std::vector<std::shared_ptr<Launch>> liveLaunches();
};

std::vector<std::shared_ptr<Launch>> SidecarProcess::Core::liveLaunches() {
  std::vector<std::shared_ptr<Launch>> alive;
  std::lock_guard guard(lock);
  std::erase_if(launches, [](const Tracked& each) { return each.end->done(); });
  for (const Tracked& each : launches) {
    if (auto launch = each.launch.lock()) alive.push_back(std::move(launch));
  }
  return alive;
}

std::shared_ptr<Launch> SidecarProcess::Core::launchLocked() {
  if (current && current->child->isRunning()) return current;
  if (closed) throw Failure(terminated);
  if (!isExecutableFile(python)) throw NelvaError::modelMissing(pythonMissing);

  const Environment host = processEnvironment();
  auto launch = std::make_shared<Launch>();
  launch->generation = generation + 1;
  std::weak_ptr<Core> weak = weak_from_this();
  launch->child = std::make_unique<ChildProcess>(ChildProcessOptions{
      .executable = python,
      .arguments = {"-u", script.string()},
      .environment = childEnvironment(host),
      .standardError = passesStandardError(host) ? ChildProcessOptions::StandardError::inherit
                                                 : ChildProcessOptions::StandardError::discard,
      .onExit =
          [weak](ChildExit exit) {
            if (auto core = weak.lock()) core->childExited(exit);
          },
      .startThread = options.startThread,
  });
  try {
    // The reader's body owns a reference until it hands the launch to the pool.
    launch->reader = startWith(options.startThread, [launch, weak, options = options]() mutable {
      readLines(std::move(launch), weak, options);
    });
  } catch (...) {
    // A child nobody reads from would leave its requests waiting for ever: it goes at once.
    launch->endAsMisbehaving();
    throw;
  }
  generation = launch->generation;
  // A child that has exited but whose output has not ended yet keeps its reader, which will
  // fail the requests sent to that child and no others.
  current = launch;
  std::erase_if(launches, [](const Tracked& each) { return each.end->done(); });
  launches.push_back({launch, launch->end, launch->readerDone});
  return launch;
}

void SidecarProcess::Core::readLines(std::shared_ptr<Launch> launch,
                                     const std::weak_ptr<Core>& weak, const Options& options) {
  LineSplitter splitter(options.maxLineBytes);
  std::vector<char> buffer(64 * 1024);
  while (true) {
    const ssize_t n = launch->child->readOutput(buffer.data(), buffer.size());
    if (n <= 0) break;
    for (const std::string& line :
         splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      if (auto core = weak.lock()) core->deliver(line, launch->generation);
    }
    if (splitter.overflowed()) break;
  }
  const bool overflow = splitter.overflowed();
  if (overflow) {
    Diagnostics::report(component, "reply line too long; child ended",
                        std::to_string(options.maxLineBytes));
    launch->endAsMisbehaving();
  }
  if (auto core = weak.lock())
    core->outputEnded(launch->generation, overflow ? lineTooLong : exited);
  // A child closes its output when it exits; one that closed it and lives on is of no use and
  // may hold a large model, so it gets a moment to exit and is killed after that. A misbehaving
  // child is reported before it is ended, so that whoever sees it gone finds the report too.
  if (!launch->ending && !launch->child->waitForExit(options.outputGrace) && !launch->ending) {
    Diagnostics::report(component, "child closed its output but kept running; ended");
    launch->endAsMisbehaving();
  }
  // The last reference goes to a pool job: the reader cannot join itself.
  const std::shared_ptr<Mark> readerDone = launch->readerDone;
  retire(std::move(launch));
  readerDone->mark();
}

void SidecarProcess::Core::deliver(const std::string& line, std::uint64_t from) {
  Json object = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  auto idMember = object.is_object() ? object.find("id") : object.end();
  if (!object.is_object() || idMember == object.end() || !idMember->is_number_integer() ||
      (idMember->is_number_unsigned() &&
       idMember->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    Diagnostics::report(component, "output line that is not a reply dropped",
                        std::to_string(line.size()) + " bytes");
    return;
  }
  const auto id = idMember->get<std::int64_t>();

  std::shared_ptr<Completion> completion;
  {
    std::lock_guard guard(lock);
    auto it = waiting.find(id);
    if (it != waiting.end() && it->second.generation == from) {
      completion = std::move(it->second.completion);
      waiting.erase(it);
    }
  }
  if (!completion) {
    // Unknown, already answered, or given up by its caller's deadline.
    Diagnostics::report(component, "reply for no waiting request dropped",
                        "id " + std::to_string(id));
    return;
  }
  auto ok = object.find("ok");
  if (ok != object.end() && ok->is_boolean() && ok->get<bool>()) {
    completion->complete(replyFrom(object, line));
    return;
  }
  auto error = object.find("error");
  completion->fail(error != object.end() && error->is_string() ? error->get<std::string>()
                                                               : "sidecar error");
}

void SidecarProcess::Core::outputEnded(std::uint64_t from, const std::string& text) {
  std::vector<std::shared_ptr<Completion>> completions;
  {
    std::lock_guard guard(lock);
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (it->second.generation == from) {
        completions.push_back(std::move(it->second.completion));
        it = waiting.erase(it);
      } else {
        ++it;
      }
    }
    // Only the reader of the current child forgets it; an older reader leaves a newer child be.
    if (current && current->generation == from) current.reset();
  }
  failEach(completions, text);
}

void SidecarProcess::Core::childExited(ChildExit exit) {
  if (exit.clean()) return;
  std::string op;
  {
    std::lock_guard guard(lock);
    op = lastOp.empty() ? "none" : lastOp;
  }
  const std::string number = std::to_string(exit.number);
  const std::string message = exit.signaled ? "Python sidecar killed by signal " + number
                                            : "Python sidecar exited with status " + number;
  CrashReports::report(message, {{"sidecar_exit", exit.signaled ? "signal" : "status"},
                                 {"sidecar_status", number},
                                 {"sidecar_op", op}});
}

bool SidecarProcess::Core::forget(std::int64_t id) {
  std::lock_guard guard(lock);
  return waiting.erase(id) > 0;
}

SidecarProcess::Sent SidecarProcess::Core::exchange(const std::string& op, Json parameters,
                                                    const Bound& bound) {
  if (parameters.is_null()) parameters = Json::object();
  if (!parameters.is_object()) throw std::invalid_argument("sidecar parameters must be an object");

  std::shared_ptr<Launch> launch;
  auto completion = std::make_shared<Completion>();
  std::int64_t id = 0;
  std::string line;
  {
    std::lock_guard guard(lock);
    if (bound.child) {
      // A pinned request never reaches a child that was not loaded for it.
      if (!current || current->generation != *bound.child || !current->child->isRunning()) {
        throw ChildGone();
      }
      launch = current;
    } else {
      launch = launchLocked();
    }
    id = ++nextID;
    lastOp = op;
    // A sender's own "id" or "op" is overwritten by the request's.
    parameters["id"] = id;
    parameters["op"] = op;
    line = JsonFields::compact(parameters);
    line.push_back('\n');
    waiting.emplace(id, Waiter{launch->generation, completion});
  }

  bool written = false;
  int error = 0;
  std::size_t sent = 0;
  if (!launch->writing.take(bound.deadline)) {
    if (forget(id)) throw Failure(timedOut);
  } else {
    written = launch->child->writeInput(line.data(), line.size(), bound.deadline, &sent);
    if (!written) error = errno;
    launch->writing.give();
  }
  if (!written && error != 0 && error != ECANCELED) {
    // Half a line would run into the next one: the pipe is of no more use.
    if (sent > 0) {
      launch->endAsMisbehaving();
      Diagnostics::report(component, "request line cut short; child ended", op);
    }
    if (forget(id)) {
      if (error == ETIMEDOUT) throw Failure(timedOut);
      throw Failure("write failed: " + std::system_category().message(error));
    }
  }
  // ECANCELED: the child is being ended; whatever ended it fails the request below.
  const std::uint64_t from = launch->generation;
  launch.reset();

  if (!completion->wait(bound.deadline, bound.stop) && forget(id)) {
    if (bound.stop.stop_requested()) throw CancellationError();
    throw Failure(timedOut);
  }
  return Sent{.reply = completion->take(), .child = from};
}

void SidecarProcess::Core::endAll(bool close) {
  std::vector<std::shared_ptr<Completion>> completions;
  std::shared_ptr<Launch> ended;
  {
    std::lock_guard guard(lock);
    closed = closed || close;
    ended = std::move(current);
    current.reset();
    for (auto& [id, waiter] : waiting) completions.push_back(std::move(waiter.completion));
    waiting.clear();
  }
  for (const auto& launch : liveLaunches()) {
    // An end we cause is never reported, and writers blocked on a full pipe give up at once.
    launch->ending = true;
    launch->child->removeExitHandler();
    launch->child->stopWriting();
    launch->child->stopReading();
    launch->child->end(options.terminateGrace, /*polite=*/true);
  }
  failEach(completions, terminated);
}

SidecarProcess::SidecarProcess(std::string python, std::filesystem::path script)
    : SidecarProcess(std::move(python), std::move(script), Options{}) {}

SidecarProcess::SidecarProcess(std::string python, std::filesystem::path script, Options options)
    : core_(std::make_shared<Core>(std::move(python), std::move(script), std::move(options))) {}

SidecarProcess::~SidecarProcess() {
  core_->endAll(/*close=*/true);
  // The readers, told to stop, hand their launches to the pool at once (one that saw its output
  // end waits out its short grace first); none may still be running once the owner is gone, or
  // one could reach the pool after the process has begun to end.
  std::vector<Core::Tracked> tracked;
  {
    std::lock_guard guard(core_->lock);
    tracked = core_->launches;
  }
  const Deadline deadline =
      MonotonicClock::now() + core_->options.outputGrace + std::chrono::seconds(1);
  for (const Core::Tracked& each : tracked) each.readerDone->waitUntil(deadline);
}

const std::string& SidecarProcess::python() const { return core_->python; }

const std::filesystem::path& SidecarProcess::script() const { return core_->script; }

bool SidecarProcess::isRunning() const {
  std::lock_guard guard(core_->lock);
  return core_->current && core_->current->child->isRunning();
}

std::optional<std::uint64_t> SidecarProcess::runningChild() const {
  std::lock_guard guard(core_->lock);
  if (!core_->current || !core_->current->child->isRunning()) return std::nullopt;
  return core_->current->generation;
}

std::optional<pid_t> SidecarProcess::childPid() const {
  std::lock_guard guard(core_->lock);
  if (!core_->current || !core_->current->child->isRunning()) return std::nullopt;
  return core_->current->child->pid();
}

void SidecarProcess::launch() {
  std::lock_guard guard(core_->lock);
  core_->launchLocked();
}

SidecarProcess::Reply SidecarProcess::request(const std::string& op, Json parameters) {
  return core_->exchange(op, std::move(parameters), Bound{}).reply;
}

SidecarProcess::Reply SidecarProcess::request(const std::string& op, Json parameters,
                                              const Bound& bound) {
  return core_->exchange(op, std::move(parameters), bound).reply;
}

SidecarProcess::Sent SidecarProcess::exchange(const std::string& op, Json parameters,
                                              const Bound& bound) {
  return core_->exchange(op, std::move(parameters), bound);
}

void SidecarProcess::terminate() { core_->endAll(/*close=*/false); }

void SidecarProcess::close() { core_->endAll(/*close=*/true); }

bool SidecarProcess::waitUntilEnded(Deadline deadline) const {
  std::vector<Core::Tracked> tracked;
  {
    std::lock_guard guard(core_->lock);
    tracked = core_->launches;
  }
  for (const Core::Tracked& each : tracked) {
    if (auto launch = each.launch.lock()) {
      // A day stands in for no deadline: the wait takes a span, which must not overflow.
      const auto left = std::min<std::chrono::milliseconds>(
          std::chrono::ceil<std::chrono::milliseconds>(remaining(deadline)),
          std::chrono::hours(24));
      if (!launch->child->waitForExit(left)) return false;
    } else if (!each.end->waitUntil(deadline)) {
      return false;
    }
  }
  return true;
}

}  // namespace nelva
