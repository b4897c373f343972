// The speaker backend end to end: the library's own sidecar script (copied from the build's
// bundle) runs its real speaker code on the stand-in sherpa-onnx package of
// tests/Fixtures/FakeSherpaOnnx, because the real package cannot be installed here. The stand-in
// diarizes by sample value and logs what reached it, so the tests see the request fields, the
// sample file's content and every model load.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/SherpaSpeakers.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "tests/Engines/BatchSidecarTesting.hpp"
#include "tests/Engines/FakeEngineSidecar.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::failureOf;
using testing::ScopedEnvironment;
using testing::TemporaryFolder;

// Samples per second. Expected segment times are sample counts divided by it, so 4000 samples make
// a stretch of 0.25 s.
constexpr int rate = 16000;

// Gives each test its own script folder, model files, temporary folder and log. A test calls the
// backend in this process, then reads through events() what the child did. The environment members
// are set before a test body runs, and so before the first call starts a child that has to see
// them.
class SpeakersSidecar : public ::testing::Test {
 protected:
  SpeakersSidecar() {
    const fs::path bundle = testing::buildBinPath("Nelva_NelvaCore.bundle");
    fs::copy_file(bundle / "nelva_sidecar.py", scriptFolder.path() / "nelva_sidecar.py");
    fs::copy(bundle / "nelva_speech", scriptFolder.path() / "nelva_speech",
             fs::copy_options::recursive);
    // Beside the script, the stand-in is found before any installed package.
    fs::copy(testing::fixturePath("FakeSherpaOnnx/sherpa_onnx"),
             scriptFolder.path() / "sherpa_onnx", fs::copy_options::recursive);
    // Both models have to be present under these names, or diarize() and embed() fail with
    // modelMissing before a child starts.
    models.install("sherpa-onnx-pyannote-segmentation-3-0/model.onnx");
    models.install("3dspeaker_speech_eres2net_base_sv_zh-cn_3dspeaker_16k.onnx");
    // TMPDIR already names this folder, but nothing has created it yet, and fs::is_empty throws
    // for a path that does not exist.
    fs::create_directories(temp);
  }

  // Building the backend starts no child; the first diarize() or embed() does. A test can
  // therefore still set a variable for the child after calling this, as long as it comes before
  // that first call.
  std::unique_ptr<SherpaSpeakers> make(int threads = 2, double threshold = 0.6) {
    return std::make_unique<SherpaSpeakers>(
        SherpaSpeakers::Configuration{.python = testing::testPython(),
                                      .paths = SpeakerModelPaths(models.path().string()),
                                      .threads = threads,
                                      .clusterThreshold = threshold},
        [script = scriptFolder.path() / "nelva_sidecar.py"] {
          return std::optional<fs::path>(script);
        });
  }

  // What the stand-in logged, in order; only the events of one kind when given.
  std::vector<Json> events(const std::string& kind = "") const {
    // The whole log is read again on each call, so sizes count from the start of the test, across
    // all children. A log that does not exist yet gives an empty list, which lets eventually()
    // poll before the child has written anything.
    std::vector<Json> result;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      // A poll can meet a line that is still being written. Without exceptions such a line parses
      // to a discarded value, fails the is_object() test and is skipped until a later read.
      Json entry = Json::parse(line, nullptr, /*allow_exceptions=*/false);
      if (entry.is_object() && (kind.empty() || entry.value("event", "") == kind)) {
        result.push_back(std::move(entry));
      }
    }
    return result;
  }
  bool tempIsEmpty() const { return fs::is_empty(temp); }

  TemporaryFolder scriptFolder;
  testing::ModelsFolder models;
  TemporaryFolder scratch;
  // The paths here are built from scratch and the environment members from the paths. Members are
  // initialised in declaration order, so this order has to stay.
  const fs::path temp = scratch.path() / "tmp";
  const fs::path log = scratch.path() / "sherpa.jsonl";
  ScopedEnvironment tmpdir{"TMPDIR", temp.string()};
  ScopedEnvironment logVariable{"FAKE_SHERPA_LOG", log.string()};
  ScopedEnvironment quiet{"NELVA_SIDECAR_LOG", std::nullopt};
};

