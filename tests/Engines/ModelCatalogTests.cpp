// The model catalogue: the table's columns, ids, install markers, tier detection and profiles.

#include <gtest/gtest.h>

#include <filesystem>

#include "NelvaCore/Engines/ModelCatalog.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using nelva::testing::TemporaryFolder;
using nelva::testing::writeFile;

// Holds a second copy of the catalogue and compares it column by column, so a change to a row has
// to be made here as well.
TEST(SpeechModel, TableRowsAsTheCatalogueGivesThem) {
  struct Case {
    SpeechModel model;
    const char* rawValue;
    const char* folder;
    const char* marker;
    const char* title;
    double residentGB;
    bool isLarge;
    std::vector<ModelRole> roles;
    int budgetMs;
    bool isFinal;
    const char* runtimeSet;
  };
  using R = ModelRole;
  // Rows stand in the order of the enum's values, which the loop checks by index. An empty marker
  // means that the folder itself shows the install. The folder often differs from the id:
  // zipformer-longpass lives in zipformer-bn.
  const Case cases[] = {
      {SpeechModel::indicConformer120,
       "indicconformer-120m-ctc",
       "indicconformer-bn",
       "",
       "IndicConformer 120M",
       0.5,
       false,
       {R::secondPass},
       250,
       false,
       "runtime-core"},
      {SpeechModel::indicConformer600,
       "indicconformer-600m-rnnt",
       "indicconformer-600m",
       "assets/encoder.onnx",
       "IndicConformer 600M",
       2.9,
       true,
       {R::secondPass},
       250,
       false,
       "runtime-torch"},
      {SpeechModel::core,
       "indic-transcribe-core",
       "indic-transcribe-core",
       "model.safetensors",
       "Indic-Transcribe-core",
       5.8,
       true,
       {R::secondPass, R::afterCall},
       650,
       true,
       "runtime-torch"},
      {SpeechModel::coreInt4,
       "indic-transcribe-core-int4",
       "indic-transcribe-core-int4",
       "onnx/encoder.onnx.data",
       "Indic-Transcribe-core INT4",
       1.1,
       false,
       {R::secondPass},
       400,
       true,
       "runtime-core"},
      {SpeechModel::flex,
       "indic-transcribe-flex",
       "indic-transcribe-flex",
       "model.safetensors",
       "Indic-Transcribe-flex",
       5.8,
       true,
       {R::afterCall},
       650,
       true,
       "runtime-torch"},
      {SpeechModel::zipformerLongpass,
       "zipformer-longpass",
       "zipformer-bn",
       "",
       "Zipformer, whole call",
       0.2,
       false,
       {R::afterCall},
       250,
       false,
       "runtime-core"},
  };
  // Stops the test when a model has no row here or a row has no model; the loop below indexes both
  // lists with the same i.
  ASSERT_EQ(std::size(cases), allValues<SpeechModel>().size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.rawValue);
    EXPECT_EQ(allValues<SpeechModel>()[i], c.model) << "catalogue order";
    const SpeechModelInfo& row = info(c.model);
    EXPECT_EQ(toString(c.model), c.rawValue);
    EXPECT_EQ(row.folder, c.folder);
    EXPECT_EQ(row.marker, c.marker);
    EXPECT_EQ(row.title, c.title);
    EXPECT_DOUBLE_EQ(row.residentGB, c.residentGB);
    EXPECT_EQ(row.isLarge, c.isLarge);
    // Ties the flag to the memory figure, so the two columns cannot drift apart. In this table 1.1
    // GB is not large and 2.9 GB is, so the threshold has to lie between them.
    EXPECT_EQ(row.isLarge, row.residentGB > SpeechModels::largeThresholdGB);
    EXPECT_EQ(row.roles, c.roles);
    EXPECT_EQ(row.secondPassBudgetMs, c.budgetMs);
    EXPECT_EQ(row.secondPassIsFinal, c.isFinal);
    EXPECT_EQ(row.runtimeSet, c.runtimeSet);
    // The id must lead back to the same model, both as plain text and through JSON, where it is
    // written as that same string.
    EXPECT_EQ(parseEnum<SpeechModel>(c.rawValue), c.model);
    Json json = c.model;
    EXPECT_EQ(json, c.rawValue);
    EXPECT_EQ(json.get<SpeechModel>(), c.model);
  }
  // The detail text is not a column of the table above; two rows stand for it here.
  EXPECT_EQ(info(SpeechModel::flex).detail, "1.2B, 4.6 GB, GPU, English in Latin");
  EXPECT_EQ(info(SpeechModel::coreInt4).detail, "1.2B, 0.7 GB, CPU, community port");
}

