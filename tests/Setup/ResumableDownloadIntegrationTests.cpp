// Downloads against a real HTTPS server on 127.0.0.1 whose certificate comes from a certificate
// authority made for this test program; libcurl trusts only that authority and reaches the
// hub's, the storage's and the mirror's host names on the loopback server. Cuts, resumption,
// ranges the server ignores, statuses, stalls, cancellation and where the token goes.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Setup/ResumableDownload.hpp"
#include "NelvaCore/Setup/SetupError.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ResumableDownload::Transport;
using ResumableDownload::TransportError;

// The first two are hub hosts, which may receive the token; the other two are not. The list feeds
// both the certificate's names and the redirection to the loopback server, so a host added here is
// covered by both.
const std::vector<std::string> serverNames = {"huggingface.co", "cdn-lfs.hf.co", "storage.example",
                                              "mirror.example"};

// Closing the input keeps openssl from waiting at a prompt. A failed ASSERT leaves only this
// function, so the caller goes on to its next command.
void runOpenssl(const std::vector<std::string>& arguments) {
  testing::PipedProcess openssl("/usr/bin/openssl", arguments, {});
  openssl.closeInput();
  // The output is read to its end before waiting for the exit, because a child that fills the pipe
  // would otherwise block and never finish.
  const auto output = openssl.readToEnd(60s);
  ASSERT_EQ(openssl.wait(60s), 0) << output;
}

// The authority and the server's certificate (all four names), made once per program.
struct Certificates {
  fs::path authority, certificate, key;
};

// Made at the first call and shared by all tests in the program. The folder is held by a pointer
// that is not deleted, so no destructor removes the files at exit while something may still use
// them.
const Certificates& certificates() {
  static testing::TemporaryFolder* folder = new testing::TemporaryFolder;
  static const Certificates made = [] {
    const auto at = [](const char* name) { return (folder->path() / name).string(); };
    // A self-signed authority. CA:TRUE and keyCertSign allow it to sign other certificates, and
    // -nodes leaves the key without a passphrase, so nothing has to be typed.
    runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj",
                "/CN=Setup Test Authority", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign"});
    // Only a signing request with a key of its own; the authority signs it further down.
    runOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", at("server.key"), "-out", at("server.csr"), "-subj",
                "/CN=huggingface.co"});
    // TLS clients check the host against the alternative names, so all four go in, as in
    // subjectAltName=DNS:huggingface.co,DNS:cdn-lfs.hf.co and so on. The common name in the
    // request holds just one.
    std::string names = "subjectAltName=";
    for (std::size_t i = 0; i < serverNames.size(); ++i) {
      names += (i ? ",DNS:" : "DNS:") + serverNames[i];
    }
    testing::writeFile(at("ext.cnf"), names + "\n");
    // The alternative names come from the extension file, as the request itself carries none.
    runOpenssl({"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey",
                at("ca.key"), "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile",
                at("ext.cnf")});
    return Certificates{at("ca.pem"), at("server.pem"), at("server.key")};
  }();
  return made;
}

// What the server saw of one request. An empty range means that no Range header came, and the
// authorization has no value when the header was absent, which differs from a header that was sent
// empty.
struct Seen {
  std::string host, path, range;
  std::optional<std::string> authorization;
};

// How one address answers.
struct Answer {
  int status = 0;  // 0: a file with ranges (200, 206 or 416)
  std::string body;
  bool ignoreRange = false;
  std::optional<std::size_t> cutAfter;  // the connection drops after this many body bytes
  bool stallAfterFirst = false;         // sends a first block, then nothing until released
  int pieces = 1;                       // the body goes out in this many pieces, 40 ms apart
  std::string location;                 // for a redirect status
};

