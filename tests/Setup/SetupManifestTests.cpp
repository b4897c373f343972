// The setup manifest: strict decoding and writing back, destinations that could leave their
// folder, the lookups, the pre-signed links, the download worker, and the shipped manifest.

#include <gtest/gtest.h>

#include <set>

#include "NelvaCore/Engines/ModelCatalog.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Setup/SetupManifest.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

// 64 hex digits, the length of a SHA-256 digest. The tests here hash no files, so the entries can
// share it.
const std::string zeros(64, '0');
// What follows the host, "/o/m/resolve/main/enc.onnx", is the part that signed links and worker
// addresses must carry on unchanged.
const std::string hubFile = "https://huggingface.co/o/m/resolve/main/enc.onnx";
const std::string hubTokens = "https://huggingface.co/o/m/resolve/main/tokens.txt";

// The id doubles as the folder. The pack starts gated and has no revision, page or derived
// digests, so tests can add those and can see the gate being lifted.
Json packJson(const std::string& id, Json files) {
  return {{"id", id},
          {"title", "T"},
          {"about", "A"},
          {"license", "MIT"},
          {"folder", id},
          {"runtime", "runtime-core"},
          {"source", {{"repos", {"o/m"}}, {"gated", true}}},
          {"files", std::move(files)},
          {"derived", Json::array()}};
}

// The default of ten bytes and the explicit 20 below give the first pack its total of 30.
Json fileJson(const std::string& path, const std::string& url, std::int64_t bytes = 10) {
  return {{"path", path}, {"url", url}, {"bytes", bytes}, {"sha256", zeros}};
}

// A valid manifest that the tests alter one place at a time. It holds two packs with the id "two",
// one pack without files, a percent-encoded interpreter address and an unknown key, each of which
// some test relies on.
Json manifestJson() {
  return {{"version", 3},
          {"python",
           {{"id", "python-3.12"},
            {"title", "Python"},
            {"about", "A"},
            {"version", "3.12.9"},
            {"license", "PSF"},
            {"url", "https://github.com/a/b/releases/download/1/cpython-3.12.9%2B1.tar.gz"},
            {"bytes", 5},
            {"sha256", zeros}}},
          {"runtime",
           {{{"id", "runtime-core"},
             {"title", "Core"},
             {"about", "A"},
             {"imports", {"numpy"}},
             {"wheels",
              {{{"name", "numpy"},
                {"version", "1"},
                {"file", "numpy-1.whl"},
                {"url", "https://files.example/numpy-1.whl"},
                {"bytes", 7},
                {"sha256", zeros}},
               {{"name", "six"},
                {"version", "1"},
                {"file", "six-1.whl"},
                {"url", "https://files.example/six-1.whl"},
                {"bytes", 8},
                {"sha256", zeros}}}}}}},
          {"models",
           {packJson("two", {fileJson("enc.onnx", hubFile), fileJson("tokens.txt", hubTokens, 20)}),
            packJson("empty", Json::array()), packJson("two", Json::array())}},
          {"tiers",
           {{"base", {{"default", {"two"}}, {"required", {"two"}}, {"optional", Json::array()}}}}},
          {"unknown", "ignored"}};
}

// Throws JsonDecodingError on the first fault, so a returned manifest has passed each of the
// decoder's checks.
SetupManifest decoded(const Json& json) { return JsonFields::decode<SetupManifest>(json); }

