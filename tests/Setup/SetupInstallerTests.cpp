// The installer without a network: fingerprints, the pack marker and what reads as installed,
// installs from files already on disk, staged bytes, derived files, the free-space refusal, the
// runtime marker, the check script's refusal of names that are not plain, and clones on a file
// system without clone support.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Setup/SetupError.hpp"
#include "tests/Setup/InstallerFixtures.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using namespace installer_fixtures;

// 300 bytes long, which makes the staged counts below easy to follow: 120 bytes staged count as
// 120, and 100 bytes staged leave 200 to fetch.
const std::string weights = bodyOf(300);
// Six bytes. Dropping the first one gives a five-byte file that can no longer match the size in
// the manifest.
const std::string tokens = "a\nb\nc\n";

// Gives each test a folder and an event log of its own. A test places files in the pack folder or
// the staging folder, builds a manifest and asks an installer over that folder. Several installers
// may share the folder within one test, so what one leaves on disk is what the next one reads.
class InstallerOnDisk : public ::testing::Test {
 protected:
  SetupManifest manifestWith(SetupManifest::ModelPack pack) {
    SetupManifest m;
    m.python = {.id = "python", .version = "3.11.2"};
    m.models.push_back(std::move(pack));
    return m;
  }
  // Built afresh on each call, so a case can alter its copy freely. The id is "asr" but the files
  // live under "asr-folder", and the two are not interchangeable in the paths below.
  SetupManifest::ModelPack pack() const {
    return packOf("asr", {fileOf("enc/weights.bin", weights), fileOf("tokens.txt", tokens)});
  }
  // The default of 2^50 bytes keeps free space from deciding a test. Only a test that passes its
  // own number can be refused for space, since the lambda returns that number for whatever path it
  // is asked about.
  std::unique_ptr<SetupInstaller> installer(SetupManifest m, std::int64_t free = 1LL << 50) {
    return std::make_unique<SetupInstaller>(
        SetupInstaller::Configuration{.manifest = std::move(m),
                                      .models = folder.path() / "models",
                                      .runtime = folder.path() / "runtime",
                                      .freeSpace = [free](const fs::path&) { return free; },
                                      .onChange = reports.callback()});
  }
  fs::path packPath(const std::string& relative) const {
    return folder.path() / "models" / "asr-folder" / relative;
  }
  // Staging mirrors the layout of the pack folder, so the same relative path names a file's staged
  // bytes and its final place.
  fs::path stagedPath(const std::string& relative) const {
    return folder.path() / "models" / ".partial" / "asr-folder" / relative;
  }
  // The parents are made first because a fresh folder has neither "enc" nor ".partial".
  void place(const fs::path& at, const std::string& bytes) {
    fs::create_directories(at.parent_path());
    testing::writeFile(at, bytes);
  }

  testing::TemporaryFolder folder;
  // Collects states by item id from each installer the fixture makes, so counts add up over a
  // whole test rather than per installer.
  Reports reports;
};

// Pins the exact text that is hashed. Markers on disk store these fingerprints, so another
// separator, order or length would make packs that are already installed read as not installed.
TEST(SetupInstallerFingerprints, HashAndFingerprintsFollowTheirLines) {
  // The first 24 hex digits of the SHA-256 of "abc", which is 12 of its 32 bytes.
  EXPECT_EQ(SetupInstaller::hash({"abc"}), "ba7816bf8f01cfea414140de");
  auto pack = packOf("p", {{.path = "a.bin", .sha256 = "AB"}});
  // A file's line is its path, one space and the digest as written: "AB" is not lowered to "ab".
  EXPECT_EQ(SetupInstaller::fingerprint(pack), SetupInstaller::hash({"a.bin AB"}));
  pack.derived = {"unigram_500.fixed.vocab"};
  // Derived names come after the files, each as a line of its own.
  EXPECT_EQ(SetupInstaller::fingerprint(pack),
            SetupInstaller::hash({"a.bin AB", "unigram_500.fixed.vocab"}));
  SetupManifest::RuntimeSet set{
      .id = "s", .imports = {"x"}, .wheels = {{.sha256 = "d1"}, {.sha256 = "d2"}}};
  // A runtime set is known by its wheel digests in order. Its id and imports do not enter the
  // hash.
  EXPECT_EQ(SetupInstaller::fingerprint(set), SetupInstaller::hash({"d1", "d2"}));
}