class HttpsFiles {
 public:
  HttpsFiles() : server_(certificates().certificate.c_str(), certificates().key.c_str()) {
    // One handler takes every path and serve() looks the answer up, so a test can change answers
    // while the server is running.
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      serve(request, response);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop runs would be lost, and the join would wait for ever.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!server_.is_running() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
  }
  // A stalled answer is released first. Otherwise its thread would sit in its wait, up to 30
  // seconds, and the join below would have to wait for it.
  ~HttpsFiles() {
    {
      std::lock_guard guard(lock_);
      released_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
  }

  // Replaces an earlier answer for the same path. The resume test relies on this: the first answer
  // cuts the connection and the second sends the rest.
  void on(const std::string& path, Answer answer) {
    std::lock_guard guard(lock_);
    answers_[path] = std::move(answer);
  }
  // Returns a copy made under the lock, as server threads may be adding requests at the same
  // moment.
  std::vector<Seen> seen() const {
    std::lock_guard guard(lock_);
    return seen_;
  }
  Transport transport() const {
    Transport transport{.certificateAuthorities = certificates().authority};
    for (const auto& name : serverNames) {
      transport.connectTo.push_back(name + ":443:127.0.0.1:" + std::to_string(port_));
    }
    return transport;
  }

 private:
  // Records the request, picks the answer for its path and sends it. The lock covers only the
  // first two steps, so a slow or stalled body does not block on() or seen().
  void serve(const httplib::Request& request, httplib::Response& response) {
    Answer answer;
    {
      std::lock_guard guard(lock_);
      // Recorded before the lookup, so a request for an unknown path is seen as well.
      seen_.push_back({request.get_header_value("Host"), request.path,
                       request.get_header_value("Range"),
                       request.has_header("Authorization")
                           ? std::optional(request.get_header_value("Authorization"))
                           : std::nullopt});
      const auto found = answers_.find(request.path);
      if (found == answers_.end()) {
        response.status = 404;
        return;
      }
      answer = found->second;
    }
    if (answer.status != 0) {
      response.status = answer.status;
      if (!answer.location.empty()) response.set_header("Location", answer.location);
      // Chunked, as below: a plain body would be cut to the request's range by the server.
      response.set_chunked_content_provider(
          "text/plain", [body = answer.body](std::size_t, httplib::DataSink& sink) {
            sink.write(body.data(), body.size());
            sink.done();
            return true;
          });
      return;
    }
    std::size_t from = 0;
    const auto range = request.get_header_value("Range");
    if (!range.empty() && !answer.ignoreRange) {
      // Cuts off "bytes=", and stoul stops at the hyphen: "bytes=70000-" gives 70000.
      from = std::stoul(range.substr(std::string("bytes=").size()));
      // A start at or past the end has nothing to send: for a body of 5000 bytes, 5000 is already
      // out of range while 4999 would still get one byte.
      if (from >= answer.body.size()) {
        response.status = 416;
        return;
      }
      response.status = 206;
    } else {
      response.status = 200;
    }
    // Chunked, so that the server library sends exactly this body and applies no range itself.
    auto body = std::make_shared<std::string>(answer.body.substr(from));
    // The provider runs after serve() has returned, so it shares ownership of the body and holds
    // its own copy of the answer.
    response.set_chunked_content_provider(
        "application/octet-stream", [this, body, answer](std::size_t, httplib::DataSink& sink) {
          // The length of the first block. With 200,000 bytes and a cut after 70,000 it is 70,000,
          // and being shorter than the body it ends in a dropped connection below; a stall sends
          // at most 10 bytes.
          std::size_t length = body->size();
          if (answer.cutAfter) length = std::min(length, *answer.cutAfter);
          if (answer.stallAfterFirst) length = std::min<std::size_t>(length, 10);
          sink.write(body->data(), length);
          if (answer.stallAfterFirst) {
            std::unique_lock guard(lock_);
            // Waiting gives up the lock, so seen() and on() keep working during a stall. The 30
            // seconds only bound the wait if nobody releases it.
            changed_.wait_for(guard, 30s, [this] { return released_; });
            return false;
          }
          if (length < body->size()) return false;  // drops the connection mid-body
          // Each further piece is the whole body once more, so 12 pieces of a 1000-byte body make
          // a download of 12,000 bytes.
          for (int piece = 1; piece < answer.pieces; ++piece) {
            std::this_thread::sleep_for(40ms);
            sink.write(body->data(), body->size());
          }
          sink.done();
          return true;
        });
  }

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool released_ = false;
  std::map<std::string, Answer> answers_;
  std::vector<Seen> seen_;
};

// A fixed pattern that repeats only after 251 bytes, starting 13, 151. A block joined at the wrong
// offset therefore shows up in a comparison, unless it is off by a multiple of 251.
std::string bodyOf(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7919 + 13) % 251);
  return body;
}

const std::string hubURL = "https://huggingface.co/o/m/resolve/main/model.bin";