// Near misses are refused. The first two texts are folder names, the third is a title that differs
// from its id just in capitals, and the last is empty.
TEST(SpeechModel, OnlyExactIdsParse) {
  for (const char* text : {"indicconformer-600m", "zipformer-bn", "Indic-Transcribe-core", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseEnum<SpeechModel>(text), std::nullopt);
  }
  // JSON reading throws for an unknown id and for a number, where parseEnum returns an empty
  // optional. The exact exception type is left open.
  EXPECT_THROW(Json("indicconformer-600m").get<SpeechModel>(), std::exception);
  EXPECT_THROW(Json(3).get<SpeechModel>(), std::exception);
}

// Builds up a models folder step by step. A model with an empty marker counts as installed once
// its folder exists; one with a marker needs that path inside its folder.
TEST(SpeechModel, InstalledMeansTheMarkerOrTheFolderExists) {
  TemporaryFolder models;
  const std::string root = models.path().string();
  EXPECT_FALSE(isInstalled(SpeechModel::indicConformer120, root));
  fs::create_directories(models.path() / "indicconformer-bn");
  EXPECT_TRUE(isInstalled(SpeechModel::indicConformer120, root)) << "an empty folder is enough";

  // Core has a marker, model.safetensors, so a folder that was made before its weights arrived
  // does not count yet.
  fs::create_directories(models.path() / "indic-transcribe-core");
  EXPECT_FALSE(isInstalled(SpeechModel::core, root)) << "the folder alone is not";
  // The file is empty on purpose: its presence decides, not its size or content.
  writeFile(models.path() / "indic-transcribe-core" / "model.safetensors", "");
  EXPECT_TRUE(isInstalled(SpeechModel::core, root));

  // Makes encoder.onnx itself a folder, which shows that the check asks whether the path exists,
  // not whether it is a regular file.
  fs::create_directories(models.path() / "indicconformer-600m" / "assets" / "encoder.onnx");
  EXPECT_TRUE(isInstalled(SpeechModel::indicConformer600, root)) << "a folder as marker counts";
  // The core folder made above has a name that begins the INT4 folder's name, yet it does not make
  // the INT4 model look installed.
  EXPECT_FALSE(isInstalled(SpeechModel::coreInt4, root));
}

// The chip name stays "Apple M3" even when appleSilicon is false, so the Intel cases show that
// tier detection goes by the flag and not by the name.
MacHardware hardware(bool appleSilicon, std::uint64_t memoryBytes,
                     MacHardware::Thermal thermal = MacHardware::Thermal::nominal,
                     bool lowPowerMode = false) {
  return {.chip = "Apple M3",
          .memoryBytes = memoryBytes,
          .appleSilicon = appleSilicon,
          .thermal = thermal,
          .lowPowerMode = lowPowerMode};
}

// The unsigned 64-bit literal keeps products such as 64 * GiB from overflowing.
constexpr std::uint64_t GiB = 1ull << 30;