// One second of speaker A, a quarter of speaker B, 50 ms of silence, a second of speaker A.
std::vector<float> twoSpeakers() {
  // The lengths are 16000 + 4000 + 800 + 16000 = 36800 samples, which puts the borders at 1, 1.25,
  // 1.3 and 2.3 s. The values 0.5 and 0.25 are exact in binary, so they can be compared for
  // equality after the trip through the file.
  std::vector<float> samples(rate, 0.5f);
  samples.insert(samples.end(), rate / 4, 0.25f);
  samples.insert(samples.end(), 800, 0.0f);
  samples.insert(samples.end(), rate, 0.5f);
  return samples;
}

TEST_F(SpeakersSidecar, DiarizesABlockWithTheModelsLoadedOnce) {
  auto speakers = make(/*threads=*/3, /*threshold=*/0.6);
  const auto samples = twoSpeakers();
  const LocalDiarization found = speakers->diarize(samples);
  using S = LocalDiarization::Segment;
  // The silence from 1.25 to 1.3 belongs to no segment, and the last stretch gets number 0 again
  // because its sample value is that of the first.
  EXPECT_EQ(found.segments, (std::vector<S>{{0, 1, 0}, {1, 1.25, 1}, {1.3, 2.3, 0}}));
  // Speaker B has too little audio for an embedding; A's voice is both stretches.
  EXPECT_EQ(found.embeddings, (std::map<int, std::vector<float>>{{0, {2.0f * rate, 0.5f}}}));

  const auto loads = events("load");
  // The load is logged with the settings it used, so this one entry shows both that the models
  // were loaded once and that the thread count 3 arrived.
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]["embedding"], speakers->paths().embedding().string());
  EXPECT_EQ(loads[0]["threads"], 3);
  const auto diarized = events("diarize");
  ASSERT_EQ(diarized.size(), 1u);
  // No speaker count was given, which is sent as -1.
  EXPECT_EQ(diarized[0]["num_clusters"], -1);
  EXPECT_EQ(diarized[0]["threshold"], 0.6);
  EXPECT_EQ(diarized[0]["samples"], samples.size());
  EXPECT_EQ(diarized[0]["segmentation"], speakers->paths().segmentation().string());

  EXPECT_EQ(speakers->embed(std::vector<float>(320, 0.75f)), (std::vector<float>{320, 0.75f}));
  EXPECT_EQ(events("load").size(), 1u);
  EXPECT_TRUE(tempIsEmpty());
}

TEST_F(SpeakersSidecar, TheExpectedSpeakerCountReachesTheClustering) {
  struct Case {
    std::optional<int> speakers;
    int clusters;
  };
  // A given count is raised to at least 1, so 0 and -2 both arrive as 1. Only a count that is
  // absent becomes -1.
  const Case cases[] = {{3, 3}, {0, 1}, {std::nullopt, -1}, {-2, 1}};
  auto speakers = make();
  const std::vector<float> samples = twoSpeakers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speakers ? std::to_string(*c.speakers) : "none");
    const LocalDiarization found = speakers->diarize(samples, c.speakers);
    // One backend serves all cases and the log keeps growing, so the last entry is the one for the
    // call that has just returned.
    EXPECT_EQ(events("diarize").back()["num_clusters"], c.clusters);
    // One cluster puts both voices together.
    EXPECT_EQ(found.segments.at(1).speaker, c.clusters == 1 ? 0 : 1);
  }
}