TEST(SetupManifestDecoding, ReadsEveryFieldAndWritesItBack) {
  const auto manifest = decoded(manifestJson());
  EXPECT_EQ(manifest.version, 3);
  EXPECT_EQ(manifest.python.version, "3.12.9");
  ASSERT_EQ(manifest.runtime.size(), 1u);
  // Summed over the wheels: 7 + 8. A pack sums its files in the same way, and an empty list gives
  // zero.
  EXPECT_EQ(manifest.runtime[0].bytes(), 15);
  ASSERT_EQ(manifest.models.size(), 3u);
  EXPECT_EQ(manifest.models[0].bytes(), 30);
  EXPECT_EQ(manifest.models[1].bytes(), 0);
  EXPECT_TRUE(manifest.models[0].source.gated);
  EXPECT_FALSE(manifest.models[0].source.revision.has_value());
  // The JSON key is "default", while the field is called oneClick.
  EXPECT_EQ(manifest.tiers.at("base").oneClick, std::vector<std::string>{"two"});

  // Values that are not set are left out of the output and not written as null, and the unknown
  // key is gone because decoding did not keep it.
  const Json written = manifest;
  EXPECT_FALSE(written["models"][0]["source"].contains("revision"));
  EXPECT_FALSE(written["models"][0].contains("derivedSha256"));
  EXPECT_TRUE(written["tiers"]["base"].contains("default"));
  EXPECT_FALSE(written.contains("unknown"));
  // Equality after a round trip catches a field that is read but not written back, as long as the
  // sample gives it a value other than its default.
  EXPECT_EQ(decoded(written), manifest);

  // The second round fills the optional fields that the sample leaves out, so that they too go
  // through writing and reading.
  Json full = manifestJson();
  full["models"][0]["source"]["revision"] = "abc123";
  full["models"][0]["source"]["page"] = "https://huggingface.co/o/m";
  full["models"][0]["derivedSha256"] = {{"model.onnx", "ff"}};
  // An explicit null reads like an absent key and is no fault.
  full["models"][1]["source"]["revision"] = nullptr;
  const auto richer = decoded(full);
  EXPECT_EQ(richer.models[0].source.revision, "abc123");
  EXPECT_EQ(richer.models[0].derivedSha256->at("model.onnx"), "ff");
  EXPECT_FALSE(richer.models[1].source.revision.has_value());
  EXPECT_EQ(decoded(Json(richer)), richer);
}

// Breaks one place per case in a fresh copy and checks that the error names it. Nothing is
// repaired or skipped, even when the fault is in the second of three packs.
TEST(SetupManifestDecoding, AnyFaultFailsTheWholeManifestNamingWhere) {
  struct Case {
    const char* name;
    // The same place as `path` below, in another notation: "/models/0/files/1/bytes" is reported
    // as "models[0].files[1].bytes".
    Json::json_pointer where;
    std::optional<Json> value;  // none removes the key
    std::string path;
  };
  // Numbers are not converted: "5" is no size and 2.5 is not cut to 2. The page is optional, but
  // once present it must be a URL. A key that may be empty, such as "derived", must still be
  // there.
  const Case cases[] = {
      {"missing version", "/version"_json_pointer, std::nullopt, "version"},
      {"size as text", "/python/bytes"_json_pointer, Json("5"), "python.bytes"},
      {"size as real", "/models/0/files/1/bytes"_json_pointer, Json(2.5),
       "models[0].files[1].bytes"},
      {"gated as text", "/models/0/source/gated"_json_pointer, Json("yes"),
       "models[0].source.gated"},
      {"missing default plan", "/tiers/base/default"_json_pointer, std::nullopt,
       "tiers.base.default"},
      {"file address not a URL", "/models/0/files/0/url"_json_pointer, Json("https://a b"),
       "models[0].files[0].url"},
      {"page not a URL", "/models/0/source/page"_json_pointer, Json("%"), "models[0].source.page"},
      {"wheels not a list", "/runtime/0/wheels"_json_pointer, Json::object(), "runtime[0].wheels"},
      {"missing derived", "/models/1/derived"_json_pointer, std::nullopt, "models[1].derived"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json json = manifestJson();
    if (c.value) {
      // Writing through a pointer also creates a missing last key, which is how the page gets into
      // a source that has none.
      json[c.where] = *c.value;
    } else {
      // A key can only be erased from the object that holds it. For "/version" the parent pointer
      // is the root itself.
      json[c.where.parent_pointer()].erase(c.where.back());
    }
    // Caught by hand because the path inside the error has to be compared, not just its type.
    try {
      decoded(json);
      ADD_FAILURE() << "decoded";
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.path(), c.path);
    }
  }
}