// Detection starts from memory rounded to whole GiB, with 15 and 23 as the lower bounds of
// standard and pro. Low power or serious heat then takes the tier one step down, while a machine
// without Apple silicon stays at base however much memory it has.
TEST(ModelTier, DetectFollowsMemoryPowerAndHeat) {
  using T = MacHardware::Thermal;
  struct Case {
    const char* name;
    MacHardware hardware;
    // When false, the power state is left out of the decision.
    bool respectPower;
    ModelTier expected;
  };
  // The fractional rows sit at the bounds: 22.6 GiB rounds to 23 and is pro, 14.4 rounds to 14 and
  // is base, 14.5 rounds to 15 and is standard. Critical heat costs one step just as serious heat
  // does, so 24 GiB drops to standard and not to base. Fair heat costs nothing.
  const Case cases[] = {
      {"intel 64 GB", hardware(false, 64 * GiB), true, ModelTier::base},
      {"intel 64 GB, power ignored", hardware(false, 64 * GiB), false, ModelTier::base},
      {"8 GiB", hardware(true, 8 * GiB), true, ModelTier::base},
      {"16 GiB", hardware(true, 16 * GiB), true, ModelTier::standard},
      {"18 GiB", hardware(true, 18 * GiB), true, ModelTier::standard},
      {"24 GiB", hardware(true, 24 * GiB), true, ModelTier::pro},
      {"36 GiB", hardware(true, 36 * GiB), true, ModelTier::pro},
      {"22.6 GiB rounds to 23", hardware(true, static_cast<std::uint64_t>(22.6 * GiB)), true,
       ModelTier::pro},
      {"14.4 GiB rounds to 14", hardware(true, static_cast<std::uint64_t>(14.4 * GiB)), true,
       ModelTier::base},
      {"14.5 GiB rounds to 15", hardware(true, 14 * GiB + GiB / 2), true, ModelTier::standard},
      {"24 GiB low power", hardware(true, 24 * GiB, T::nominal, true), true, ModelTier::standard},
      {"24 GiB low power, ignored", hardware(true, 24 * GiB, T::nominal, true), false,
       ModelTier::pro},
      {"16 GiB serious heat", hardware(true, 16 * GiB, T::serious), true, ModelTier::base},
      {"24 GiB critical heat", hardware(true, 24 * GiB, T::critical), true, ModelTier::standard},
      {"16 GiB fair heat", hardware(true, 16 * GiB, T::fair), true, ModelTier::standard},
      {"24 GiB fair heat", hardware(true, 24 * GiB, T::fair), true, ModelTier::pro},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ModelTiers::detect(c.hardware, c.respectPower), c.expected);
  }
}

// The tiers compare from smallest to largest, and below links each one to the next smaller.
TEST(ModelTier, NamesOrderAndTheTierBelow) {
  EXPECT_LT(ModelTier::base, ModelTier::standard);
  EXPECT_LT(ModelTier::standard, ModelTier::pro);
  EXPECT_EQ(info(ModelTier::base).title, "Base");
  EXPECT_EQ(info(ModelTier::base).memoryLabel, "8 GB");
  // Base has no tier below it, so code that steps down must handle an absent value here.
  EXPECT_EQ(info(ModelTier::base).below, std::nullopt);
  EXPECT_EQ(info(ModelTier::standard).memoryLabel, "16 GB");
  EXPECT_EQ(info(ModelTier::standard).below, ModelTier::base);
  EXPECT_EQ(info(ModelTier::pro).title, "Pro");
  EXPECT_EQ(info(ModelTier::pro).memoryLabel, "24 GB and up");
  EXPECT_EQ(info(ModelTier::pro).below, ModelTier::standard);
  for (ModelTier tier : allValues<ModelTier>()) {
    Json json = tier;
    EXPECT_EQ(json.get<ModelTier>(), tier);
    EXPECT_EQ(parseEnum<ModelTier>(toString(tier)), tier);
  }
  // The title is not an id: "Pro" with a capital does not parse.
  EXPECT_EQ(parseEnum<ModelTier>("Pro"), std::nullopt);
  // The bounds are one below the 16 and 24 of the labels and are compared after rounding, so a
  // machine that reports a little less than its nominal memory keeps its tier.
  EXPECT_EQ(ModelTiers::standardMinimumGB, 15);
  EXPECT_EQ(ModelTiers::proMinimumGB, 23);
}

