#include "NelvaCore/Engines/SidecarProcess.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Platform/FileDescriptor.hpp"
#include "NelvaCore/Setup/CrashReports.hpp"

namespace nelva {

namespace {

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

template <class Completions>
void failEach(Completions& completions, const std::string& text) {
  for (auto& completion : completions) completion->fail(text);
}

}  // namespace

void SidecarProcess::Completion::complete(Reply value) {
  {
    std::lock_guard guard(lock);
    reply = std::move(value);
  }
  done.notify_all();
}

void SidecarProcess::Completion::fail(std::string text) {
  {
    std::lock_guard guard(lock);
    failure = std::move(text);
  }
  done.notify_all();
}

SidecarProcess::Reply SidecarProcess::Completion::wait() {
  std::unique_lock guard(lock);
  done.wait(guard, [&] { return reply.has_value() || failure.has_value(); });
  if (failure) throw Failure(*failure);
  return std::move(*reply);
}

struct SidecarProcess::Launch {
  std::uint64_t generation = 0;
  std::unique_ptr<ChildProcess> child;
  std::thread reader;

  // Runs only where no lock of the SidecarProcess is held and never on this launch's own reader
  // or waiter thread (those hold no reference to it).
  ~Launch() {
    if (child) {
      child->closeInput();
      child->stopReading();
    }
    if (reader.joinable()) reader.join();
  }
};

SidecarProcess::SidecarProcess(std::string python, std::filesystem::path script)
    : python_(std::move(python)), script_(std::move(script)) {}

SidecarProcess::~SidecarProcess() {
  std::shared_ptr<Launch> launch;
  std::vector<std::shared_ptr<Launch>> retired;
  std::vector<std::shared_ptr<Completion>> completions;
  {
    std::lock_guard guard(lock_);
    launch = std::move(current_);
    if (launch) launch->child->removeExitHandler();
    retired = std::move(retired_);
    for (auto& [id, waiter] : waiting_) completions.push_back(std::move(waiter.completion));
    waiting_.clear();
  }
  failEach(completions, "terminated");
  // Closing the input lets the script end by itself; a child that does not is killed.
}

bool SidecarProcess::isRunning() const {
  std::lock_guard guard(lock_);
  return current_ && current_->child->isRunning();
}

void SidecarProcess::launch() {
  std::vector<std::shared_ptr<Launch>> retired;
  {
    std::lock_guard guard(lock_);
    launchLocked();
    retired = std::move(retired_);
    retired_.clear();
  }
}

std::shared_ptr<SidecarProcess::Launch> SidecarProcess::launchLocked() {
  if (current_ && current_->child->isRunning()) return current_;
  if (!isExecutableFile(python_)) throw NelvaError::modelMissing(pythonMissing);

  const Environment host = processEnvironment();
  auto launch = std::make_shared<Launch>();
  launch->generation = ++generation_;
  launch->child = std::make_unique<ChildProcess>(ChildProcessOptions{
      .executable = python_,
      .arguments = {"-u", script_.string()},
      .environment = childEnvironment(host),
      .standardError = passesStandardError(host) ? ChildProcessOptions::StandardError::inherit
                                                 : ChildProcessOptions::StandardError::discard,
      .onExit = [this](ChildExit exit) { childExited(exit); },
  });
  // A child that has exited but whose output has not ended yet keeps its reader, which will
  // fail the requests sent to that child and no others.
  if (current_) retired_.push_back(std::move(current_));
  current_ = launch;
  Launch* raw = launch.get();
  launch->reader = std::thread([this, raw] { readLines(raw); });
  return launch;
}

SidecarProcess::Reply SidecarProcess::request(const std::string& op, Json parameters) {
  if (parameters.is_null()) parameters = Json::object();
  if (!parameters.is_object()) throw std::invalid_argument("sidecar parameters must be an object");

  std::shared_ptr<Launch> launch;
  std::vector<std::shared_ptr<Launch>> retired;
  auto completion = std::make_shared<Completion>();
  std::int64_t id = 0;
  std::string line;
  {
    std::lock_guard guard(lock_);
    launch = launchLocked();
    retired = std::move(retired_);
    retired_.clear();
    id = ++nextID_;
    lastOp_ = op;
    // A sender's own "id" or "op" is overwritten by the request's.
    parameters["id"] = id;
    parameters["op"] = op;
    line = JsonFields::compact(parameters);
    line.push_back('\n');
    waiting_.emplace(id, Waiter{launch->generation, completion});
  }
  retired.clear();

  bool written;
  int error = 0;
  {
    std::lock_guard guard(writeLock_);
    written = launch->child->writeInput(line.data(), line.size());
    if (!written) error = errno;
  }
  launch.reset();
  if (!written) {
    bool stillWaiting = false;
    {
      std::lock_guard guard(lock_);
      stillWaiting = waiting_.erase(id) > 0;
    }
    // When the child's end or terminate got there first, the request fails with that instead.
    if (stillWaiting) throw Failure("write failed: " + std::system_category().message(error));
  }
  return completion->wait();
}

void SidecarProcess::terminate() {
  std::shared_ptr<Launch> launch;
  std::vector<std::shared_ptr<Launch>> retired;
  std::vector<std::shared_ptr<Completion>> completions;
  {
    std::lock_guard guard(lock_);
    launch = std::move(current_);
    if (launch) {
      // An end we cause is never reported.
      launch->child->removeExitHandler();
      launch->child->terminate();
      launch->child->stopReading();
    }
    retired = std::move(retired_);
    retired_.clear();
    for (auto& [id, waiter] : waiting_) completions.push_back(std::move(waiter.completion));
    waiting_.clear();
  }
  failEach(completions, "terminated");
  // Tearing the launch down closes the child's input, joins its reader and reaps the child; a
  // writer still holding it finishes that when its write returns.
}

void SidecarProcess::readLines(Launch* launch) {
  LineSplitter splitter;
  std::vector<char> buffer(64 * 1024);
  while (true) {
    const ssize_t n = launch->child->readOutput(buffer.data(), buffer.size());
    if (n <= 0) break;
    for (const std::string& line :
         splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      deliver(line);
    }
  }
  outputEnded(launch->generation);
}

void SidecarProcess::deliver(const std::string& line) {
  Json object = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded() || !object.is_object()) return;
  auto idMember = object.find("id");
  if (idMember == object.end() || !idMember->is_number_integer()) return;
  if (idMember->is_number_unsigned() &&
      idMember->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return;
  }
  const auto id = idMember->get<std::int64_t>();