class Download : public ::testing::Test {
 protected:
  // Fetches with the loopback transport, recording every progress report.
  void fetch(const std::string& url, const std::optional<std::string>& token = std::nullopt,
             std::stop_token stop = {}, ResumableDownload::Limits limits = {}) {
    // The callback stores each report with its time under the lock, because the cancelling test
    // reads the reports from a second thread while the fetch is running.
    ResumableDownload::fetch(
        url, part(), token,
        [this](std::int64_t bytes) {
          std::lock_guard guard(lock_);
          reports_.push_back(bytes);
          reportTimes_.push_back(std::chrono::steady_clock::now());
        },
        stop, limits, server_.transport());
  }
  // The .partial folder is not made by the fixture. A fetch creates it when needed, but a test
  // that puts a part file there beforehand has to create it first.
  fs::path part() const { return folder_.path() / ".partial" / "model.bin.part"; }
  std::vector<std::int64_t> reports() {
    std::lock_guard guard(lock_);
    return reports_;
  }

  testing::TemporaryFolder folder_;
  HttpsFiles server_;
  std::mutex lock_;
  std::vector<std::int64_t> reports_;
  std::vector<std::chrono::steady_clock::time_point> reportTimes_;
};

TEST_F(Download, FetchesAWholeFileIntoANewPartFileAndVerifiesIt) {
  const auto body = bodyOf(300'000);
  server_.on("/o/m/resolve/main/model.bin", {.body = body});
  fetch(hubURL);
  EXPECT_EQ(testing::readFile(part()), body);
  ASSERT_EQ(server_.seen().size(), 1u);
  // Without a part file there is nothing to resume, so no Range header is sent.
  EXPECT_EQ(server_.seen()[0].range, "");
  EXPECT_EQ(server_.seen()[0].host, "huggingface.co");
  ASSERT_FALSE(reports().empty());
  EXPECT_EQ(reports().back(), 300'000);

  // The digest is taken from the file itself, so the first check must pass. The next two change
  // one thing each, the size by one byte and then the digest, and each change alone must be
  // refused.
  const auto digest = ResumableDownload::sha256(part());
  EXPECT_NO_THROW(ResumableDownload::verify(part(), 300'000, digest, "model.bin"));
  EXPECT_THROW(ResumableDownload::verify(part(), 299'999, digest, "model.bin"), SetupError);
  EXPECT_THROW(ResumableDownload::verify(part(), 300'000, std::string(64, 'a'), "model.bin"),
               SetupError);
}

TEST_F(Download, ProgressIsThrottledAndEndsWithTheBytesOnDisk) {
  // Twelve pieces of 1000 bytes, 40 ms apart: about half a second of blocks.
  server_.on("/o/m/resolve/main/model.bin", {.body = bodyOf(1000), .pieces = 12});
  fetch(hubURL);
  // Twelve times 1000 bytes, all in one answer.
  EXPECT_EQ(ResumableDownload::fileSize(part()), 12'000);
  const auto seen = reports();
  std::vector<std::chrono::steady_clock::time_point> times;
  {
    // The times are copied under the same lock as the reports, to which they belong index by
    // index.
    std::lock_guard guard(lock_);
    times = reportTimes_;
  }
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), 1000);  // the first block is always reported
  EXPECT_EQ(seen.back(), 12'000);
  // Every report but the last comes at least 0.2 s after the one before it.
  for (std::size_t i = 1; i + 1 < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 200ms) << i;
  }
}

TEST_F(Download, ResumesAfterACutFromTheBytesOnDisk) {
  const auto body = bodyOf(200'000);
  server_.on("/o/m/resolve/main/model.bin", {.body = body, .cutAfter = 70'000});
  // The dropped connection is an error for the caller, but the bytes that arrived stay in the part
  // file for the next attempt.
  EXPECT_THROW(fetch(hubURL), TransportError);
  const auto kept = ResumableDownload::fileSize(part());
  ASSERT_TRUE(kept);
  // Given as a range, because a cut may lose bytes that were sent but not yet received, so the
  // exact number on disk is not fixed.
  EXPECT_GT(*kept, 0);
  EXPECT_LE(*kept, 70'000);
  // Even a failed fetch ends with a report of what is really on disk, whatever the throttling held
  // back before.
  EXPECT_EQ(reports().back(), *kept);

  server_.on("/o/m/resolve/main/model.bin", {.body = body});
  fetch(hubURL);
  // The resume point is the size of the part file. With 70,000 bytes kept the request says
  // bytes=70000- and the remaining 130,000 are appended.
  EXPECT_EQ(server_.seen().back().range, "bytes=" + std::to_string(*kept) + "-");
  EXPECT_EQ(testing::readFile(part()), body);
  EXPECT_EQ(reports().back(), 200'000);
}

TEST_F(Download, AFullPartFileGets416AndIsLeftAsItIs) {
  const auto body = bodyOf(5000);
  fs::create_directories(part().parent_path());
  testing::writeFile(part(), body);
  server_.on("/o/m/resolve/main/model.bin", {.body = body});
  fetch(hubURL);
  // The part file already holds all 5000 bytes, so the request starts just past the end and gets
  // 416. That counts as finished, with one report of the full size.
  EXPECT_EQ(server_.seen().back().range, "bytes=5000-");
  EXPECT_EQ(testing::readFile(part()), body);
  EXPECT_EQ(reports(), std::vector<std::int64_t>{5000});
}

TEST_F(Download, AServerThatIgnoresTheRangeRestartsThePartFile) {
  const auto body = bodyOf(100'000);
  fs::create_directories(part().parent_path());
  // Filler that differs from the real body. If the 200 answer were appended to it, the file would
  // have 140,000 bytes and begin with the filler.
  testing::writeFile(part(), std::string(40'000, 'x'));
  server_.on("/o/m/resolve/main/model.bin", {.body = body, .ignoreRange = true});
  fetch(hubURL);
  EXPECT_EQ(server_.seen().back().range, "bytes=40000-");
  EXPECT_EQ(testing::readFile(part()), body);
  const auto seen = reports();
  ASSERT_FALSE(seen.empty());
  // Counted from zero again: the first report is the first block, not 40,000 plus it.
  EXPECT_LE(seen.front(), 100'000);
  // The count must not fall back on the way, as it would if it began at the old 40,000 and was
  // reset later.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100'000);
}

TEST_F(Download, StatusesBecomeSetupErrorsAndLeaveThePartFileAlone) {
  struct Case {
    int status;
    SetupError expected;
  };
  // 401 and 403 both mean that access has to be granted, so they share the gated error. The rest
  // keep their number, 304 included: it is below 400 but brings no file.
  const Case cases[] = {
      {401, SetupError::gated(hubURL)},     {403, SetupError::gated(hubURL)},
      {404, SetupError::http(404, hubURL)}, {500, SetupError::http(500, hubURL)},
      {304, SetupError::http(304, hubURL)},
  };
  fs::create_directories(part().parent_path());
  testing::writeFile(part(), "kept");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The short body belongs to the error answer and must not end up in the part file, which still
    // says "kept" after each status.
    server_.on("/o/m/resolve/main/model.bin", {.status = c.status, .body = "no"});
    try {
      fetch(hubURL);
      ADD_FAILURE() << "fetched";
    } catch (const SetupError& error) {
      EXPECT_EQ(error, c.expected);
    }
    EXPECT_EQ(testing::readFile(part()), "kept");
  }
  EXPECT_EQ(SetupError::http(404, hubURL).description(), "The server said 404 for model.bin.");
}

TEST_F(Download, AStalledBodyRunsIntoATimeLimitAndKeepsItsBytes) {
  server_.on("/o/m/resolve/main/model.bin", {.body = bodyOf(50'000), .stallAfterFirst = true});
  // In each pair one limit is 1 second and the other far away, so each limit is shown to end the
  // stall by itself, with the same kind of error.
  const ResumableDownload::Limits limits[] = {{.idleSeconds = 1, .totalSeconds = 60},
                                              {.idleSeconds = 60, .totalSeconds = 1}};
  for (const auto& limit : limits) {
    SCOPED_TRACE(limit.idleSeconds);
    // Without this the second pass would find 10 bytes, ask for the range after them and end with
    // 20.
    fs::remove(part());
    const auto started = std::chrono::steady_clock::now();
    try {
      fetch(hubURL, std::nullopt, {}, limit);
      ADD_FAILURE() << "fetched";
    } catch (const TransportError& error) {
      EXPECT_EQ(error.kind(), TransportError::Kind::timedOut);
    }
    // Well below the 30 seconds that the server would stall, so it was the client's limit that
    // ended the transfer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(ResumableDownload::fileSize(part()), 10);
  }
}

TEST_F(Download, CancellingKeepsTheBytesReceivedSoFar) {
  server_.on("/o/m/resolve/main/model.bin", {.body = bodyOf(50'000), .stallAfterFirst = true});
  std::stop_source stop;
  // Waits until the 10 bytes of the first block are reported, so the stop arrives in the middle of
  // the stall. The deadline lets the thread request the stop and end even if that report never
  // comes, and so the join below returns.
  std::thread canceller([&] {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      const auto seen = reports();
      if (!seen.empty() && seen.back() == 10) break;
      std::this_thread::sleep_for(5ms);
    }
    stop.request_stop();
  });
  // The fetch blocks this thread until the stop request reaches it, which is why the request has
  // to come from another one.
  EXPECT_THROW(fetch(hubURL, std::nullopt, stop.get_token()), CancellationError);
  canceller.join();
  EXPECT_EQ(ResumableDownload::fileSize(part()), 10);
}

TEST_F(Download, TheTokenGoesOnlyToHubHostsAcrossRedirects) {
  const auto body = bodyOf(1000);
  server_.on("/o/m/resolve/main/model.bin",
             {.status = 302, .location = "https://storage.example/blob/1"});
  server_.on("/blob/1", {.body = body});
  // The way from a foreign host to a hub host: the first request goes without the token and the
  // second carries it, so the decision is made anew for each hop.
  server_.on("/back", {.status = 307, .location = "https://cdn-lfs.hf.co/lfs/1"});
  server_.on("/lfs/1", {.body = body});
  // A location without a host stays on the host that sent it, here cdn-lfs.hf.co, so the token
  // goes along again.
  server_.on("/relative", {.status = 301, .location = "/lfs/1"});
  server_.on("/o/m/resolve/main/mirrored.bin", {.body = body});

  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> token;
    std::vector<std::pair<std::string, std::optional<std::string>>> hops;  // host, Authorization
  };
  const std::string bearer = "Bearer hf_secret";
  // An empty token behaves like none: no header is sent, not even a bare "Bearer". The mirror
  // serves the same kind of path as the hub but gets no token, as the host decides and not the
  // path.
  const Case cases[] = {
      {"hub then storage",
       hubURL,
       "hf_secret",
       {{"huggingface.co", bearer}, {"storage.example", std::nullopt}}},
      {"empty token",
       hubURL,
       "",
       {{"huggingface.co", std::nullopt}, {"storage.example", std::nullopt}}},
      {"storage then hub",
       "https://storage.example/back",
       "hf_secret",
       {{"storage.example", std::nullopt}, {"cdn-lfs.hf.co", bearer}}},
      {"relative redirect on a hub host",
       "https://cdn-lfs.hf.co/relative",
       "hf_secret",
       {{"cdn-lfs.hf.co", bearer}, {"cdn-lfs.hf.co", bearer}}},
      {"mirror",
       "https://mirror.example/o/m/resolve/main/mirrored.bin",
       "hf_secret",
       {{"mirror.example", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing; the full file of the case before would turn the next request
    // into a resume.
    fs::remove(part());
    // The server keeps the requests of all cases, so this case's own begin at this index.
    const auto before = server_.seen().size();
    fetch(c.url, c.token);
    EXPECT_EQ(testing::readFile(part()), body);
    const auto seen = server_.seen();
    // Stops the test here if the number of hops is wrong, since the loop below indexes the
    // requests by hop.
    ASSERT_EQ(seen.size() - before, c.hops.size());
    for (std::size_t i = 0; i < c.hops.size(); ++i) {
      EXPECT_EQ(seen[before + i].host, c.hops[i].first);
      EXPECT_EQ(seen[before + i].authorization, c.hops[i].second);
    }
  }
}

TEST_F(Download, AServerOutsideTheTrustedAuthoritiesIsRefused) {
  server_.on("/o/m/resolve/main/model.bin", {.body = bodyOf(10)});
  auto transport = server_.transport();
  transport.certificateAuthorities.reset();  // the system's authorities do not know ours
  // The connection is still led to the loopback server, so what fails is the check of the
  // certificate and not the search for the host.
  EXPECT_THROW(ResumableDownload::fetch(hubURL, part(), std::nullopt, {}, {}, {}, transport),
               TransportError);
  // The refusal comes during the TLS handshake, before a request is sent, so the handler saw
  // nothing.
  EXPECT_TRUE(server_.seen().empty());
  // The part file exists but is empty: it is made before the connection is known to be good.
  EXPECT_EQ(ResumableDownload::fileSize(part()), 0);
}

TEST_F(Download, AnAddressThatIsNotHTTPIsNoHTTPAnswer) {
  try {
    fetch("file:///etc/hostname");
    ADD_FAILURE() << "fetched";
  } catch (const SetupError& error) {
    // There is no HTTP status to report for such an address, so the error carries -1 in its place.
    EXPECT_EQ(error, SetupError::http(-1, "file:///etc/hostname"));
  }
}

}  // namespace
}  // namespace nelva