// Checks the ids, which are also the JSON form, and whether each role is served by a speech model
// or a language model.
TEST(ModelRole, RawValuesKindsAndTitles) {
  struct Case {
    ModelRole role;
    const char* rawValue;
    ModelRoleKind kind;
    const char* title;
  };
  const Case cases[] = {
      {ModelRole::secondPass, "secondPass", ModelRoleKind::speech, "Dictation second pass"},
      {ModelRole::afterCall, "afterCall", ModelRoleKind::speech, "After-call transcript"},
      {ModelRole::merge, "merge", ModelRoleKind::llm, "Dictation clean-up"},
      {ModelRole::notes, "notes", ModelRoleKind::llm, "Meeting notes"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.rawValue);
    // The position matters too: cases and enum values must come in the same order.
    EXPECT_EQ(allValues<ModelRole>()[i], c.role);
    EXPECT_EQ(toString(c.role), c.rawValue);
    EXPECT_EQ(info(c.role).kind, c.kind);
    EXPECT_EQ(info(c.role).title, c.title);
    Json json = c.role;
    EXPECT_EQ(json, c.rawValue);
    EXPECT_EQ(json.get<ModelRole>(), c.role);
  }
}

// Each tier lists its candidates per role, and the comparisons are sensitive to order, so swapping
// two candidates fails. The speech models listed for a role also have that role in the catalogue
// table.
TEST(ModelProfile, CandidatesPerTierBestFirst) {
  using M = SpeechModel;
  const ModelProfile base = ModelProfile::forTier(ModelTier::base);
  // The first list after the tier is for the second pass, the next for after the call; the
  // language models follow by name. The equality covers the whole profile.
  EXPECT_EQ(base, (ModelProfile{ModelTier::base,
                                {M::indicConformer120},
                                {M::zipformerLongpass},
                                {"gemma4:e2b"},
                                {"gemma4:e2b"}}));
  // Standard prefers the 600M model for the second pass and has the INT4 port as its next choice,
  // with core kept for after the call.
  const ModelProfile standard = ModelProfile::forTier(ModelTier::standard);
  EXPECT_EQ(standard, (ModelProfile{ModelTier::standard,
                                    {M::indicConformer600, M::coreInt4},
                                    {M::core},
                                    {"gemma4:e2b"},
                                    {"gemma4:e2b"}}));
  const ModelProfile pro = ModelProfile::forTier(ModelTier::pro);
  // ids() gives the catalogue ids of speech models as strings, so callers can treat them like
  // language model names. Pro puts core first and keeps both of standard's second-pass models
  // behind it.
  EXPECT_EQ(pro.ids(ModelRole::secondPass),
            (std::vector<std::string>{"indic-transcribe-core", "indicconformer-600m-rnnt",
                                      "indic-transcribe-core-int4"}));
  EXPECT_EQ(pro.ids(ModelRole::afterCall),
            (std::vector<std::string>{"indic-transcribe-flex", "indic-transcribe-core"}));
  EXPECT_EQ(pro.ids(ModelRole::notes), std::vector<std::string>{"gemma4:e2b"});
  // Compared with the constant instead of a literal, so the profile and mergeModel have to agree.
  EXPECT_EQ(pro.ids(ModelRole::merge), std::vector<std::string>{ModelProfile::mergeModel});
  // STREQ compares the characters; EXPECT_EQ on two C strings would compare their addresses. This
  // model is in none of the candidate lists checked above, so a profile does not pick it by
  // itself.
  EXPECT_STREQ(ModelProfile::optionalNotesModel, "qwen3.5:4b");
}

}  // namespace
}  // namespace nelva