TEST_F(SpeakersSidecar, TheSampleFileIsPrivateWhileInUseAndGoneAfterwards) {
  const fs::path release = scratch.path() / "release";
  ScopedEnvironment hold("FAKE_SHERPA_HOLD_DIARIZE", release.string());
  auto speakers = make();
  const std::vector<float> samples(4000, 0.5f);
  std::optional<LocalDiarization> found;
  // The call blocks until the release, so it needs a thread of its own while this one looks at the
  // folder.
  std::thread call([&] { found = speakers->diarize(samples); });
  ASSERT_TRUE(eventually([&] { return events("diarize").size() == 1; }));
  const std::vector<fs::path> folders{fs::directory_iterator(temp), fs::directory_iterator()};
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(testing::permissionsOf(folders[0]), 0700u);
  const std::vector<fs::path> files{fs::directory_iterator(folders[0]), fs::directory_iterator()};
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(name.starts_with("nelva-spk-") && name.ends_with(".f32")) << name;
  // The prefix has 10 characters and the suffix 4, which leaves 36 for the part between them, 50
  // in all.
  EXPECT_EQ(name.size(), std::string("nelva-spk-").size() + 36 + 4);
  EXPECT_EQ(testing::permissionsOf(files[0]), 0600u);
  // The file is bare floats without a header: 4000 samples of 4 bytes are 16000 bytes.
  EXPECT_EQ(fs::file_size(files[0]), samples.size() * sizeof(float));
  testing::writeFile(release, "");
  // The other thread writes found, so it may be read only after the join.
  call.join();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->segments.size(), 1u);
  EXPECT_TRUE(tempIsEmpty());
}

TEST_F(SpeakersSidecar, AFailedDiarizationThrowsTheSidecarsErrorAndLeavesNoFile) {
  ScopedEnvironment fail("FAKE_SHERPA_FAIL_DIARIZE", "out of memory");
  auto speakers = make();
  // The text is the Python exception's type and message, passed on through the reply. The sample
  // file has to be removed on this path too, not just after a success.
  EXPECT_EQ(failureOf([&] { speakers->diarize(twoSpeakers(), 2); }), "RuntimeError: out of memory");
  EXPECT_TRUE(tempIsEmpty());
  // The model stays loaded: embedding works in the same child.
  EXPECT_EQ(speakers->embed(std::vector<float>(10, 0.5f)).size(), 2u);
  EXPECT_EQ(events("load").size(), 1u);
}

TEST_F(SpeakersSidecar, AFailedLoadEndsItsChildAndTheNextCallLoadsAfresh) {
  auto speakers = make();
  {
    // The variable lasts only for this block. The child started by the later call no longer sees
    // it and can load.
    ScopedEnvironment fail("FAKE_SHERPA_FAIL", "cannot read the model");
    EXPECT_EQ(failureOf([&] { speakers->embed(std::vector<float>(10, 0.5f)); }),
              "RuntimeError: cannot read the model");
  }
  EXPECT_EQ(speakers->sidecar(), nullptr);
  // "loading" is logged before the attempt and "load" after it succeeded, so the failed child can
  // be found only under "loading".
  const auto attempts = events("loading");
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_TRUE(testing::processGone(attempts[0]["pid"].get<long>()));
  EXPECT_TRUE(tempIsEmpty());

  EXPECT_EQ(speakers->embed(std::vector<float>(10, 0.5f)), (std::vector<float>{10, 0.5f}));
  EXPECT_EQ(events("load").size(), 1u);
  // A different process id shows that the second call started a new child instead of trying again
  // in the failed one.
  EXPECT_NE(events("load")[0]["pid"], attempts[0]["pid"]);
}

TEST_F(SpeakersSidecar, ShutdownEndsTheChildAndTheNextCallLoadsAgain) {
  auto speakers = make();
  speakers->embed(std::vector<float>(10, 0.5f));
  ASSERT_NE(speakers->sidecar(), nullptr);
  const long first = events("load").at(0)["pid"].get<long>();
  // Shutdown drops the child but leaves the backend usable: the diarize() below starts another
  // child and loads the models a second time.
  speakers->shutdown();
  EXPECT_EQ(speakers->sidecar(), nullptr);
  EXPECT_TRUE(testing::processGone(first));
  speakers->shutdown();  // nothing left to end

  speakers->diarize(twoSpeakers());
  const auto loads = events("load");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_NE(loads[1]["pid"].get<long>(), first);
}