  std::shared_ptr<Completion> completion;
  {
    std::lock_guard guard(lock_);
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return;
    completion = std::move(it->second.completion);
    waiting_.erase(it);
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

void SidecarProcess::outputEnded(std::uint64_t generation) {
  std::vector<std::shared_ptr<Completion>> completions;
  {
    std::lock_guard guard(lock_);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second.generation == generation) {
        completions.push_back(std::move(it->second.completion));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    // Only the reader of the current child forgets it; an older reader leaves a newer child be.
    if (current_ && current_->generation == generation) retired_.push_back(std::move(current_));
  }
  failEach(completions, "sidecar exited");
}

void SidecarProcess::childExited(ChildExit exit) {
  if (exit.clean()) return;
  std::string op;
  {
    std::lock_guard guard(lock_);
    op = lastOp_.empty() ? "none" : lastOp_;
  }
  const std::string number = std::to_string(exit.number);
  const std::string message = exit.signaled ? "Python sidecar killed by signal " + number
                                            : "Python sidecar exited with status " + number;
  CrashReports::report(message, {{"sidecar_exit", exit.signaled ? "signal" : "status"},
                                 {"sidecar_status", number},
                                 {"sidecar_op", op}});
}

std::string SidecarProcess::encode(std::span<const float> samples) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t size = samples.size() * sizeof(float);
  std::string bytes;
  const unsigned char* data;
  if constexpr (std::endian::native == std::endian::little) {
    data = reinterpret_cast<const unsigned char*>(samples.data());
  } else {
    bytes.resize(size);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto word = std::bit_cast<std::uint32_t>(samples[i]);
      for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<char>(word >> (8 * b));
    }
    data = reinterpret_cast<const unsigned char*>(bytes.data());
  }

  std::string text((size + 2) / 3 * 4, '\0');
  char* out = text.data();
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t triple = (std::uint32_t{data[i]} << 16) |
                                 (std::uint32_t{data[i + 1]} << 8) | std::uint32_t{data[i + 2]};
    *out++ = alphabet[(triple >> 18) & 63];
    *out++ = alphabet[(triple >> 12) & 63];
    *out++ = alphabet[(triple >> 6) & 63];
    *out++ = alphabet[triple & 63];
  }
  if (const std::size_t rest = size - i; rest > 0) {
    std::uint32_t triple = std::uint32_t{data[i]} << 16;
    if (rest == 2) triple |= std::uint32_t{data[i + 1]} << 8;
    *out++ = alphabet[(triple >> 18) & 63];
    *out++ = alphabet[(triple >> 12) & 63];
    *out++ = rest == 2 ? alphabet[(triple >> 6) & 63] : '=';
    *out++ = '=';
  }
  return text;
}

