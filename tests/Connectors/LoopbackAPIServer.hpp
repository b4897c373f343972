#pragma once

// A real HTTP server on 127.0.0.1 standing in for a web API that is read with GET: it answers
// each request target (path and query, exactly as sent) with the status and body set for it,
// 404 otherwise, and records every request it got. Requests are handled one at a time on one
// worker thread of its own, so nothing of httplib's runs on two threads at once; the destructor
// stops the server and joins both threads.
//
//   LoopbackAPIServer server;
//   server.answer("/v2/spaces/abc-defg-hij", 200, R"({"name": "spaces/s1"})");
//   http.send(request with its host replaced by server.url());
//   server.requests().front().authorization;   // "Bearer tok"

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nelva::testing {

class LoopbackAPIServer {
 public:
  struct Received {
    std::string method;
    std::string target;  // path and query as sent
    std::string authorization;
    std::string accept;
  };

  LoopbackAPIServer() {
    ::signal(SIGPIPE, SIG_IGN);
    server_.set_keep_alive_max_count(1);
    server_.new_task_queue = [] { return new OneWorker; };
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      received_.push_back({request.method, request.target,
                           request.get_header_value("Authorization"),
                           request.get_header_value("Accept")});
      const auto found = answers_.find(request.target);
      if (found == answers_.end()) {
        response.status = 404;
        response.set_content(R"({"error": {"code": 404, "message": "Not found here."}})",
                             "application/json");
        return;
      }
      response.status = found->second.first;
      response.set_content(found->second.second, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ < 0) throw std::runtime_error("cannot bind 127.0.0.1");
    listener_ = std::thread([this] { server_.listen_after_bind(); });
    // Until the listener runs, stop() would not reach it and a request could find no server.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running()) {
      if (std::chrono::steady_clock::now() > bound) throw std::runtime_error("no loopback server");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ~LoopbackAPIServer() {
    server_.stop();
    listener_.join();
  }

  LoopbackAPIServer(const LoopbackAPIServer&) = delete;
  LoopbackAPIServer& operator=(const LoopbackAPIServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void answer(std::string target, int status, std::string body) {
    std::lock_guard lock(mutex_);
    answers_[std::move(target)] = {status, std::move(body)};
  }

  std::vector<Received> requests() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  class OneWorker : public httplib::TaskQueue {
   public:
    OneWorker() : thread_([this] { run(); }) {}
    ~OneWorker() override { shutdown(); }

    void enqueue(std::function<void()> job) override {
      {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
      }
      changed_.notify_one();
    }
    void shutdown() override {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      changed_.notify_all();
      if (thread_.joinable()) thread_.join();
    }

   private:
    void run() {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
          if (jobs_.empty()) return;
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
  };

  httplib::Server server_;
  int port_ = -1;
  std::thread listener_;
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::vector<Received> received_;
};

}  // namespace nelva::testing
