// The installer against a loopback HTTP server and the system's Python: model packs fetched,
// retried, refused and repaired; same-id installs at once; the space boundary; an interpreter
// stand-in unpacked from a .tar.gz the test makes (a relocatable virtual environment over
// /usr/bin/python3, since no real interpreter archive can be fetched here) and a wheel the test
// builds, installed offline by that interpreter's pip; the child-process rules; and adoption of
// files and packages already on disk (the temporary folder's file system cannot clone, so every
// adoption goes through the copy).

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include "NelvaCore/Setup/SetupError.hpp"
#include "tests/Setup/InstallerFixtures.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using namespace installer_fixtures;
using namespace std::chrono_literals;

// Serves bodies by path with ranges; a path may answer a status, hand out a list of bodies one
// per request, or hold its answer until released.
class Files {
 public:
  // A status other than 0 wins over bodies and hold: serve() answers it at once without a body.
  // With status 0 there must be at least one body, because serve() picks an index up to the last
  // one.
  struct Answer {
    std::vector<std::string> bodies;  // one per request; the last one repeats
    int status = 0;
    bool hold = false;
  };

  Files() {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      serve(request, response);
    });
    // Binding comes before the thread starts, so port_ is already set when url() is first called
    // and is not written again. The loop then waits up to 20 seconds for the server to report that
    // it is running.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!server_.is_running() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
  }
  ~Files() {
    // The order matters: a handler may still be waiting in serve() for its release, and joining
    // first would wait on a server that nobody has stopped. The thread must be joined before the
    // members it uses are destroyed.
    release();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Replaces the whole answer for the path but leaves the request history alone. The choice of
  // body goes by that history, so a new list does not start again at its first entry if the path
  // has been asked for before.
  void on(const std::string& path, Answer answer) {
    std::lock_guard guard(lock_);
    answers_[path] = std::move(answer);
  }
  // Returns a copy made under the lock, so callers can walk it while the server thread keeps
  // adding requests.
  std::vector<std::string> seen() const {
    std::lock_guard guard(lock_);
    return seen_;
  }
  std::size_t count(const std::string& path) const {
    const auto all = seen();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), path));
  }
  // The predicate searches the whole history, so a request that arrived before this call counts
  // too and no wakeup can be missed. Returns false if none comes within 30 seconds.
  bool waitForRequest(const std::string& path) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(
        guard, 30s, [&] { return std::find(seen_.begin(), seen_.end(), path) != seen_.end(); });
  }
  // One-way: released_ is never set back, so later requests to a held path are answered without
  // waiting.
  void release() {
    {
      std::lock_guard guard(lock_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  void serve(const httplib::Request& request, httplib::Response& response) {
    std::string body;
    bool hold = false;
    {
      // Everything taken from the shared maps is copied in this block. The lock is gone before the
      // wait and the sending, so on(), seen() and other requests are not blocked meanwhile.
      std::lock_guard guard(lock_);
      // Counted before this request is added, so the first request sees 0 and takes bodies[0].
      const std::size_t earlier =
          static_cast<std::size_t>(std::count(seen_.begin(), seen_.end(), request.path));
      // Recorded before the answer is chosen, so requests that end in 404 or another status are
      // counted as well. The notification wakes waitForRequest().
      seen_.push_back(request.path);
      changed_.notify_all();
      const auto found = answers_.find(request.path);
      if (found == answers_.end()) {
        response.status = 404;
        return;
      }
      if (found->second.status) {
        response.status = found->second.status;
        return;
      }
      const auto& bodies = found->second.bodies;
      // With two bodies, requests one, two and three get entries 0, 1 and 1.
      body = bodies[std::min(earlier, bodies.size() - 1)];
      hold = found->second.hold;
    }
    if (hold) {
      // The wait gives up the mutex while it sleeps, which lets release() take it. After 30
      // seconds the body is sent even without a release, so a stuck test still ends.
      std::unique_lock guard(lock_);
      changed_.wait_for(guard, 30s, [this] { return released_; });
    }
    std::size_t from = 0;
    const auto range = request.get_header_value("Range");
    if (!range.empty()) {
      // Only the start of the range is read: for "bytes=50000-" stoul stops at the dash and gives
      // 50000. The rest of the body is then sent, whatever end was asked for.
      from = std::stoul(range.substr(std::string("bytes=").size()));
      // A start equal to the size is refused too, since no byte is left to send.
      if (from >= body.size()) {
        response.status = 416;
        return;
      }
      response.status = 206;
    } else {
      response.status = 200;
    }
    // The provider runs after serve() has returned, so the bytes are held by a shared pointer that
    // the lambda copies. Chunked sending announces no total length in advance, so the client
    // cannot learn the size from the headers.
    auto rest = std::make_shared<std::string>(body.substr(from));
    response.set_chunked_content_provider("application/octet-stream",
                                          [rest](std::size_t, httplib::DataSink& sink) {
                                            sink.write(rest->data(), rest->size());
                                            sink.done();
                                            return true;
                                          });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards released_, answers_ and seen_, which the test's thread and the server's handlers both
  // use. It is mutable so that the const readers can lock it.
  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool released_ = false;
  std::map<std::string, Answer> answers_;
  // Request paths in order of arrival, with repeats kept; the counts and the choice of body both
  // rest on it.
  std::vector<std::string> seen_;
};

// The two sizes add up to the 203,000 bytes that the progress and space tests expect.
const std::string weights = bodyOf(200'000);
const std::string tokens = bodyOf(3000, 1);

// Tests build their installer as a local, so it is gone before the fixture's members are
// destroyed. That is needed because its callbacks write to reports and trusted through this
// fixture.
class InstallerWithServer : public ::testing::Test {
 protected:
  // Built anew on each call because the URLs contain the port that the server was given at run
  // time.
  SetupManifest::ModelPack pack() {
    return packOf("asr", {fileOf("enc/weights.bin", weights, files.url("/m/weights.bin")),
                          fileOf("tokens.txt", tokens, files.url("/m/tokens.txt"))});
  }
  void serveThePack() {
    files.on("/m/weights.bin", {{weights}});
    files.on("/m/tokens.txt", {{tokens}});
  }
  SetupManifest manifest() {
    SetupManifest m;
    // The interpreter has a version but no URL or digest here: the tests using this manifest
    // install or adopt only the model pack.
    m.python = {.id = "python", .version = "3.11.2"};
    m.models.push_back(pack());
    return m;
  }
  std::unique_ptr<SetupInstaller> installer(std::optional<std::int64_t> free = std::nullopt) {
    return installerFor(manifest(), free);
  }
  std::unique_ptr<SetupInstaller> installerFor(SetupManifest m,
                                               std::optional<std::int64_t> free = std::nullopt) {
    SetupInstaller::Configuration configuration{
        .manifest = std::move(m),
        .models = folder.path() / "models",
        .runtime = folder.path() / "runtime",
        .onChange = reports.callback(),
        .onTrustedFolder = [this](const fs::path& path) { trusted.push_back(path); }};
    // Without a number the configuration's own default for free space stays in place. With one,
    // each query gets that number, whatever path it asks about.
    if (free) configuration.freeSpace = [free](const fs::path&) { return *free; };
    return std::make_unique<SetupInstaller>(std::move(configuration));
  }
  fs::path packPath(const std::string& relative) const {
    return folder.path() / "models" / "asr-folder" / relative;
  }
  // Staging repeats the pack's folder name and relative paths under ".partial", so a test can
  // place or look for a half-fetched file exactly where the installer will.
  fs::path stagedPath(const std::string& relative) const {
    return folder.path() / "models" / ".partial" / "asr-folder" / relative;
  }

  testing::TemporaryFolder folder;
  Files files;
  Reports reports;
  std::vector<fs::path> trusted;
};

TEST_F(InstallerWithServer, APackIsFetchedVerifiedMovedAndSealed) {
  serveThePack();
  fs::create_directories(stagedPath("enc"));
  // A true prefix of the weights: 50,000 of 200,000 bytes are there, and the finished file must
  // still match byte for byte.
  testing::writeFile(stagedPath("enc/weights.bin"), weights.substr(0, 50'000));
  auto subject = installer();
  EXPECT_EQ(subject->partialBytes("asr"), 50'000);
  EXPECT_EQ(subject->install("asr", std::nullopt, true).kind, Kind::installed);
  EXPECT_EQ(reports.kinds("asr"), (std::vector<Kind>{Kind::verifying, Kind::downloading,
                                                     Kind::installing, Kind::installed}));
  EXPECT_EQ(testing::readFile(packPath("enc/weights.bin")), weights);
  EXPECT_EQ(testing::readFile(packPath("tokens.txt")), tokens);
  EXPECT_TRUE(fs::exists(packPath(".nelva-pack.json")));
  // The pack's staging folder itself must go, not just the files in it.
  EXPECT_FALSE(fs::exists(folder.path() / "models" / ".partial" / "asr-folder"));
  // Progress only grows, and ends at the whole pack.
  std::int64_t last = 0;
  // Other states are skipped, as only downloading carries the progress checked here. The total is
  // the whole pack, 200,000 + 3,000, and not just the bytes still missing.
  for (const auto& state : reports.states("asr")) {
    if (state.kind != Kind::downloading) continue;
    EXPECT_GE(state.done, last);
    EXPECT_EQ(state.total, 203'000);
    last = state.done;
  }
  EXPECT_EQ(last, 203'000);
  // A file one byte short is fetched again alone; the other stays where it is.
  testing::writeFile(packPath("tokens.txt"), tokens.substr(0, tokens.size() - 1));
  // 2,999 bytes instead of 3,000 is enough for the size check to call the pack not installed.
  EXPECT_FALSE(subject->isInstalled("asr"));
  EXPECT_EQ(subject->install("asr", std::nullopt, true).kind, Kind::installed);
  // Counts run over the whole test: the weights stay at their one request, while the tokens go
  // from one to two.
  EXPECT_EQ(files.count("/m/weights.bin"), 1u);
  EXPECT_EQ(files.count("/m/tokens.txt"), 2u);
  EXPECT_EQ(testing::readFile(packPath("tokens.txt")), tokens);
}

TEST_F(InstallerWithServer, ABadFetchIsRetriedOnceAndASecondOneFails) {
  // The first body has the right length but the wrong content, so it fails on its digest; the
  // second request gets the good one. The tokens have a single wrong body, which repeats, so their
  // retry fails as well.
  files.on("/m/weights.bin", {{bodyOf(200'000, 9), weights}});
  files.on("/m/tokens.txt", {{bodyOf(3000, 7)}});
  auto subject = installer();
  EXPECT_EQ(subject->install("asr", std::nullopt, true),
            SetupInstaller::State::failed(
                "tokens.txt did not match its checksum; it will download again."));
  EXPECT_EQ(files.count("/m/weights.bin"), 2u);
  EXPECT_EQ(files.count("/m/tokens.txt"), 2u);
  // The rejected bytes must not stay in staging, or the next install would build on them.
  EXPECT_FALSE(fs::exists(stagedPath("tokens.txt")));
  // The good weights wait in staging; only the tokens are fetched again.
  files.on("/m/tokens.txt", {{tokens}});
  EXPECT_EQ(subject->install("asr", std::nullopt, true).kind, Kind::installed);
  // Still the two requests from the first install, so the verified weights were not fetched again.
  EXPECT_EQ(files.count("/m/weights.bin"), 2u);
}

TEST_F(InstallerWithServer, ARefusingHubAsksForATokenAndKeepsTheStagedBytes) {
  files.on("/m/weights.bin", {.status = 403});
  files.on("/m/tokens.txt", {{tokens}});
  fs::create_directories(stagedPath("enc"));
  testing::writeFile(stagedPath("enc/weights.bin"), weights.substr(0, 1234));
  auto subject = installer();
  // A token was given and the server still said 403; the result is again a request for a token,
  // not a plain failure.
  EXPECT_EQ(subject->install("asr", "hf_token", true).kind, Kind::needsToken);
  EXPECT_EQ(reports.states("asr").back().kind, Kind::needsToken);
  EXPECT_EQ(subject->partialBytes("asr"), 1234);
  // A server error is not a matter of access, so 500 must end as failed and not as needsToken.
  files.on("/m/weights.bin", {.status = 500});
  EXPECT_EQ(subject->install("asr", std::nullopt, true).kind, Kind::failed);
}

TEST_F(InstallerWithServer, FreeSpaceExactlyAtTheMarginPassesAndOneByteLessFails) {
  serveThePack();
  // The need is the pack's full 203,000 bytes plus the margin, and having exactly that much is
  // enough.
  const std::int64_t needed = 203'000 + SetupInstaller::spaceMargin;
  EXPECT_EQ(
      installer(needed - 1)->install("asr", std::nullopt, true),
      SetupInstaller::State::failed(SetupError::notEnoughSpace(needed, needed - 1).description()));
  // The space check comes before the first request, so a refused install costs no traffic.
  EXPECT_TRUE(files.seen().empty());
  EXPECT_EQ(installer(needed)->install("asr", std::nullopt, true).kind, Kind::installed);
}

TEST_F(InstallerWithServer, ASecondInstallOfTheSameIdIsQueuedAndReportsNothing) {
  files.on("/m/weights.bin", {.bodies = {weights}, .hold = true});
  files.on("/m/tokens.txt", {{tokens}});
  auto subject = installer();
  SetupInstaller::State first;
  std::thread installing([&] { first = subject->install("asr", std::nullopt, true); });
  // Once the server has seen the request, the first install is known to be under way, and the hold
  // keeps it there while the second one is tried.
  ASSERT_TRUE(files.waitForRequest("/m/weights.bin"));
  const auto reportsBefore = reports.states("asr").size();
  // The second call returns at once on this thread instead of waiting for the first. It must not
  // report "queued" through the callback either, as that would overwrite the state of the running
  // install.
  EXPECT_EQ(subject->install("asr", std::nullopt, true).kind, Kind::queued);
  EXPECT_EQ(reports.states("asr").size(), reportsBefore);
  files.release();
  // The join is also what makes it sound to read first, which the other thread writes.
  installing.join();
  EXPECT_EQ(first.kind, Kind::installed);
  EXPECT_EQ(reports.states("asr").back().kind, Kind::installed);
  EXPECT_EQ(files.count("/m/weights.bin"), 1u);
}

TEST_F(InstallerWithServer, AskingForVerificationRepairsAFileOfTheRightSizeButWrongContent) {
  serveThePack();
  auto subject = installer();
  ASSERT_EQ(subject->install("asr", std::nullopt, true).kind, Kind::installed);
  // Same length, different content: only reading and hashing the file can show the damage.
  testing::writeFile(packPath("tokens.txt"), bodyOf(tokens.size(), 3));
  // The quick check reads sizes only.
  EXPECT_EQ(subject->install("asr", std::nullopt, true).kind, Kind::installed);
  EXPECT_NE(testing::readFile(packPath("tokens.txt")), tokens);
  // With the contents checked, the damaged tokens are found and fetched a second time, while the
  // weights pass their digest and keep their single request.
  EXPECT_EQ(subject->install("asr", std::nullopt, true, {}, /*checkContents=*/true).kind,
            Kind::installed);
  EXPECT_EQ(testing::readFile(packPath("tokens.txt")), tokens);
  EXPECT_EQ(files.count("/m/tokens.txt"), 2u);
  EXPECT_EQ(files.count("/m/weights.bin"), 1u);
}

TEST_F(InstallerWithServer, AStopEndsTheInstallAsMissingWithTheBytesKept) {
  files.on("/m/weights.bin", {.bodies = {weights}, .hold = true});
  auto subject = installer();
  std::stop_source stop;
  SetupInstaller::State result;
  // The install runs on its own thread because the call blocks until the stop, which has to come
  // from this one.
  std::thread installing(
      [&] { result = subject->install("asr", std::nullopt, true, stop.get_token()); });
  ASSERT_TRUE(files.waitForRequest("/m/weights.bin"));
  // The server is still holding its answer and nothing here releases it, so the install has to end
  // because of the stop and not because data arrived. A stop gives missing, not failed.
  stop.request_stop();
  installing.join();
  EXPECT_EQ(result.kind, Kind::missing);
  EXPECT_FALSE(subject->isInstalled("asr"));
}

// ---------------------------------------------------------------------------------------------
// Child processes

TEST(SetupInstallerRun, TheChildGetsACleanPythonEnvironmentAndFailuresShowTheirLastLines) {
  // These set the variables in the test's own process, from which the child would inherit them if
  // run() passed its environment on unchanged.
  testing::ScopedEnvironment path("PYTHONPATH", "/nowhere");
  testing::ScopedEnvironment index("PIP_INDEX_URL", "https://example.invalid");
  // Set here and again by the caller below, to show which value wins.
  testing::ScopedEnvironment kept("NELVA_KEPT", "host");
  const std::string script =
      "import os\n"
      "for k in ['PYTHONPATH','PYTHONHOME','PYTHONSTARTUP','PIP_INDEX_URL','PIP_EXTRA_INDEX_URL',"
      "'PYTHONNOUSERSITE','NELVA_KEPT','NELVA_GIVEN']: print(k, os.environ.get(k))";
  const auto output = SetupInstaller::run("/usr/bin/python3", {"-c", script},
                                          {{"NELVA_KEPT", "caller"}, {"NELVA_GIVEN", "yes"}});
  // Python prints None for a variable that is not set. The unwanted ones are gone,
  // PYTHONNOUSERSITE is added by run(), an unrelated variable may be overridden, and the caller's
  // own one arrives.
  EXPECT_EQ(output,
            "PYTHONPATH None\nPYTHONHOME None\nPYTHONSTARTUP None\nPIP_INDEX_URL None\n"
            "PIP_EXTRA_INDEX_URL None\nPYTHONNOUSERSITE 1\nNELVA_KEPT caller\nNELVA_GIVEN yes\n");

  try {
    // Even lines go to stdout and odd ones to stderr, each flushed, so the message below proves
    // that both streams are collected together and in order. The last six lines, 14 to 19, are
    // shown, and the blank line printed at the end is not among them.
    SetupInstaller::run(
        "/usr/bin/python3",
        {"-c",
         "import sys\nfor i in range(20): print('line', i, file=sys.stderr if i % 2 "
         "else sys.stdout, flush=True)\nprint()\nsys.exit(3)"},
        {});
    ADD_FAILURE() << "a failing program must throw";
  } catch (const SetupError& error) {
    EXPECT_EQ(error.description(),
              "python3 failed: line 14\nline 15\nline 16\nline 17\nline 18\nline 19");
  }
  // A program that cannot be started at all gives a system_error, unlike one that runs and exits
  // with a failure.
  EXPECT_THROW(SetupInstaller::run("/nonexistent/tar", {}, {}), std::system_error);
}

// ---------------------------------------------------------------------------------------------
// The interpreter and a package set

void make(const fs::path& at, const std::string& bytes) {
  // Callers pass paths several folders deep, so the parents are made first.
  fs::create_directories(at.parent_path());
  testing::writeFile(at, bytes);
}

void runTool(const fs::path& program, const std::vector<std::string>& arguments) {
  testing::PipedProcess tool(program, arguments, {});
  // Closing the input gives a tool that reads stdin an end of file. The output is drained before
  // the wait, because a child that fills the pipe would block and never exit.
  tool.closeInput();
  const auto output = tool.readToEnd(60s);
  // A fatal assertion leaves only this helper, not its caller, so the code after a failed tool
  // still runs.
  ASSERT_EQ(tool.wait(60s), 0) << output;
}

// A relocatable stand-in for the interpreter archive: a virtual environment whose python3 is the
// system's and whose pip is the system's, installing into the environment's own site-packages.
std::string interpreterArchive(const fs::path& work) {
  const fs::path root = work / "archive-root";
  fs::create_directories(root / "python" / "bin");
  // Python looks for an environment's packages under its own major and minor version, so this path
  // needs the system's python3 to be a 3.11.
  fs::create_directories(root / "python" / "lib" / "python3.11" / "site-packages");
  fs::create_symlink("/usr/bin/python3", root / "python" / "bin" / "python3");
  // A pyvenv.cfg one level above bin makes Python treat the folder as a virtual environment.
  // Letting in the system's site-packages is what makes the system's pip importable, while
  // installs still go to the environment's own folder.
  make(root / "python" / "pyvenv.cfg",
       "home = /usr/bin\ninclude-system-site-packages = true\nversion = 3.11.2\n");
  const fs::path archive = work / "cpython.tar.gz";
  // With -C the entries start at "python/", which gives the path python/bin/python3 that the
  // installer looks for after unpacking.
  runTool("/usr/bin/tar", {"-czf", archive.string(), "-C", root.string(), "python"});
  return testing::readFile(archive);
}

// A wheel of one pure module, made with zipfile: METADATA, WHEEL and RECORD are what pip reads.
std::string tinyWheel(const fs::path& work, const std::string& version) {
  // pip reads name, version and compatibility from the file name, so it has to agree with the
  // METADATA inside. The wheel stays in the work folder, where the site-packages test unpacks it
  // again.
  const fs::path wheel = work / ("nelva_tiny-" + version + "-py3-none-any.whl");
  // The script takes the wheel's path and the version as arguments. RECORD is written last since
  // it lists the other files and then itself, with hash and size left empty after each name.
  const std::string script =
      "import sys, zipfile\n"
      "v = sys.argv[2]\n"
      "info = 'nelva_tiny-' + v + '.dist-info/'\n"
      "files = {'nelvatiny/__init__.py': 'VALUE = 7\\n',\n"
      "  info + 'METADATA': 'Metadata-Version: 2.1\\nName: Nelva_Tiny\\nVersion: ' + v + '\\n',\n"
      "  info + 'WHEEL': 'Wheel-Version: 1.0\\nGenerator: test\\nRoot-Is-Purelib: true\\n"
      "Tag: py3-none-any\\n'}\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "  for name, text in files.items(): z.writestr(name, text)\n"
      "  z.writestr(info + 'RECORD', ''.join(n + ',,\\n' for n in files) + info + 'RECORD,,\\n')\n";
  runTool("/usr/bin/python3", {"-c", script, wheel.string(), version});
  return testing::readFile(wheel);
}

class RuntimeWithServer : public InstallerWithServer {
 protected:
  // The server is already running, as it is a member of the base fixture, so the archive and the
  // wheel can be built and registered here for each test.
  void SetUp() override {
    archive = interpreterArchive(folder.path());
    wheel = tinyWheel(folder.path(), "1.0");
    files.on("/py/cpython-3.11.2.tar.gz", {{archive}});
    files.on("/whl/nelva_tiny-1.0-py3-none-any.whl", {{wheel}});
  }
  // Sizes and digests are taken from archive and wheel at the time of the call. A test that
  // replaces archive therefore gets a manifest that matches the new bytes.
  SetupManifest runtimeManifest() {
    SetupManifest m = manifest();
    m.python = {.id = "python",
                .version = "3.11.2",
                .url = files.url("/py/cpython-3.11.2.tar.gz"),
                .bytes = static_cast<std::int64_t>(archive.size()),
                .sha256 = sha256Of(archive)};
    m.runtime.push_back({.id = "runtime-tiny",
                         .imports = {"nelvatiny"},
                         .wheels = {{.name = "Nelva_Tiny",
                                     .version = "1.0",
                                     .file = "nelva_tiny-1.0-py3-none-any.whl",
                                     .url = files.url("/whl/nelva_tiny-1.0-py3-none-any.whl"),
                                     .bytes = static_cast<std::int64_t>(wheel.size()),
                                     .sha256 = sha256Of(wheel)}}});
    return m;
  }
  fs::path sitePackages() const {
    return folder.path() / "runtime" / "python" / "lib" / "python3.11" / "site-packages";
  }

  std::string archive, wheel;
};

TEST_F(RuntimeWithServer, TheInterpreterAndAPackageSetInstallOfflineWithPip) {
  auto subject = installerFor(runtimeManifest());
  // A package set needs the interpreter, so this order is refused with a failure and does not
  // install Python on its own.
  EXPECT_EQ(subject->install("runtime-tiny", std::nullopt, true),
            SetupInstaller::State::failed("Python is not installed yet"));
  EXPECT_EQ(subject->install("python", std::nullopt, true).kind, Kind::installed);
  EXPECT_EQ(reports.kinds("python"), (std::vector<Kind>{Kind::downloading, Kind::verifying,
                                                        Kind::installing, Kind::installed}));
  // The marker is written with the interpreter's version and still without sets.
  EXPECT_EQ(subject->readRuntimeMarker(), (SetupInstaller::RuntimeMarker{"3.11.2", {}}));
  EXPECT_FALSE(fs::exists(folder.path() / "runtime" / ".partial" / "cpython-3.11.2.tar.gz"));

  EXPECT_EQ(subject->install("runtime-tiny", std::nullopt, true).kind, Kind::installed);
  // The list covers both attempts: the leading failed is the one from before Python was there.
  EXPECT_EQ(reports.kinds("runtime-tiny"),
            (std::vector<Kind>{Kind::failed, Kind::verifying, Kind::downloading, Kind::installing,
                               Kind::installed}));
  EXPECT_TRUE(fs::exists(sitePackages() / "nelvatiny" / "__init__.py"));
  // The key is the normalised package name: "Nelva_Tiny" in the metadata is looked up as
  // "nelva-tiny".
  EXPECT_EQ(subject->installedVersions().at("nelva-tiny"), "1.0");
  EXPECT_EQ(subject->installedRuntimeSets(), std::set<std::string>{"runtime-tiny"});
  // The wheel is removed from staging once it is installed.
  EXPECT_FALSE(fs::exists(folder.path() / "runtime" / ".partial" / "wheels" /
                          "nelva_tiny-1.0-py3-none-any.whl"));

  // Already installed at the right version: nothing is fetched, the check and marker run.
  SetupManifest::RuntimeSet tiny = runtimeManifest().runtime[0];
  subject->checkRuntime(tiny);
  // Any further fetch would now meet a 404, and the marker below has lost its sets. The install
  // can succeed only by finding the package already in place.
  files.on("/whl/nelva_tiny-1.0-py3-none-any.whl", {.status = 404});
  testing::writeFile(folder.path() / "runtime" / ".nelva-runtime.json",
                     R"({"python":"3.11.2","sets":{}})");
  EXPECT_EQ(subject->install("runtime-tiny", std::nullopt, false).kind, Kind::installed);
  EXPECT_EQ(files.count("/whl/nelva_tiny-1.0-py3-none-any.whl"), 1u);

  // A wanted version that is not there fails the check with the mismatch.
  tiny.wheels[0].version = "2.0";
  try {
    subject->checkRuntime(tiny);
    ADD_FAILURE() << "the check must fail";
  } catch (const SetupError& error) {
    EXPECT_NE(error.description().find("wrong versions: Nelva_Tiny 1.0 != 2.0"), std::string::npos)
        << error.description();
  }
  // The right version is put back first, so that only the import of a module that does not exist
  // can fail the check.
  tiny.wheels[0].version = "1.0";
  tiny.imports = {"nelvatiny", "no_such_module"};
  EXPECT_THROW(subject->checkRuntime(tiny), SetupError);
}

TEST_F(RuntimeWithServer, AStagedArchiveInstallsWithoutNetworkAndABadOneIsKeptUntilADownload) {
  make(folder.path() / "runtime" / ".partial" / "cpython-3.11.2.tar.gz", archive);
  auto subject = installerFor(runtimeManifest());
  // The third argument is false, which rules out a download, so the staged archive is the only
  // source. The states accordingly begin at installing.
  EXPECT_EQ(subject->install("python", std::nullopt, false).kind, Kind::installed);
  EXPECT_EQ(reports.kinds("python"), (std::vector<Kind>{Kind::installing, Kind::installed}));
  EXPECT_TRUE(files.seen().empty());

  auto wrong = runtimeManifest();
  // The other installer shares the runtime folder, where 3.11.2 is now installed, so wanting
  // 3.11.3 makes Python count as not installed. Size and URL stay the same: the staged file is
  // found under the same name and only its digest is wrong.
  wrong.python.version = "3.11.3";
  wrong.python.sha256 = sha256Of("something else");
  auto other = installerFor(wrong);
  EXPECT_FALSE(other->isInstalled("python"));
  make(folder.path() / "runtime" / ".partial" / "cpython-3.11.2.tar.gz", archive);
  // With no download allowed the bad archive cannot be replaced, so it stays and the result is
  // missing, not failed.
  EXPECT_EQ(other->install("python", std::nullopt, false).kind, Kind::missing);
  EXPECT_TRUE(fs::exists(folder.path() / "runtime" / ".partial" / "cpython-3.11.2.tar.gz"));
  // The server sends the same bytes again, which cannot match the wanted digest either. This time
  // the install fails and the rejected archive is removed.
  EXPECT_EQ(other->install("python", std::nullopt, true),
            SetupInstaller::State::failed(SetupError::checksumMismatch("Python").description()));
  EXPECT_FALSE(fs::exists(folder.path() / "runtime" / ".partial" / "cpython-3.11.2.tar.gz"));
}

TEST_F(RuntimeWithServer, AnArchiveWithoutTheInterpreterIsRefused) {
  fs::create_directories(folder.path() / "empty" / "other");
  runTool("/usr/bin/tar", {"-czf", (folder.path() / "bad.tar.gz").string(), "-C",
                           (folder.path() / "empty").string(), "other"});
  // Replacing the member makes the manifest's size and digest fit the bad archive, so it passes
  // verification and only the look for the interpreter can refuse it. The server keeps its own
  // copy of the body, so it must be told as well.
  archive = testing::readFile(folder.path() / "bad.tar.gz");
  files.on("/py/cpython-3.11.2.tar.gz", {{archive}});
  EXPECT_EQ(installerFor(runtimeManifest())->install("python", std::nullopt, true),
            SetupInstaller::State::failed("The Python archive did not contain python/bin/python3"));
}

TEST_F(RuntimeWithServer, SitePackagesAreAdoptedIntoTheInterpreterAndTheFolderIsTrusted) {
  auto subject = installerFor(runtimeManifest());
  // The inner catch checks the sentence and rethrows, so the outer macro can still check the type.
  EXPECT_THROW(
      {
        try {
          subject->adoptSitePackages(folder.path());
        } catch (const SetupError& error) {
          EXPECT_EQ(error.description(), "Install Python first");
          throw;
        }
      },
      SetupError);
  ASSERT_EQ(subject->install("python", std::nullopt, true).kind, Kind::installed);

  // Packages installed elsewhere: unpack the wheel into a folder of its own.
  const fs::path elsewhere = folder.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // The wheel that SetUp left in the folder is unpacked with plain zipfile, which gives the module
  // and its dist-info as if they had been installed there.
  runTool("/usr/bin/python3",
          {"-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
           (folder.path() / "nelva_tiny-1.0-py3-none-any.whl").string(), elsewhere.string()});
  // Finder files and bytecode caches are no packages and must not be carried over.
  make(elsewhere / ".DS_Store", "x");
  make(elsewhere / "__pycache__" / "junk.pyc", "x");
  // An entry of the same name already in the target, holding none of the real metadata, to show
  // that adoption does not overwrite or merge.
  make(sitePackages() / "nelva_tiny-1.0.dist-info" / "KEEP", "mine");

  EXPECT_EQ(subject->adoptSitePackages(elsewhere), std::vector<std::string>{});
  // One entry only: the earlier call that threw for lack of an interpreter did not report its
  // folder.
  EXPECT_EQ(trusted, std::vector<fs::path>{elsewhere});
  EXPECT_TRUE(fs::exists(sitePackages() / "nelvatiny" / "__init__.py"));
  EXPECT_FALSE(fs::exists(sitePackages() / ".DS_Store"));
  EXPECT_FALSE(fs::exists(sitePackages() / "__pycache__"));
  // The entry already there was left alone, so its metadata is missing and no set passes; the
  // marker is written all the same.
  EXPECT_FALSE(fs::exists(sitePackages() / "nelva_tiny-1.0.dist-info" / "METADATA"));
  EXPECT_EQ(subject->readRuntimeMarker(), (SetupInstaller::RuntimeMarker{"3.11.2", {}}));

  // With the incomplete entry gone, the second adoption can bring in the real metadata. The module
  // is already there from the first, so the set now passes and is returned.
  fs::remove_all(sitePackages() / "nelva_tiny-1.0.dist-info");
  EXPECT_EQ(subject->adoptSitePackages(elsewhere), std::vector<std::string>{"runtime-tiny"});
  EXPECT_TRUE(subject->isInstalled("runtime-tiny"));
}

// ---------------------------------------------------------------------------------------------
// Adoption of model files

TEST_F(InstallerWithServer, ModelFilesAreAdoptedFromEachCandidateFormWithoutDownload) {
  // Where the two files lie below the candidate folder. The tokens have no subfolder in the pack,
  // so their relative path and bare name are the same.
  struct Case {
    const char* form;
    std::string weightsAt, tokensAt;
  };
  const Case cases[] = {
      {"pack folder", "asr-folder/enc/weights.bin", "asr-folder/tokens.txt"},
      {"relative path", "enc/weights.bin", "tokens.txt"},
      {"bare name", "weights.bin", "tokens.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    testing::TemporaryFolder place;
    const fs::path empty = place.path() / "empty";
    const fs::path found = place.path() / "found";
    fs::create_directories(empty);
    make(found / c.weightsAt, weights);
    make(found / c.tokensAt, tokens);
    // The folder is shared by the cases, so what the last one installed is removed; otherwise
    // adopt() would find the pack complete and return nothing.
    fs::remove_all(folder.path() / "models");
    auto subject = installer();
    // The empty folder comes first, so a candidate without the files must be passed over and not
    // end the search.
    EXPECT_EQ(subject->adopt({empty, found}), std::vector<std::string>{"asr"});
    EXPECT_EQ(testing::readFile(packPath("enc/weights.bin")), weights);
    EXPECT_TRUE(subject->isInstalled("asr"));
    // Copied, not moved: the found files stay.
    EXPECT_TRUE(fs::exists(found / c.weightsAt));
    // A pack that is already installed is not listed again, even when its files are found.
    EXPECT_EQ(subject->adopt({found}), std::vector<std::string>{});
  }
  EXPECT_TRUE(files.seen().empty());
}

TEST_F(InstallerWithServer, AdoptionLeavesPacksThatAreIncompleteOrWrong) {
  const fs::path found = folder.path() / "found";
  // Lies directly in the folder, so it is found by its bare name although the pack wants it under
  // "enc".
  make(found / "weights.bin", weights);
  auto subject = installer();
  // One of two files found: no install, the found one waits in staging.
  EXPECT_EQ(subject->adopt({found}), std::vector<std::string>{});
  // An incomplete pack is left without any report, so listeners see no install begin.
  EXPECT_TRUE(reports.states("asr").empty());
  EXPECT_EQ(subject->partialBytes("asr"), 200'000);

  // A candidate of the right size but the wrong content is taken, then thrown out by the install.
  make(found / "tokens.txt", bodyOf(tokens.size(), 4));
  // The weights are already in staging from the first call, so the tokens complete the pack by
  // size and an install is tried.
  EXPECT_EQ(subject->adopt({found}), std::vector<std::string>{});
  // Adoption does not download, so a file that fails its digest leaves the pack missing, not
  // failed. The bad copy is removed from staging.
  EXPECT_EQ(reports.states("asr").back().kind, Kind::missing);
  EXPECT_FALSE(fs::exists(stagedPath("tokens.txt")));
  EXPECT_FALSE(subject->isInstalled("asr"));
  EXPECT_TRUE(files.seen().empty());
}

}  // namespace
}  // namespace nelva
