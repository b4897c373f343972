// The model plan: overrides from the environment and from JSON, what counts as installed, the
// walk of one role down the tiers, a whole plan on given hardware, and the peak-memory estimate.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "NelvaCore/Engines/ModelPlan.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {

// GoogleTest calls this when an expectation on a ResolvedModel fails. It is found by
// argument-dependent lookup, which searches nelva but not an unnamed namespace inside it, so it
// has to stay above the one opened below.
void PrintTo(const ResolvedModel& model, std::ostream* out) {
  *out << toString(model.role) << " " << model.id << " source " << toString(model.source)
       << " tier " << (model.tier ? std::string(toString(*model.tier)) : "none") << " skipped [";
  for (const auto& id : model.skipped) *out << id << " ";
  *out << "]";
}

namespace {

using Source = ResolvedModel::Source;
using Ids = std::vector<std::string>;

// The ids are written out as text, not derived from SpeechModel, so a changed id in the code under
// test fails here and is not quietly followed.
constexpr const char* core = "indic-transcribe-core";
constexpr const char* conformer600 = "indicconformer-600m-rnnt";
constexpr const char* coreInt4 = "indic-transcribe-core-int4";
constexpr const char* conformer120 = "indicconformer-120m-ctc";
constexpr const char* flex = "indic-transcribe-flex";
constexpr const char* zipformer = "zipformer-longpass";
// An Ollama name with its tag. The tests below find it or miss it through ollamaModels;
// installedSpeech has no say over it.
constexpr const char* gemma = "gemma4:e2b";

// Built from allValues, so a speech model added to the enum counts as installed here without an
// edit. The set form is what installedSpeech takes.
std::set<SpeechModel> everySpeechModel() {
  const auto all = allValues<SpeechModel>();
  return {all.begin(), all.end()};
}

// Takes memory in GiB and stores bytes: machine(36) gives 36 * 2^30 = 38654705664. Chip and Apple
// silicon stay fixed, so two machines in these tests differ only in memory and low power, the two
// inputs the tier cases vary.
MacHardware machine(double gib, bool lowPower = false) {
  return MacHardware{.chip = "Apple M4",
                     .memoryBytes = static_cast<std::uint64_t>(gib * (1ull << 30)),
                     .appleSilicon = true,
                     .lowPowerMode = lowPower};
}

// Runs a table through the one-role form of resolve. An expected result reads role, id, source,
// tier, skipped ids. Source::tier means the first choice of the tier asked for, fallback a choice
// reached after something else was passed over, missing that the walk ended with nothing usable.
TEST(ModelPlanResolve, OneRoleWalksTheOverrideThenTheTiersDownward) {
  struct Case {
    const char* name;
    ModelRole role;
    // The tier where the walk starts. The tier inside `expected` is the one where the model was
    // found, which can be lower, or none when an override decided.
    ModelTier tier;
    std::optional<std::string> override;
    ModelAvailability availability;
    ResolvedModel expected;
  };
  // The Ollama list and the runtime sets stay unset here, so speech models go by the installed
  // list alone and language models meet the case of an unknown Ollama list.
  const ModelAvailability all{.installedSpeech = everySpeechModel()};
  const ModelAvailability only120{.installedSpeech = std::set{SpeechModel::indicConformer120}};
  const ModelAvailability nothing{.installedSpeech = std::set<SpeechModel>{}};
  const ModelAvailability onlyCore{.installedSpeech = std::set{SpeechModel::core}};
  // Every model is listed as installed, but only one runtime set is present. The cases that use it
  // show core, conformer600 and flex passed over, while coreInt4 and zipformer still count.
  const ModelAvailability coreRuntimeOnly{.installedSpeech = everySpeechModel(),
                                          .runtimeSets = std::set<std::string>{"runtime-core"}};
  // An empty set is not the same as no set: it says the server listed nothing, so gemma ends as
  // missing. With the list unset, gemma is still chosen, because nothing speaks against it.
  const ModelAvailability emptyServer{.ollamaModels = std::set<std::string>{}};
  const ModelAvailability gemmaServer{.ollamaModels = std::set<std::string>{gemma}};
  const ModelAvailability latestServer{.ollamaModels = std::set<std::string>{"qwen3:latest"}};
  const auto S = ModelRole::secondPass;
  const auto A = ModelRole::afterCall;
  const auto M = ModelRole::merge;
  const auto N = ModelRole::notes;
  // Two rules are easy to break. An id that several tiers offer is recorded once: from pro with
  // only the 120M installed, skipped is core, conformer600, coreInt4, although standard offers the
  // last two again. And an override that does not fit the role leaves no trace, with the source
  // still `tier`, whereas a fitting one that is not installed goes into skipped and turns the
  // source into `fallback`, even if the tier's first choice is then taken.
  const Case cases[] = {
      {"pro, everything installed",
       S,
       ModelTier::pro,
       {},
       all,
       {S, core, Source::tier, ModelTier::pro, {}}},
      {"after call on pro",
       A,
       ModelTier::pro,
       {},
       all,
       {A, flex, Source::tier, ModelTier::pro, {}}},
      {"only 120M installed on pro",
       S,
       ModelTier::pro,
       {},
       only120,
       {S, conformer120, Source::fallback, ModelTier::base, {core, conformer600, coreInt4}}},
      {"nothing installed on standard",
       S,
       ModelTier::standard,
       {},
       nothing,
       {S, conformer120, Source::missing, ModelTier::base, {conformer600, coreInt4, conformer120}}},
      {"after-call-only override of the second pass is ignored",
       S,
       ModelTier::pro,
       flex,
       all,
       {S, core, Source::tier, ModelTier::pro, {}}},
      {"an override that is no model is ignored",
       S,
       ModelTier::pro,
       "whisper-small",
       all,
       {S, core, Source::tier, ModelTier::pro, {}}},
      {"installed override",
       S,
       ModelTier::pro,
       coreInt4,
       all,
       {S, coreInt4, Source::override, std::nullopt, {}}},
      {"override not installed",
       S,
       ModelTier::pro,
       conformer600,
       onlyCore,
       {S, core, Source::fallback, ModelTier::pro, {conformer600}}},
      {"runtime sets without torch",
       S,
       ModelTier::pro,
       {},
       coreRuntimeOnly,
       {S, coreInt4, Source::fallback, ModelTier::pro, {core, conformer600}}},
      {"runtime sets without torch, after call",
       A,
       ModelTier::pro,
       {},
       coreRuntimeOnly,
       {A, zipformer, Source::fallback, ModelTier::base, {flex, core}}},
      {"no Ollama list on pro",
       M,
       ModelTier::pro,
       {},
       all,
       {M, gemma, Source::fallback, ModelTier::base, {}}},
      {"no Ollama list on base",
       N,
       ModelTier::base,
       {},
       all,
       {N, gemma, Source::tier, ModelTier::base, {}}},
      {"no Ollama list, an override decides",
       N,
       ModelTier::pro,
       "qwen3:8b",
       all,
       {N, "qwen3:8b", Source::override, std::nullopt, {}}},
      {"empty Ollama list",
       M,
       ModelTier::pro,
       {},
       emptyServer,
       {M, gemma, Source::missing, ModelTier::base, {gemma}}},
      {"listed on pro",
       M,
       ModelTier::pro,
       {},
       gemmaServer,
       {M, gemma, Source::tier, ModelTier::pro, {}}},
      {"an unlisted language-model override is skipped",
       N,
       ModelTier::standard,
       "qwen3:14b",
       gemmaServer,
       {N, gemma, Source::fallback, ModelTier::standard, {"qwen3:14b"}}},
      {"a bare override name matches its latest tag",
       M,
       ModelTier::pro,
       "qwen3",
       latestServer,
       {M, "qwen3", Source::override, std::nullopt, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the whole result, so the order of the skipped ids counts as well as the chosen
    // model.
    EXPECT_EQ(ModelPlan::resolve(c.role, c.tier, c.override, c.availability), c.expected);
  }
}

// Checks the order in which `has` decides: a missing runtime set rules a model out, then an
// installed list, if given, replaces the look at the disk, and only without a list do the folders
// count.
TEST(ModelAvailability, RuntimeSetsThenTheInstalledListThenTheDisk) {
  testing::TemporaryFolder models;
  std::filesystem::create_directories(models.path() / "indic-transcribe-core");
  // One byte is enough for core to be found on disk, so the test needs no real weights.
  testing::writeFile(models.path() / "indic-transcribe-core" / "model.safetensors", "w");
  // Left empty on purpose: for indicConformer120 the folder alone is enough, as the runtime set
  // case below expects.
  std::filesystem::create_directories(models.path() / "indicconformer-bn");
  const std::string folder = models.path().string();
  struct Case {
    const char* name;
    ModelAvailability availability;
    SpeechModel model;
    bool expected;
  };
  // An installed list that is set but empty still overrules the disk, so core is absent although
  // its file is there. A models folder that does not exist gives a plain false, not an exception.
  const Case cases[] = {
      {"on disk", {.modelsFolder = folder}, SpeechModel::core, true},
      {"folder without its marker", {.modelsFolder = folder}, SpeechModel::flex, false},
      {"the list wins over the disk",
       {.modelsFolder = folder, .installedSpeech = std::set{SpeechModel::flex}},
       SpeechModel::flex,
       true},
      {"not in the list though on disk",
       {.modelsFolder = folder, .installedSpeech = std::set<SpeechModel>{}},
       SpeechModel::core,
       false},
      {"its runtime set is missing",
       {.modelsFolder = folder, .runtimeSets = std::set<std::string>{"runtime-core"}},
       SpeechModel::core,
       false},
      {"its runtime set is there",
       {.modelsFolder = folder, .runtimeSets = std::set<std::string>{"runtime-core"}},
       SpeechModel::indicConformer120,
       true},
      {"a missing models folder", {.modelsFolder = folder + "/gone"}, SpeechModel::core, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.availability.has(c.model), c.expected);
  }
}

// hasOllama has three answers: listed, not listed, and nullopt when there is no list to ask.
TEST(ModelAvailability, OllamaNamesWithoutATagMatchTheirLatestTag) {
  struct Case {
    std::optional<std::set<std::string>> listed;
    std::string name;
    std::optional<bool> expected;
  };
  // A name without a tag matches itself or itself plus ":latest". A name that has a tag must match
  // exactly: "gemma4:e2b" is found neither through "gemma4:latest" nor through
  // "gemma4:e2b:latest", so the suffix must not be added blindly.
  const Case cases[] = {
      {std::nullopt, "gemma4:e2b", std::nullopt},
      {std::set<std::string>{"qwen3:latest"}, "qwen3", true},
      {std::set<std::string>{"qwen3"}, "qwen3", true},
      {std::set<std::string>{"gemma4:e2b"}, "gemma4:e2b", true},
      {std::set<std::string>{"gemma4:latest"}, "gemma4:e2b", false},
      {std::set<std::string>{"gemma4:e2b:latest"}, "gemma4:e2b", false},
      {std::set<std::string>{}, "qwen3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison is between optionals, so an unknown answer and a false one do not pass for
    // each other.
    EXPECT_EQ(ModelAvailability{.ollamaModels = c.listed}.hasOllama(c.name), c.expected);
  }
}

TEST(ModelOverrides, FromTheEnvironment) {
  struct Case {
    const char* name;
    Environment environment;
    ModelOverrides expected;
  };
  // The tier must match exactly, lower case included, or it is dropped without an error. A model
  // value is dropped when it holds only spaces, tabs or no-break spaces. A line break counts as
  // content, and a value that is kept keeps its outer spaces too.
  const Case cases[] = {
      {"nothing set", {}, {}},
      {"every variable",
       {{"NELVA_SECOND_PASS", core},
        {"NELVA_AFTER_CALL", flex},
        {"NELVA_NOTES_MODEL", "qwen3:8b"},
        {"NELVA_OLLAMA_MODEL", gemma},
        {"NELVA_TIER", "standard"}},
       ModelOverrides(ModelTier::standard, {{ModelRole::secondPass, core},
                                            {ModelRole::afterCall, flex},
                                            {ModelRole::notes, "qwen3:8b"},
                                            {ModelRole::merge, gemma}})},
      {"a capitalised tier is no tier", {{"NELVA_TIER", "Pro"}}, {}},
      {"an empty tier is no tier", {{"NELVA_TIER", ""}}, {}},
      {"blank values are dropped",
       {{"NELVA_SECOND_PASS", "   "}, {"NELVA_AFTER_CALL", "\t "}, {"NELVA_NOTES_MODEL", ""}},
       {}},
      {"a no-break space is blank too", {{"NELVA_OLLAMA_MODEL", "\u00a0"}}, {}},
      {"values are kept untrimmed",
       {{"NELVA_SECOND_PASS", " indic-transcribe-core "}},
       ModelOverrides(std::nullopt, {{ModelRole::secondPass, " indic-transcribe-core "}})},
      {"a line break is not blank",
       {{"NELVA_NOTES_MODEL", "\n"}},
       ModelOverrides(std::nullopt, {{ModelRole::notes, "\n"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ModelOverrides::fromEnvironment(c.environment), c.expected);
  }
}

TEST(ModelOverrides, JsonWritesRolesAsPairsAndReadsThemBack) {
  // Only two roles are set, so the JSON below also shows that roles without an override are left
  // out.
  const ModelOverrides overrides(ModelTier::pro,
                                 {{ModelRole::secondPass, core}, {ModelRole::merge, "qwen3:8b"}});
  const Json json = overrides;
  // The roles form one flat array in which a role name is followed by its id. Array order matters
  // in this comparison; it is the key order of the roles map, with secondPass ahead of merge.
  EXPECT_EQ(json, Json::parse(R"({"tier":"pro","roles":["secondPass","indic-transcribe-core",
                                                        "merge","qwen3:8b"]})"));
  EXPECT_EQ(json.get<ModelOverrides>(), overrides);

  const Json noTier = ModelOverrides();
  // Without a tier the key is left out, not written as null, while "roles" is written even when
  // empty.
  EXPECT_EQ(noTier, Json::parse(R"({"roles":[]})"));
  // Reading keeps what it reads, blank ids included.
  const auto read = Json::parse(R"({"roles":["notes","  "]})").get<ModelOverrides>();
  // This differs from fromEnvironment, which drops a blank value: the two spaces survive here as
  // the id.
  EXPECT_EQ(read.roles, (std::map<ModelRole, std::string>{{ModelRole::notes, "  "}}));
  EXPECT_EQ(read.tier, std::nullopt);
}

// The texts are valid JSON, so the exception comes from the conversion and not from the parser. In
// turn they hold a role without an id, an unknown role, an unknown tier, no "roles" key, an object
// where the array belongs, and an id that is a number.
TEST(ModelOverrides, JsonThatIsNotPairsOfRolesIsRefused) {
  for (const char* text : {R"({"roles":["merge"]})", R"({"roles":["dictation","x"]})",
                           R"({"tier":"ultra","roles":[]})", R"({})", R"({"roles":{"merge":"x"}})",
                           R"({"roles":["merge",3]})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Json::parse(text).get<ModelOverrides>(), JsonDecodingError);
  }
}

TEST(ModelPlanResolve, AWholePlanOnGivenHardware) {
  const ModelAvailability all{.installedSpeech = everySpeechModel()};
  // With no overrides, the tier comes from the hardware alone.
  const ModelPlan pro = ModelPlan::resolve(machine(36), {}, all);
  EXPECT_EQ(pro.hardware, machine(36));
  EXPECT_EQ(pro.detectedTier, ModelTier::pro);
  EXPECT_EQ(pro.tier, ModelTier::pro);
  // Stops the test here if a role is missing, since the checks below look roles up in the plan.
  ASSERT_EQ(pro.models.size(), 4u);
  EXPECT_EQ(pro.secondPass(), SpeechModel::core);
  EXPECT_EQ(pro.afterCall(), SpeechModel::flex);
  EXPECT_EQ(pro.mergeModel(), gemma);
  // No Ollama list was given, so the notes model is the base choice, and below pro that counts as
  // a fallback.
  EXPECT_EQ(pro[ModelRole::notes].source, Source::fallback);

  // Low power drops a 24 GB machine to standard; a forced tier wins over the detected one.
  const ModelPlan tired = ModelPlan::resolve(machine(24, /*lowPower=*/true), {}, all);
  EXPECT_EQ(tired.detectedTier, ModelTier::standard);
  EXPECT_EQ(tired.secondPass(), SpeechModel::indicConformer600);
  // An 8 GB machine is forced to pro, so the detected tier and the tier in use differ. The plan
  // keeps both.
  const ModelPlan forced = ModelPlan::resolve(
      machine(8), ModelOverrides(ModelTier::pro, {{ModelRole::afterCall, core}}), all);
  EXPECT_EQ(forced.detectedTier, ModelTier::base);
  EXPECT_EQ(forced.tier, ModelTier::pro);
  EXPECT_EQ(forced[ModelRole::afterCall],
            (ResolvedModel{ModelRole::afterCall, core, Source::override, std::nullopt, {}}));
  // The source shows where the walk began: from the forced pro tier gemma is a fallback. The
  // unforced plan on the same 8 GB machine below reports it as `tier`.
  EXPECT_EQ(forced[ModelRole::merge].source, Source::fallback);

  const ModelPlan base = ModelPlan::resolve(machine(8), {}, all);
  EXPECT_EQ(base[ModelRole::merge].source, Source::tier);
  EXPECT_EQ(base.secondPass(), SpeechModel::indicConformer120);
  EXPECT_EQ(base.afterCall(), SpeechModel::zipformerLongpass);
}

TEST(ModelPlanResolve, TheSpeechGettersFallBackWhenTheIdIsNoModel) {
  ModelPlan plan = ModelPlan::resolve(machine(36), {}, {.installedSpeech = everySpeechModel()});
  // An Ollama name is a sensible id but no speech model, and the empty id below is no model at
  // all. The getters have to cope with both.
  plan.models[ModelRole::secondPass].id = "gemma4:e2b";
  plan.models[ModelRole::afterCall].id = "";
  // The substitutes are the models a base machine gets, so a caller receives a usable SpeechModel
  // even from a plan with a damaged id.
  EXPECT_EQ(plan.secondPass(), SpeechModel::indicConformer120);
  EXPECT_EQ(plan.afterCall(), SpeechModel::zipformerLongpass);
  // The entry itself reports that its id is no speech model. The substitution happens only in the
  // getters of the plan.
  EXPECT_EQ(plan[ModelRole::secondPass].speech(), std::nullopt);
}

TEST(ModelPlanResolve, CurrentLooksInTheModelsFolderOfThePaths) {
  testing::TemporaryFolder models;
  // An empty folder is enough for zipformer to count as installed. Nothing else is in the models
  // folder, so the other speech models are absent.
  std::filesystem::create_directories(models.path() / "zipformer-bn");
  BanglaStackPaths paths;
  paths.models = models.path().string();
  // `current` reads the hardware of the machine that runs the test, so the tier is forced:
  // otherwise the expected models would depend on where the test runs.
  const ModelPlan plan = ModelPlan::current(paths, ModelOverrides(ModelTier::standard, {}),
                                            std::set<std::string>{gemma});
  EXPECT_EQ(plan.tier, ModelTier::standard);
  // Standard offers core, which has no folder here, so the walk records it as skipped and finds
  // zipformer one tier lower.
  EXPECT_EQ(
      plan[ModelRole::afterCall],
      (ResolvedModel{ModelRole::afterCall, zipformer, Source::fallback, ModelTier::base, {core}}));
  EXPECT_EQ(plan[ModelRole::secondPass].source, Source::missing);
  // Gemma is in the list passed in and standard offers it, so no step down is needed, unlike in
  // the plans made without a list.
  EXPECT_EQ(plan[ModelRole::merge].source, Source::tier);
  // Only a lower bound can be checked, because the figure belongs to the real machine.
  EXPECT_GT(plan.hardware.memoryBytes, 0u);
  // The runtime sets given are applied: without "runtime-core" not even Zipformer counts.
  const ModelPlan noRuntime = ModelPlan::current(paths, ModelOverrides(ModelTier::standard, {}),
                                                 std::nullopt, std::set<std::string>{});
  // The folder is the same as before, so only the empty runtime set list can have changed the
  // answer.
  EXPECT_EQ(noRuntime[ModelRole::afterCall].source, Source::missing);
}

// The merge model is counted throughout, and the largest group that can be loaded beside it is
// added. The groups are alternatives, so their sizes are compared, not summed.
TEST(ModelPlanPeak, TheLargestResidentCombinationPlusTheMergeModel) {
  struct Case {
    const char* name;
    std::string secondPass;
    std::string afterCall;
    std::string merge;
    std::string notes;
    std::map<std::string, double> sizes;
    double expected;
  };
  const auto& table = ModelPlan::ollamaSizesGB();
  // With gemma at 4.4, the base plan is 4.4 + 0.5 + 0.2 = 5.1. An empty table counts the merge
  // model as 3, hence 3.7. Notes add nothing when they share the merge model. When they differ,
  // second pass plus notes is one group: 0.5 + 9.3 beats the two speech models' 0.7, so
  // zipformer's 0.2 is left out. Two large speech models are not added together: of 2.9 and 5.8
  // only the 5.8 counts.
  const Case cases[] = {
      {"pro plan", core, flex, gemma, gemma, table, 10.2},
      {"base plan", conformer120, zipformer, gemma, gemma, table, 5.1},
      {"base plan, empty size table", conformer120, zipformer, gemma, gemma, {}, 3.7},
      {"a separate notes model beside the second pass", conformer120, zipformer, gemma, "qwen3:14b",
       table, 4.4 + 0.5 + 9.3},
      {"an unknown notes model counts 5", conformer600, zipformer, gemma, "mine:1b", table,
       4.4 + 2.9 + 5},
      {"a large and a small speech model sit side by side", conformer600, zipformer, gemma, gemma,
       table, 4.4 + 0.2 + 2.9},
      {"two large speech models never do", conformer600, core, gemma, gemma, table, 4.4 + 5.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only role and id are filled in. Hardware, tier and source keep their defaults, since the
    // estimate rests on the ids and the size table.
    ModelPlan plan;
    plan.models[ModelRole::secondPass] = {.role = ModelRole::secondPass, .id = c.secondPass};
    plan.models[ModelRole::afterCall] = {.role = ModelRole::afterCall, .id = c.afterCall};
    plan.models[ModelRole::merge] = {.role = ModelRole::merge, .id = c.merge};
    plan.models[ModelRole::notes] = {.role = ModelRole::notes, .id = c.notes};
    // The sizes are decimal fractions added as doubles, so an exact comparison could fail on the
    // last bit.
    EXPECT_NEAR(plan.peakResidentGB(c.sizes), c.expected, 1e-9);
  }
}

}  // namespace
}  // namespace nelva
