#pragma once

// A real HTTP server on 127.0.0.1 for the text-model tests: it records every request it gets and
// answers each with the next scripted reply, which may come late, trickle in, carry an error
// status or a body that is not the expected JSON, or wait until several requests are in flight.
// Delays wait on a condition that the destructor releases, so a test never waits for a delay
// to run out before its server is gone, and every server thread is joined.
//
//   LoopbackHttpServer server;
//   server.reply({.status = 404, .body = R"({"error":"no model"})"});
//   OllamaTextModel model(server.url(), "m");
//   server.requests().front().body;     // what the model sent

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NelvaCore/Foundation/FileDescriptor.hpp"

namespace nelva::testing {

class LoopbackHttpServer {
 public:
  struct Received {
    std::string method;
    std::string path;
    std::string contentType;
    std::string body;
  };

  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    // Waits this long before answering.
    std::chrono::milliseconds delay{0};
    // Waits (at most 10 s) until this many requests have been in the server at once.
    std::size_t holdUntilInFlight = 0;
    // When set, the body goes out one byte per interval (chunked), the first after one interval.
    std::optional<std::chrono::milliseconds> trickle;
    // When set, the body is made from the request instead of `body`.
    std::function<std::string(const Received&)> bodyFor;
    // Headers sent with the reply (a Location, say).
    std::vector<std::pair<std::string, std::string>> headers;
  };

  LoopbackHttpServer() {
    // A late answer to a client that gave up writes into a closed socket; that must be an
    // error for the server thread, not the end of the test program.
    ::signal(SIGPIPE, SIG_IGN);
    // One request per connection: a finished exchange leaves no thread waiting for another.
    server_.set_keep_alive_max_count(1);
    server_.set_read_timeout(std::chrono::seconds(2));
    server_.new_task_queue = [this] { return new Workers(*this); };
    // Routes, not a pre-routing handler: only routed handlers see the request body. The models
    // post and the model list is a GET; both are answered here, anything else gets httplib's 404.
    server_.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
    });
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ < 0) throw std::runtime_error("cannot bind 127.0.0.1");
    listener_ = std::thread([this] {
      server_.listen_after_bind();
      listenerDone_ = true;
    });
    warmUp();
  }

  ~LoopbackHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    // stop() only takes effect once the listener runs.
    while (!server_.is_running() && !listenerDone_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server_.stop();
    listener_.join();
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Scripts the next reply; with nothing scripted a request gets `fallback`.
  void reply(Reply next) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(next));
  }
  void setFallback(Reply reply) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(reply);
  }

  std::vector<Received> requests() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::size_t requestCount() const {
    std::lock_guard lock(mutex_);
    return received_.size();
  }
  // Waits until `count` requests have arrived: a request that its client gave up on may still
  // be on its way through the server. False when the bound passed first.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return received_.size() >= count; });
  }
  std::size_t mostInFlight() const {
    std::lock_guard lock(mutex_);
    return mostInFlight_;
  }

  // The answer body of an Ollama chat reply whose message content is `content`.
  static std::string chatAnswer(const std::string& content) {
    return nlohmann::json{
        {"model", "m"}, {"message", {{"role", "assistant"}, {"content", content}}}, {"done", true}}
        .dump();
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    if (request.has_header(warmUpHeader)) {
      response.status = 204;
      return;
    }
    Received received{request.method, request.path, request.get_header_value("Content-Type"),
                      request.body};
    std::unique_lock lock(mutex_);
    received_.push_back(received);
    Reply reply = fallback_;
    if (!replies_.empty()) {
      reply = std::move(replies_.front());
      replies_.pop_front();
    }
    ++inFlight_;
    mostInFlight_ = std::max(mostInFlight_, inFlight_);
    changed_.notify_all();
    if (reply.holdUntilInFlight > 0) {
      changed_.wait_for(lock, std::chrono::seconds(10),
                        [&] { return stopping_ || mostInFlight_ >= reply.holdUntilInFlight; });
    }
    if (reply.delay.count() > 0) {
      changed_.wait_for(lock, reply.delay, [&] { return stopping_; });
    }
    --inFlight_;
    lock.unlock();

    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    std::string body = reply.bodyFor ? reply.bodyFor(received) : reply.body;
    if (!reply.trickle) {
      response.set_content(body, reply.contentType.c_str());
      return;
    }
    const auto interval = *reply.trickle;
    response.set_chunked_content_provider(
        reply.contentType, [this, body, interval](std::size_t offset, httplib::DataSink& sink) {
          {
            std::unique_lock wait(mutex_);
            if (changed_.wait_for(wait, interval, [&] { return stopping_; })) return false;
          }
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          return sink.write(body.data() + offset, 1);
        });
  }

  // The server's worker threads. httplib's own pool lives in its uninstrumented library, and
  // the first request there builds function-local statics that later requests on other threads
  // read without a lock ThreadSanitizer can see. These workers count finished jobs under a
  // mutex, so the warm-up below orders that first request before every other one.
  class Workers : public httplib::TaskQueue {
   public:
    static constexpr std::size_t count = 8;

    explicit Workers(LoopbackHttpServer& server) : server_(server) {
      for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
    }
    void enqueue(std::function<void()> job) override {
      {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
      }
      jobsChanged_.notify_one();
    }
    void shutdown() override {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      jobsChanged_.notify_all();
      for (auto& thread : threads_) thread.join();
      threads_.clear();
    }
    ~Workers() override {
      if (!threads_.empty()) shutdown();
    }

   private:
    void run() {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          jobsChanged_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
          if (jobs_.empty()) return;
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
        {
          std::lock_guard lock(server_.mutex_);
          ++server_.finishedJobs_;
        }
        server_.changed_.notify_all();
      }
    }

    LoopbackHttpServer& server_;
    std::mutex mutex_;
    std::condition_variable jobsChanged_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
  };

  static constexpr const char* warmUpHeader = "X-Loopback-Warm-Up";

  // One request of the kind the tests send, answered and finished before any test request.
  void warmUp() {
    nelva::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string body = R"({"warm":"up"})";
    const std::string request =
        "POST /warm-up HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(warmUpHeader) +
        ": 1\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    if (!socket ||
        ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !nelva::writeAll(socket.get(), request.data(), request.size())) {
      throw std::runtime_error("cannot reach the loopback server");
    }
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return finishedJobs_ >= 1; })) {
      throw std::runtime_error("the loopback server did not answer its warm-up");
    }
  }

  httplib::Server server_;
  int port_ = -1;
  std::atomic<bool> listenerDone_ = false;
  std::thread listener_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::deque<Reply> replies_;
  Reply fallback_{.body = chatAnswer("OK")};
  std::vector<Received> received_;
  std::size_t inFlight_ = 0;
  std::size_t mostInFlight_ = 0;
  std::size_t finishedJobs_ = 0;
};

}  // namespace nelva::testing