// Installs once from files already in the pack folder, then asks new installers with altered
// manifests whether the same folder still counts as installed. The fingerprint in the marker is
// what they compare with their own pack.
TEST_F(InstallerOnDisk, FilesInPlaceInstallWithoutDownloadAndTheMarkerDecidesAfterwards) {
  place(packPath("enc/weights.bin"), weights);
  place(packPath("tokens.txt"), tokens);
  auto first = installer(manifestWith(pack()));
  // Both files are right, but without a marker the pack does not count as installed.
  EXPECT_FALSE(first->isInstalled("asr"));
  EXPECT_EQ(first->install("asr", std::nullopt, false).kind, Kind::installed);
  // No download state appears among the reports, because nothing had to be fetched.
  EXPECT_EQ(reports.kinds("asr"),
            (std::vector<Kind>{Kind::verifying, Kind::installing, Kind::installed}));
  const Json marker = Json::parse(testing::readFile(packPath(".nelva-pack.json")));
  EXPECT_EQ(marker.at("id"), "asr");
  EXPECT_EQ(marker.at("revision"), "r1");
  EXPECT_EQ(marker.at("fingerprint"), SetupInstaller::fingerprint(pack()));

  struct Case {
    const char* change;
    std::function<void(SetupManifest::ModelPack&)> apply;
    bool installed;
  };
  // Only what enters the fingerprint matters: path, digest and derived names. Revision, address
  // and title may change without a reinstall. Dropping "tokens.txt" from the list leaves a folder
  // that holds all that is asked for, yet the fingerprint differs and the pack reads as not
  // installed.
  const Case cases[] = {
      {"revision", [](auto& p) { p.source.revision = "r2"; }, true},
      {"url", [](auto& p) { p.files[0].url = "https://elsewhere.example/w"; }, true},
      {"title", [](auto& p) { p.title = "New"; }, true},
      {"digest", [](auto& p) { p.files[1].sha256 = sha256Of("other"); }, false},
      {"file list", [](auto& p) { p.files.pop_back(); }, false},
      {"path", [](auto& p) { p.files[1].path = "tokens2.txt"; }, false},
      {"derived", [](auto& p) { p.derived = {"unigram_500.fixed.vocab"}; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    auto changed = pack();
    c.apply(changed);
    EXPECT_EQ(installer(manifestWith(changed))->isInstalled("asr"), c.installed);
  }
  // An installed item is reported once and left alone.
  EXPECT_EQ(first->install("asr", std::nullopt, false).kind, Kind::installed);
  // Three reports from the first install and one from the repeat, which skips verifying and
  // installing.
  EXPECT_EQ(reports.kinds("asr").size(), 4u);
  // One byte short is not installed, marker or not.
  testing::writeFile(packPath("tokens.txt"), tokens.substr(1));
  // The marker still matches here. Five bytes where the manifest says six are enough to refuse the
  // pack, so sizes are looked at as well as the fingerprint.
  EXPECT_FALSE(first->isInstalled("asr"));
  // The earlier report of an install does not stick: the state follows what is on disk now.
  EXPECT_EQ(first->state("asr").kind, Kind::missing);
}

// With downloads off, a file that is nowhere complete makes the pack missing, not failed. The
// staged bytes are still sorted on the way: those of full length are judged by digest, shorter
// ones stay.
TEST_F(InstallerOnDisk, WithoutDownloadAMissingFileLeavesThePackMissingAndSortsTheStagedFiles) {
  place(packPath("tokens.txt"), tokens);
  // Full length but wrong: it cannot be resumed and goes. Shorter: kept for a resume.
  const std::string wrong = bodyOf(300, 5);
  place(stagedPath("enc/weights.bin"), wrong);
  auto subject = installer(manifestWith(pack()));
  // Counted by length alone, so these 300 bytes count although their digest is wrong.
  EXPECT_EQ(subject->partialBytes("asr"), 300);
  EXPECT_EQ(subject->install("asr", std::nullopt, false).kind, Kind::missing);
  EXPECT_FALSE(fs::exists(stagedPath("enc/weights.bin")));

  place(stagedPath("enc/weights.bin"), weights.substr(0, 120));
  EXPECT_EQ(subject->install("asr", std::nullopt, false).kind, Kind::missing);
  EXPECT_EQ(testing::readFile(stagedPath("enc/weights.bin")), weights.substr(0, 120));
  EXPECT_EQ(subject->partialBytes("asr"), 120);
  // Counted at most up to each file's size.
  place(stagedPath("tokens.txt"), tokens + "more");
  // The staged "tokens.txt" has ten bytes, of which six count: 120 + 6 = 126.
  EXPECT_EQ(subject->partialBytes("asr"), 120 + static_cast<std::int64_t>(tokens.size()));
  // The interpreter's id yields zero and not the bytes staged for the pack.
  EXPECT_EQ(subject->partialBytes("python"), 0);
}

// One file comes from staging and the other is already in place. The five stale bytes at the
// target must give way to the staged file instead of blocking the move.
TEST_F(InstallerOnDisk, AStagedCompleteFileIsMovedIntoPlace) {
  place(stagedPath("enc/weights.bin"), weights);
  place(packPath("tokens.txt"), tokens);
  place(packPath("enc/weights.bin"), "stale");
  auto subject = installer(manifestWith(pack()));
  EXPECT_EQ(subject->install("asr", std::nullopt, false).kind, Kind::installed);
  EXPECT_EQ(testing::readFile(packPath("enc/weights.bin")), weights);
  // The pack's staging folder goes once the install succeeds, so no bytes are left to be counted
  // as partial.
  EXPECT_FALSE(fs::exists(folder.path() / "models" / ".partial" / "asr-folder"));
}

TEST_F(InstallerOnDisk, UnknownIdsFailWithTheirName) {
  auto subject = installer(manifestWith(pack()));
  // Downloads are allowed here, so the failure comes from the id and not from a missing file.
  const auto state = subject->install("ghost", std::nullopt, true);
  EXPECT_EQ(state, SetupInstaller::State::failed("Unknown item ghost"));
  EXPECT_EQ(reports.states("ghost"), std::vector{state});
  // The test placed no files, so an absent folder shows that the id was refused before anything
  // was created on disk.
  EXPECT_FALSE(fs::exists(folder.path() / "models"));
}

TEST_F(InstallerOnDisk, TooLittleSpaceFailsBeforeAnyFetchWithTheNeedIncludingTheMargin) {
  place(stagedPath("enc/weights.bin"), weights.substr(0, 100));
  place(packPath("tokens.txt"), tokens);
  // Only bytes still to be fetched count: 300 minus the 100 staged, and nothing for "tokens.txt",
  // which is in place. The margin is added on top, and the installer is then given one byte less
  // than the sum.
  const std::int64_t needed = 200 + SetupInstaller::spaceMargin;
  auto subject = installer(manifestWith(pack()), needed - 1);
  const auto state = subject->install("asr", std::nullopt, true);
  // Comparing the whole state also compares the message, and with it both the need and the free
  // space.
  EXPECT_EQ(state, SetupInstaller::State::failed(
                       SetupError::notEnoughSpace(needed, needed - 1).description()));
  // The refusal keeps the staged bytes, so a later attempt can still resume from byte 100.
  EXPECT_EQ(testing::readFile(stagedPath("enc/weights.bin")), weights.substr(0, 100));
}

TEST_F(InstallerOnDisk, TheVocabularyRecipeReplacesOnlyALoneCarriageReturnPiece) {
  // Only the second line has a piece that is exactly one carriage return. The fourth merely begins
  // with one, the third begins with a tab, and the last is a multi-byte character. A recipe that
  // trimmed or split on whitespace would damage them.
  const std::string vocabulary = "<unk>\t0\n\r\t-3.5\n\tx\t-1\n\rx\t-2\n\xe0\xa6\x95\t-4\n";
  auto p = packOf("asr", {fileOf("unigram_500.vocab", vocabulary)});
  p.derived = {"unigram_500.fixed.vocab"};
  place(packPath("unigram_500.vocab"), vocabulary);
  auto subject = installer(manifestWith(p));
  EXPECT_EQ(subject->install("asr", std::nullopt, false).kind, Kind::installed);
  EXPECT_EQ(testing::readFile(packPath("unigram_500.fixed.vocab")),
            "<unk>\t0\n__DUMMY__\t-3.5\n\tx\t-1\n\rx\t-2\n\xe0\xa6\x95\t-4\n");

  struct Case {
    const char* name;
    std::vector<std::string> derived;
    std::optional<std::map<std::string, std::string>> digests;
    std::string failure;
  };
  const std::string fixed = testing::readFile(packPath("unigram_500.fixed.vocab"));
  // The same digest value in capitals, which shows below that derived digests are compared letter
  // by letter.
  std::string upper = sha256Of(fixed);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"no recipe",
       {"unigram_500.fixed.vocab", "other.txt"},
       std::nullopt,
       "No recipe for other.txt"},
      {"upper-case digest",
       {"unigram_500.fixed.vocab"},
       std::map<std::string, std::string>{{"unigram_500.fixed.vocab", upper}},
       SetupError::checksumMismatch("unigram_500.fixed.vocab").description()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto changed = p;
    changed.derived = c.derived;
    changed.derivedSha256 = c.digests;
    // The derived digests are no part of the fingerprint: only a fresh install checks them.
    fs::remove(packPath(".nelva-pack.json"));
    EXPECT_EQ(installer(manifestWith(changed))->install("asr", std::nullopt, false),
              SetupInstaller::State::failed(c.failure));
  }
  auto matching = p;
  matching.derivedSha256 =
      std::map<std::string, std::string>{{"unigram_500.fixed.vocab", sha256Of(fixed)}};
  // The lower-case digest of the same bytes passes, so letter case alone caused the mismatch
  // above.
  EXPECT_EQ(installer(manifestWith(matching))->install("asr", std::nullopt, false).kind,
            Kind::installed);
}

// The interpreter needs an executable file and a marker naming the manifest's version. A set needs
// those and its own fingerprint in the marker as well.
TEST_F(InstallerOnDisk, TheInterpreterAndSetsNeedTheRuntimeMarker) {
  auto m = manifestWith(pack());
  m.runtime.push_back({.id = "runtime-core", .wheels = {{.sha256 = "d1"}}});
  auto subject = installer(m);
  place(subject->python(), "#!/bin/sh\n");
  fs::permissions(subject->python(), fs::perms::owner_all);
  EXPECT_FALSE(subject->isInstalled("python"));
  testing::writeFile(subject->runtimeMarker(), "not json");
  EXPECT_FALSE(subject->isInstalled("python"));
  // Unreadable text gives an empty marker and no exception, so a damaged file reads like nothing
  // installed.
  EXPECT_EQ(subject->readRuntimeMarker(), SetupInstaller::RuntimeMarker{});

  const std::string print = SetupInstaller::fingerprint(m.runtime[0]);
  struct Case {
    const char* marker;
    bool python, set;
  };
  // In the second case the set's fingerprint is right but the interpreter is 3.11.1 where 3.11.2
  // is wanted, and that alone rules out the set too. Unknown keys such as "extra" do no harm.
  const Case cases[] = {
      {R"({"sets":{}})", false, false},
      {R"({"python":"3.11.1","sets":{"runtime-core":"PRINT"}})", false, false},
      {R"({"python":"3.11.2","sets":{}})", true, false},
      {R"({"python":"3.11.2","sets":{"runtime-core":"stale"}})", true, false},
      {R"({"python":"3.11.2","sets":{"runtime-core":"PRINT"},"extra":1})", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    std::string text = c.marker;
    // The fingerprint is known only at run time, so the five letters of PRINT are swapped for it.
    if (const auto at = text.find("PRINT"); at != std::string::npos) text.replace(at, 5, print);
    testing::writeFile(subject->runtimeMarker(), text);
    EXPECT_EQ(subject->isInstalled("python"), c.python);
    EXPECT_EQ(subject->isInstalled("runtime-core"), c.set);
    EXPECT_EQ(subject->installedRuntimeSets().size(), c.set ? 1u : 0u);
  }
  // The fully valid marker of the last case is still on disk, so taking away the execute bit is
  // the only change.
  fs::permissions(subject->python(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(subject->isInstalled("python"));
}

// The names are written into Python source as string literals, so a name that could end its
// literal must be refused by an exception before any script exists.
TEST(SetupInstallerScripts, TheCheckScriptHoldsOnlyPlainNames) {
  SetupManifest::RuntimeSet set{.id = "runtime-core",
                                .imports = {"sherpa_onnx", "numpy.linalg"},
                                .wheels = {{.name = "sherpa-onnx", .version = "1.10.2+cpu"},
                                           {.name = "numpy", .version = "1.26.4"}}};
  // Hyphens, dots, underscores and the plus sign of a local version all pass.
  const std::string script = SetupInstaller::checkScript(set);
  EXPECT_NE(script.find(R"(for n, v in [("sherpa-onnx", "1.10.2+cpu"), ("numpy", "1.26.4")])"),
            std::string::npos);
  EXPECT_NE(script.find(R"(for name in ["sherpa_onnx", "numpy.linalg"]:)"), std::string::npos);
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 6);

  const std::string hostile[] = {"x\"]); import os; os.system('id') #", "a b", "", "a\nb", "é"};
  for (const auto& text : hostile) {
    SCOPED_TRACE(text);
    // Puts the bad text into a wheel name, a wheel version and an import in turn. Each round
    // starts from a copy of the good set, so only that one field can cause the refusal.
    for (int field = 0; field < 3; ++field) {
      auto bad = set;
      (field == 0   ? bad.wheels[0].name
       : field == 1 ? bad.wheels[1].version
                    : bad.imports[1]) = text;
      EXPECT_THROW(SetupInstaller::checkScript(bad), SetupError);
    }
  }
}

TEST(SetupInstallerClone, WithoutCloneSupportFilesAndFoldersAreCopiedAndNothingIsOverwritten) {
  testing::TemporaryFolder folder;
  const fs::path file = folder.path() / "a.bin";
  testing::writeFile(file, bodyOf(5000));
  fs::create_directories(folder.path() / "tree" / "sub");
  testing::writeFile(folder.path() / "tree" / "sub" / "b.txt", "bee");
  // The target is relative, so the link also resolves inside the copied tree.
  fs::create_symlink("sub/b.txt", folder.path() / "tree" / "link");

  EXPECT_TRUE(SetupInstaller::clone(file, folder.path() / "copy.bin"));
  EXPECT_EQ(testing::readFile(folder.path() / "copy.bin"), bodyOf(5000));
  EXPECT_TRUE(SetupInstaller::clone(folder.path() / "tree", folder.path() / "tree2"));
  EXPECT_EQ(testing::readFile(folder.path() / "tree2" / "sub" / "b.txt"), "bee");
  // Links met inside a folder stay links, unlike a link passed as the source itself.
  EXPECT_TRUE(fs::is_symlink(folder.path() / "tree2" / "link"));
  // A link given as the source is followed: the clone holds the data, not the link.
  fs::create_symlink(file, folder.path() / "a.link");
  EXPECT_TRUE(SetupInstaller::clone(folder.path() / "a.link", folder.path() / "from-link.bin"));
  EXPECT_FALSE(fs::is_symlink(folder.path() / "from-link.bin"));
  EXPECT_EQ(testing::readFile(folder.path() / "from-link.bin"), bodyOf(5000));

  testing::writeFile(folder.path() / "taken", "keep");
  // An existing target gives false, not an exception, so callers must look at the result.
  EXPECT_FALSE(SetupInstaller::clone(file, folder.path() / "taken"));
  EXPECT_EQ(testing::readFile(folder.path() / "taken"), "keep");
  EXPECT_FALSE(SetupInstaller::clone(folder.path() / "missing", folder.path() / "x"));
  // A failed clone leaves no empty target behind, which would make a second attempt fail as taken.
  EXPECT_FALSE(fs::exists(folder.path() / "x"));
}

TEST(SetupInstallerSpace, AFolderNotYetMadeReportsItsNearestParentsVolume) {
  testing::TemporaryFolder folder;
  const auto parent = SetupInstaller::volumeFreeSpace(folder.path());
  // Three levels are missing, so the lookup has to climb back to the temporary folder to find a
  // volume.
  const auto deep = SetupInstaller::volumeFreeSpace(folder.path() / "not" / "yet" / "made");
  EXPECT_GT(parent, 0);
  // Others write to the same volume between the two reads.
  EXPECT_NEAR(static_cast<double>(deep), static_cast<double>(parent), 512.0 * 1024 * 1024);
}

}  // namespace
}  // namespace nelva