TEST_F(SpeakersSidecar, AChildThatDiedIsReplacedAndLoadedBeforeTheNextCall) {
  auto speakers = make();
  speakers->embed(std::vector<float>(10, 0.5f));
  const long first = events("load").at(0)["pid"].get<long>();
  // The child is killed from outside, so the backend has to find out by itself that it is gone.
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  ASSERT_TRUE(testing::processGone(first));
  // The process being gone does not mean that the backend has noticed. Without this wait the next
  // call could still be sent to the dead child.
  ASSERT_TRUE(
      eventually([&] { return !speakers->sidecar() || !speakers->sidecar()->isRunning(); }));

  EXPECT_EQ(speakers->embed(std::vector<float>(12, 0.25f)), (std::vector<float>{12, 0.25f}));
  const auto loads = events("load");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_NE(loads[1]["pid"].get<long>(), first);
  // The embedding has to come from the child of the second load, which shows that the models were
  // loaded there before the request was served.
  EXPECT_EQ(events("embed").back()["pid"], loads[1]["pid"]);
}

TEST_F(SpeakersSidecar, CallsThatOverlapWhileColdStartOneChildAndLoadOnce) {
  const fs::path release = scratch.path() / "release-load";
  ScopedEnvironment hold("FAKE_SHERPA_HOLD", release.string());
  auto speakers = make();
  std::optional<std::vector<float>> first;
  std::optional<LocalDiarization> second;
  std::thread one([&] { first = speakers->embed(std::vector<float>(10, 0.5f)); });
  // The first call is now held inside its load, so the second is sure to arrive while the backend
  // is still cold.
  ASSERT_TRUE(eventually([&] { return events("loading").size() == 1; }));
  std::thread two([&] { second = speakers->diarize(twoSpeakers()); });
  // The second call has to be seen waiting for the first one's preparation before the release.
  // Otherwise it might arrive after the load, and the overlap would go untested.
  ASSERT_TRUE(eventually([&] { return speakers->waitingPreparations() == 1; }));
  testing::writeFile(release, "");
  one.join();
  two.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 2u);
  EXPECT_EQ(second->segments.size(), 3u);
  // Counting "loading" as well as "load" would also catch a second child that began to load but
  // never finished.
  EXPECT_EQ(events("loading").size(), 1u);
  EXPECT_EQ(events("load").size(), 1u);
  EXPECT_EQ(events("embed").at(0)["pid"], events("diarize").at(0)["pid"]);
}

TEST(SpeakersRealSidecar, WithoutItsPythonPackageTheLoadNamesIt) {
  const auto script = BanglaStackPaths::sidecarScript();
  ASSERT_TRUE(script.has_value());
  // find_spec gives None for a package that is absent, so the probe exits with 1 then and with 0
  // when the package is installed. In the second case the load would not fail as expected, and the
  // test is skipped.
  testing::PipedProcess probe(testing::testPython(),
                              {"-c",
                               "import importlib.util, sys; "
                               "sys.exit(importlib.util.find_spec('sherpa_onnx') is None)"},
                              {});
  if (probe.wait(std::chrono::seconds(30)) == 0) GTEST_SKIP() << "sherpa-onnx is installed here";

  testing::ModelsFolder models;
  // With the model files in place the call gets past the check for missing models and reaches the
  // import in the child.
  models.install("sherpa-onnx-pyannote-segmentation-3-0/model.onnx");
  models.install("3dspeaker_speech_eres2net_base_sv_zh-cn_3dspeaker_16k.onnx");
  TemporaryFolder temp;
  ScopedEnvironment tmpdir("TMPDIR", temp.path().string());
  SherpaSpeakers speakers(testing::testPython(), SpeakerModelPaths(models.path().string()), 1, 0.5);
  EXPECT_EQ(failureOf([&] { speakers.diarize(std::vector<float>(160, 0.5f)); }),
            "missing Python package: sherpa_onnx");
  EXPECT_EQ(speakers.sidecar(), nullptr);
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

}  // namespace
}  // namespace nelva