Json SidecarProcess::object(const Reply& reply) {
  auto it = reply.find(jsonKey);
  if (it == reply.end()) return Json::object();
  const auto* line = std::get_if<std::string>(&it->second);
  if (!line) return Json::object();
  Json parsed = Json::parse(*line, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

std::optional<std::string> SidecarProcess::text(const Reply& reply, const std::string& key) {
  auto it = reply.find(key);
  if (it == reply.end()) return std::nullopt;
  if (const auto* value = std::get_if<std::string>(&it->second)) return *value;
  return std::nullopt;
}

std::optional<double> SidecarProcess::number(const Reply& reply, const std::string& key) {
  auto it = reply.find(key);
  if (it == reply.end()) return std::nullopt;
  if (const auto* value = std::get_if<double>(&it->second)) return *value;
  return std::nullopt;
}

Environment SidecarProcess::childEnvironment(Environment host) {
  host["PYTHONUNBUFFERED"] = "1";
  host.erase("PYTHONPATH");
  host.erase("PYTHONHOME");
  host.erase("PYTHONSTARTUP");
  host["PYTHONNOUSERSITE"] = "1";
  host["HF_HUB_OFFLINE"] = "1";
  host["TRANSFORMERS_OFFLINE"] = "1";
  host.try_emplace("OMP_NUM_THREADS", "2");
  return host;
}

bool SidecarProcess::passesStandardError(const Environment& host) {
  return host.count("NELVA_SIDECAR_LOG") > 0;
}

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
  std::lock_guard guard(lock_);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only the new bytes are searched for line feeds: the buffer holds none.
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    if (chunk[i] != '\n') continue;
    buffer_.append(chunk.substr(start, i - start));
    lines.push_back(replacingInvalidUTF8(buffer_));
    buffer_.clear();
    start = i + 1;
  }
  buffer_.append(chunk.substr(start));
  return lines;
}

std::string replacingInvalidUTF8(std::string_view bytes) {
  static constexpr const char replacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = b[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out.append(replacement);
      ++i;
      continue;
    }
    // The longest valid prefix of a sequence counts as one invalid subpart.
    std::size_t valid = 1;
    while (valid < length && i + valid < n) {
      const unsigned char next = b[i + valid];
      const unsigned char lo = valid == 1 ? low : 0x80;
      const unsigned char hi = valid == 1 ? high : 0xBF;
      if (next < lo || next > hi) break;
      ++valid;
    }
    if (valid == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(replacement);
    }
    i += valid;
  }
  return out;
}

SidecarSampleFile::SidecarSampleFile(std::span<const float> samples) {
  namespace fs = std::filesystem;
  // A folder of its own (mkdtemp makes it 0700), so nobody else can see, replace or pre-create
  // the file whose path goes to the sidecar.
  std::string pattern = (fs::temp_directory_path() / "nelva-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(), "cannot make a private audio folder");
  }
  folder_ = pattern;
  path_ = folder_ / ("nelva-spk-" + makeUUID() + ".f32");

  auto fail = [&](int error, const char* what) {
    std::error_code ignored;
    fs::remove(path_, ignored);
    fs::remove(folder_, ignored);
    throw std::system_error(error, std::generic_category(), what);
  };
  UniqueFd file(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file) fail(errno, "cannot create the audio file");

  bool written;
  if constexpr (std::endian::native == std::endian::little) {
    written = writeAll(file.get(), samples.data(), samples.size_bytes());
  } else {
    std::vector<unsigned char> bytes(samples.size_bytes());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto word = std::bit_cast<std::uint32_t>(samples[i]);
      for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<unsigned char>(word >> (8 * b));
    }
    written = writeAll(file.get(), bytes.data(), bytes.size());
  }
  if (!written) fail(errno, "cannot write the audio file");
  if (file.close() != 0) fail(errno, "cannot write the audio file");
}

SidecarSampleFile::~SidecarSampleFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  std::filesystem::remove(folder_, ignored);
}

}  // namespace nelva