// Each of these values becomes a place on disk. They are checked while decoding, so code that gets
// a manifest does not meet a folder, file or wheel name that climbs out.
TEST(SetupManifestDecoding, RefusesDestinationsOutsideTheirFolder) {
  struct Case {
    Json::json_pointer where;
    std::string value;
    bool refused;
  };
  // Parts of a path are judged whole: ".." is refused but "..hidden" is a plain name, and
  // "packs/../.." is refused although it starts inside. The interpreter has no file field, so its
  // address is checked in decoded form: "..%2F..%2Fevil.tar.gz" looks like one name but reads
  // "../../evil.tar.gz". An address ending in a slash gives no name at all.
  const Case cases[] = {
      {"/models/0/folder"_json_pointer, "/etc", true},
      {"/models/0/folder"_json_pointer, "..", true},
      {"/models/0/folder"_json_pointer, "packs/../..", true},
      {"/models/0/folder"_json_pointer, "packs/zipformer", false},
      {"/models/0/folder"_json_pointer, "..hidden", false},
      {"/models/0/files/0/path"_json_pointer, "../../.ssh/authorized_keys", true},
      {"/models/0/files/0/path"_json_pointer, "/tmp/x", true},
      {"/models/0/files/0/path"_json_pointer, "assets/encoder.onnx", false},
      {"/runtime/0/wheels/0/file"_json_pointer, "../numpy.whl", true},
      {"/runtime/0/wheels/0/file"_json_pointer, "numpy-1.whl", false},
      {"/python/url"_json_pointer, "https://a.example/d/..%2F..%2Fevil.tar.gz", true},
      {"/python/url"_json_pointer, "https://a.example/d/%2E%2E", true},
      {"/python/url"_json_pointer, "https://a.example/d/%2Fetc%2Fx.tar.gz", true},
      {"/python/url"_json_pointer, "https://a.example/", true},
      {"/python/url"_json_pointer, "https://a.example/d/cpython%2B1.tar.gz", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Json json = manifestJson();
    json[c.where] = c.value;
    if (c.refused) {
      EXPECT_THROW(decoded(json), JsonDecodingError);
    } else {
      EXPECT_NO_THROW(decoded(json));
    }
  }
}

// The lookups return pointers into the manifest, so they are good only while it lives and its
// lists stay unchanged. Comparing addresses shows which of the two "two" entries was found.
TEST(SetupManifestLookups, TheFirstEntryWithAnIdWins) {
  const auto manifest = decoded(manifestJson());
  ASSERT_NE(manifest.model("two"), nullptr);
  EXPECT_EQ(manifest.model("two"), &manifest.models[0]);
  EXPECT_EQ(manifest.model("missing"), nullptr);
  // Each lookup searches its own list: a runtime set's id finds no pack, and a pack's id finds no
  // set.
  EXPECT_EQ(manifest.model("runtime-core"), nullptr);
  EXPECT_EQ(manifest.runtimeSet("runtime-core"), &manifest.runtime[0]);
  EXPECT_EQ(manifest.runtimeSet("two"), nullptr);
}

// A pre-signed link for the file at hub path P: the bucket, "/nelva-models" + P, signed at
// `signedAt` for `expires` seconds.
std::string signedLink(const std::string& hubPath, const std::string& signedAt,
                       const std::string& expires) {
  // Date and lifetime are passed as text so that a case can give malformed ones.
  return std::string("https://") + SetupManifest::bucketHost + "/nelva-models" + hubPath +
         "?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Date=" + signedAt + "&X-Amz-Expires=" + expires +
         "&X-Amz-Signature=ab";
}

// 2026-01-01T00:00:00Z.
const Date signingTime = Date::fromUnixSeconds(1767225600);

// Each refused case spoils one property of a link that would otherwise pass, so a case that starts
// to be accepted points at the rule that was lost.
TEST(SetupManifestLinks, TheSevenRulesDecideALink) {
  const std::string path = "/o/m/resolve/main/enc.onnx";
  const Date now = signingTime + 3000;  // a 3600 s link then has 600 s left
  struct Case {
    const char* name;
    std::string link;
    bool accepted;
  };
  // More than 600 s must remain. At 3000 s after signing, a lifetime of 3601 leaves 601 and
  // passes, 3600 leaves exactly 600 and fails, and 3600.5 passes because the fraction is kept. The
  // 30 February case has a lifetime of over two years, so it can only fail on its date and not on
  // expiry.
  const Case cases[] = {
      {"valid", signedLink(path, "20260101T000000Z", "3601"), true},
      {"exactly the margin", signedLink(path, "20260101T000000Z", "3600"), false},
      {"fractional lifetime", signedLink(path, "20260101T000000Z", "3600.5"), true},
      {"http", "http" + signedLink(path, "20260101T000000Z", "9000").substr(5), false},
      {"other host",
       "https://evil.example/nelva-models" + path +
           "?X-Amz-Date=20260101T000000Z&X-Amz-Expires=9000",
       false},
      {"no bucket prefix",
       std::string("https://") + SetupManifest::bucketHost + path +
           "?X-Amz-Date=20260101T000000Z&X-Amz-Expires=9000",
       false},
      {"another file", signedLink("/o/m/resolve/main/tokens.txt", "20260101T000000Z", "9000"),
       false},
      {"no query", std::string("https://") + SetupManifest::bucketHost + "/nelva-models" + path,
       false},
      {"no date",
       std::string("https://") + SetupManifest::bucketHost + "/nelva-models" + path +
           "?X-Amz-Expires=9000",
       false},
      {"date in another pattern", signedLink(path, "2026-01-01T00:00:00Z", "9000"), false},
      {"date without Z", signedLink(path, "20260101T000000", "9000"), false},
      {"impossible date", signedLink(path, "20260230T000000Z", "90000000"), false},
      {"lifetime not a number", signedLink(path, "20260101T000000Z", "soon"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The link is matched against the file's own hub address, so a perfectly valid link for
    // "tokens.txt" is refused for "enc.onnx".
    EXPECT_EQ(SetupManifest::acceptsSignedLink(c.link, hubFile, now), c.accepted);
  }
  // One second later than the margin allows.
  EXPECT_TRUE(SetupManifest::acceptsSignedLink(signedLink(path, "20260101T000000Z", "3600"),
                                               hubFile, now + -1));
}

// Links are applied per pack, all or nothing. A pack with one signed and one gated address would
// lose its gate and still be unable to fetch every file.
TEST(SetupManifestLinks, APackChangesOnlyWhenEveryFileHasAValidLink) {
  // One minute after signing, a link made for 86400 s has 86340 s left, far above the margin.
  const Date now = signingTime + 60;
  const auto encLink = signedLink("/o/m/resolve/main/enc.onnx", "20260101T000000Z", "86400");
  const auto tokLink = signedLink("/o/m/resolve/main/tokens.txt", "20260101T000000Z", "86400");
  const auto original = decoded(manifestJson());

  auto half = original;
  // Only one of the first pack's two files has a link, so even that file keeps its hub address.
  half.applySignedLinks({{hubFile, encLink}}, now);
  EXPECT_EQ(half.models[0], original.models[0]);
  EXPECT_FALSE(half.models[1].source.gated);  // no files: accepted

  // Both files have a link this time, but the second was made for 600 s and has 540 left, below
  // the margin. It has not run out yet and still holds back the whole pack.
  auto expired = original;
  expired.applySignedLinks(
      {{hubFile, encLink},
       {hubTokens, signedLink("/o/m/resolve/main/tokens.txt", "20260101T000000Z", "600")}},
      now);
  EXPECT_EQ(expired.models[0], original.models[0]);

  auto whole = original;
  whole.applySignedLinks({{hubFile, encLink}, {hubTokens, tokLink}}, now);
  EXPECT_EQ(whole.models[0].files[0].url, encLink);
  EXPECT_EQ(whole.models[0].files[1].url, tokLink);
  // Only the address and the gate change. Size and digest stay those of the hub file, so the same
  // bytes are expected from the new address.
  EXPECT_EQ(whole.models[0].files[1].sha256, original.models[0].files[1].sha256);
  EXPECT_EQ(whole.models[0].files[1].bytes, 20);
  EXPECT_FALSE(whole.models[0].source.gated);
  EXPECT_EQ(whole.python, original.python);
  EXPECT_EQ(whole.runtime, original.runtime);
}

// The new address is the base without its trailing slashes, then "/issue", then the path of the
// hub address. The gate is lifted at the same time.
TEST(SetupManifestWorker, MovesModelFilesOntoTheWorkerAndLeavesTheRest) {
  const auto original = decoded(manifestJson());
  struct Case {
    const char* base;
    std::optional<std::string> firstURL;  // none: nothing changes
  };
  const Case cases[] = {
      {"https://w.example", "https://w.example/issue/o/m/resolve/main/enc.onnx"},
      {"https://w.example/", "https://w.example/issue/o/m/resolve/main/enc.onnx"},
      {"https://w.example/v1//", "https://w.example/v1/issue/o/m/resolve/main/enc.onnx"},
      {"http://w.example", std::nullopt},
      {"w.example", std::nullopt},
      {"https://", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto manifest = original;
    manifest.useWorker(c.base);
    if (!c.firstURL) {
      // The whole manifest is compared, so a refused base must not lift any gate either.
      EXPECT_EQ(manifest, original);
      continue;
    }
    EXPECT_EQ(manifest.models[0].files[0].url, *c.firstURL);
    // Includes the pack without files, which has no address to move but loses its gate as well.
    for (const auto& pack : manifest.models) EXPECT_FALSE(pack.source.gated);
    EXPECT_EQ(manifest.python, original.python);
    EXPECT_EQ(manifest.runtime, original.runtime);
    EXPECT_EQ(manifest.models[0].files[1].bytes, original.models[0].files[1].bytes);
  }
}

// A shipped manifest, a settings store and an Application Support folder of the test's own.
class ShippedManifest : public ::testing::Test {
 protected:
  // Gives the loader a world of its own: one resource folder, an in-memory settings store, no
  // environment variables and a fixed clock. Settings, variables and the date of the machine
  // running the tests therefore cannot change a result.
  void SetUp() override {
    std::filesystem::create_directories(app());
    testing::writeFile(app() / "setup-manifest.json", manifestJson().dump());
    context_.resources = {.mainResources = app(), .bundleCandidates = {}};
    context_.defaults = &settings_;
    context_.environment = {};
    context_.applicationSupport = folder_.path() / "support";
    // Fixed shortly after signing, so that the links from validLinks do not expire as real time
    // passes.
    context_.now = signingTime + 60;
  }
  std::filesystem::path app() const { return folder_.path() / "app"; }
  // Reads through the optional folder without a check, so it must not be called after a test has
  // reset it.
  void writeLinks(const std::string& text) {
    std::filesystem::create_directories(*context_.applicationSupport / "Nelva");
    testing::writeFile(*context_.applicationSupport / "Nelva/r2-links.json", text);
  }
  // Covers both files of the first pack, since a table with only one of them would leave that pack
  // unchanged.
  std::string validLinks() const {
    return Json({{hubFile, signedLink("/o/m/resolve/main/enc.onnx", "20260101T000000Z", "86400")},
                 {hubTokens,
                  signedLink("/o/m/resolve/main/tokens.txt", "20260101T000000Z", "86400")}})
        .dump();
  }

  testing::TemporaryFolder folder_;
  MemorySettingsStore settings_;
  // Holds a pointer to settings_, which is declared earlier and therefore destroyed later.
  SetupManifest::Context context_;
};

// Separates two failures: a manifest that is not there is a NelvaError, while one that is there
// but incomplete is a decoding error.
TEST_F(ShippedManifest, AMissingResourceIsAMissingModel) {
  std::filesystem::remove(app() / "setup-manifest.json");
  try {
    SetupManifest::bundled(false, context_);
    FAIL() << "loaded";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::modelMissing("setup-manifest.json in the app"));
  }
  testing::writeFile(app() / "setup-manifest.json", "{\"version\": 1}");
  // The text is valid JSON with a version and nothing else. The loader used for downloads passes
  // the error on and does not fall back to an empty manifest.
  EXPECT_THROW(SetupManifest::forDownloads(context_), JsonDecodingError);
}

// The first argument of `bundled` asks for the link table. The same table stays on disk
// throughout, so the differences come from that argument and the mirror alone.
TEST_F(ShippedManifest, LocalLinksApplyOnlyWhenAskedAndNoMirrorIsSet) {
  const auto plain = decoded(manifestJson());
  writeLinks(validLinks());
  // A valid table is on disk but was not asked for, so it has no effect.
  EXPECT_EQ(SetupManifest::bundled(false, context_), plain);
  const auto linked = SetupManifest::bundled(true, context_);
  EXPECT_NE(linked.models[0].files[0].url, plain.models[0].files[0].url);
  EXPECT_FALSE(linked.models[0].source.gated);

  settings_.set("modelMirrorURL", std::string("https://mirror.example"));
  // With a mirror in the settings the links are passed over even when asked for, and the packs
  // stay gated.
  EXPECT_EQ(SetupManifest::bundled(true, context_), plain);
  context_.environment["NELVA_MODEL_MIRROR"] = "";
  // The setting is still stored here, yet the links apply again: the environment entry is
  // consulted before the setting.
  EXPECT_EQ(SetupManifest::bundled(true, context_), linked);
}

// The local table is a convenience, so a bad one is treated like none at all and loading goes on
// with the shipped addresses.
TEST_F(ShippedManifest, AnUnusableLinkFileIsNoError) {
  const auto plain = decoded(manifestJson());
  struct Case {
    const char* name;
    std::optional<std::string> file;
  };
  // A single bad value discards the whole table. Equality with the plain manifest proves it: had
  // the remaining entries been applied, the pack without files would have lost its gate, as it
  // does with the empty table further down.
  const Case cases[] = {
      {"absent", std::nullopt},
      {"not JSON", "{"},
      {"a list", "[]"},
      {"one value no URL",
       Json({{hubFile, "not a url"}, {hubTokens, "https://x.example/"}}).dump()},
      {"one value not text", Json({{hubFile, 3}}).dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file, so that "absent" really is absent and no case reads an
    // older table.
    std::filesystem::remove_all(*context_.applicationSupport);
    if (c.file) writeLinks(*c.file);
    EXPECT_EQ(SetupManifest::bundled(true, context_), plain);
  }
  // Here there is no support folder to look in at all, which is different from a folder without
  // the file.
  context_.applicationSupport.reset();
  EXPECT_EQ(SetupManifest::bundled(true, context_), plain);

  // An empty table leaves packs with files alone; a pack without files loses its gate.
  context_.applicationSupport = folder_.path() / "support";
  writeLinks("{}");
  const auto emptyTable = SetupManifest::bundled(true, context_);
  EXPECT_EQ(emptyTable.models[0], plain.models[0]);
  EXPECT_FALSE(emptyTable.models[1].source.gated);
}

// forDownloads takes the shipped manifest and moves it onto a worker, chosen from the environment
// or by default. A mirror switches that step off.
TEST_F(ShippedManifest, DownloadsGoToTheWorkerUnlessAMirrorIsSet) {
  const std::string moved = "/issue/o/m/resolve/main/enc.onnx";
  struct Case {
    const char* name;
    std::optional<std::string> worker;
    std::string firstURL;
  };
  const Case cases[] = {
      {"default worker", std::nullopt, SetupManifest::defaultWorker + moved},
      {"own worker", "https://w.example", "https://w.example" + moved},
      {"no URL at all: default", "not a url", SetupManifest::defaultWorker + moved},
      {"http worker: unchanged", "http://w.example", hubFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    context_.environment.clear();
    if (c.worker) context_.environment["NELVA_WORKER_URL"] = *c.worker;
    const auto manifest = SetupManifest::forDownloads(context_);
    EXPECT_EQ(manifest.models[0].files[0].url, c.firstURL);
    // The gate and the address change together: a pack is still gated exactly when its file still
    // points at the hub.
    EXPECT_EQ(manifest.models[0].source.gated, c.firstURL == hubFile);
  }
  context_.environment = {{"NELVA_MODEL_MIRROR", "https://mirror.example"}};
  // With a mirror the manifest comes back as decoded, with hub addresses and gates untouched.
  EXPECT_EQ(SetupManifest::forDownloads(context_), decoded(manifestJson()));
}

// Checks the real manifest against the model catalogue, so adding a model, renaming a folder or
// moving a runtime set on one side only fails here.
TEST(ShippedSetupManifest, DecodesAndCoversTheModelCatalogue) {
  // No settings, variables or support folder, so nothing on the machine can alter what was
  // shipped.
  const auto manifest = SetupManifest::bundled(
      false, {.defaults = nullptr, .environment = {}, .applicationSupport = std::nullopt});
  std::set<std::string> runtimeIDs;
  for (const auto& set : manifest.runtime) runtimeIDs.insert(set.id);
  for (SpeechModel model : allValues<SpeechModel>()) {
    const auto& info = nelva::info(model);
    SCOPED_TRACE(std::string(info.folder));
    // The catalogue's folder name serves as the pack's id, so id and folder have to be equal in
    // the shipped manifest.
    const auto* pack = manifest.model(std::string(info.folder));
    // Stops the whole test at the first model without a pack, because the pointer is used right
    // below.
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->folder, info.folder);
    EXPECT_EQ(pack->runtime, info.runtimeSet);
    EXPECT_FALSE(pack->files.empty());
    // Some models may name no marker. Where one is named it must be among the pack's listed files,
    // or a complete download would still lack it.
    if (!info.marker.empty()) {
      bool hasMarker = false;
      for (const auto& file : pack->files) hasMarker = hasMarker || file.path == info.marker;
      EXPECT_TRUE(hasMarker) << info.marker;
    }
  }
  // Also covers packs that belong to no catalogue model, which the loop above does not reach.
  for (const auto& pack : manifest.models) EXPECT_TRUE(runtimeIDs.count(pack.runtime)) << pack.id;
  // Every id a plan names is the interpreter, a runtime set or a pack.
  for (const char* tier : {"base", "standard", "pro"}) {
    SCOPED_TRACE(tier);
    // Must hold before `at` is called, which throws for a missing tier.
    ASSERT_TRUE(manifest.tiers.count(tier));
    const auto& plan = manifest.tiers.at(tier);
    for (const auto* list : {&plan.oneClick, &plan.required, &plan.optional}) {
      for (const auto& id : *list) {
        // The lookups return null for an unknown id, so a misspelt id in a plan fails all three
        // tests and is printed.
        EXPECT_TRUE(id == manifest.python.id || manifest.runtimeSet(id) || manifest.model(id))
            << id;
      }
    }
  }
}

}  // namespace
}  // namespace nelva
