/*
 * Holds the constant facts about roles, speech models and machine tiers, with the functions that
 * read them. The info overloads return references into tables that are built on first use and live
 * until the program ends. detect turns a MacHardware value into a tier, forTier turns a tier into
 * ordered candidates, and ids turns those into the text ids that ModelPlan walks and compares.
 * isInstalled is the one function here that looks at the disk.
 */
#include "NelvaCore/Engines/ModelCatalog.hpp"

#include <cmath>
#include <filesystem>
#include <system_error>

namespace nelva {

namespace {

// Each table holds one row per value, in the enumeration's order: info() indexes it by value.
const std::array<ModelRoleInfo, 4>& roleTable() {
  static const std::array<ModelRoleInfo, 4> table = {{
      {ModelRoleKind::speech, "Dictation second pass"},
      {ModelRoleKind::speech, "After-call transcript"},
      {ModelRoleKind::llm, "Dictation clean-up"},
      {ModelRoleKind::llm, "Meeting notes"},
  }};
  return table;
}

// The roles column decides whether an override may fill a role, while forTier lists its candidates
// without consulting it. A model added to a profile list needs the same role here, or it could be
// chosen by tier but refused as an override.
const std::array<SpeechModelInfo, 6>& modelTable() {
  using R = ModelRole;
  // isLarge follows residentGB: exactly the rows above the large-model threshold.
  static const std::array<SpeechModelInfo, 6> table = {{
      {"indicconformer-bn",
       "",
       "IndicConformer 120M",
       "CTC, 138 MB, CPU",
       0.5,
       0.5 > SpeechModels::largeThresholdGB,
       {R::secondPass},
       250,
       false,
       "runtime-core"},
      {"indicconformer-600m",
       "assets/encoder.onnx",
       "IndicConformer 600M",
       "RNNT, 2.4 GB, CPU",
       2.9,
       2.9 > SpeechModels::largeThresholdGB,
       {R::secondPass},
       250,
       false,
       "runtime-torch"},
      {"indic-transcribe-core",
       "model.safetensors",
       "Indic-Transcribe-core",
       "1.2B, 4.6 GB, GPU",
       5.8,
       5.8 > SpeechModels::largeThresholdGB,
       {R::secondPass, R::afterCall},
       650,
       true,
       "runtime-torch"},
      {"indic-transcribe-core-int4",
       "onnx/encoder.onnx.data",
       "Indic-Transcribe-core INT4",
       "1.2B, 0.7 GB, CPU, community port",
       1.1,
       1.1 > SpeechModels::largeThresholdGB,
       {R::secondPass},
       400,
       true,
       "runtime-core"},
      {"indic-transcribe-flex",
       "model.safetensors",
       "Indic-Transcribe-flex",
       "1.2B, 4.6 GB, GPU, English in Latin",
       5.8,
       5.8 > SpeechModels::largeThresholdGB,
       {R::afterCall},
       650,
       true,
       "runtime-torch"},
      {"zipformer-bn",
       "",
       "Zipformer, whole call",
       "92 MB, CPU",
       0.2,
       0.2 > SpeechModels::largeThresholdGB,
       {R::afterCall},
       250,
       false,
       "runtime-core"},
  }};
  return table;
}

const std::array<ModelTierInfo, 3>& tierTable() {
  // The last column chains pro to standard to base, and the none at base ends the plan's walk down
  // the tiers. A cycle here would keep that walk from ending.
  static const std::array<ModelTierInfo, 3> table = {{
      {"Base", "8 GB", std::nullopt},
      {"Standard", "16 GB", ModelTier::base},
      {"Pro", "24 GB and up", ModelTier::standard},
  }};
  return table;
}

}  // namespace

const ModelRoleInfo& info(ModelRole role) { return roleTable()[static_cast<std::size_t>(role)]; }

const SpeechModelInfo& info(SpeechModel model) {
  return modelTable()[static_cast<std::size_t>(model)];
}

bool isInstalled(SpeechModel model, const std::string& modelsFolder) {
  const auto& row = info(model);
  std::filesystem::path path = std::filesystem::path(modelsFolder) / row.folder;
  if (!row.marker.empty()) path /= row.marker;
  // With an error_code, exists reports trouble such as a denied folder without throwing; a model
  // that cannot be looked up counts as not installed.
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

const ModelTierInfo& info(ModelTier tier) { return tierTable()[static_cast<std::size_t>(tier)]; }

ModelTier ModelTiers::detect(const MacHardware& hardware, bool respectPower) {
  if (!hardware.appleSilicon) return ModelTier::base;
  // llround rounds halves away from zero, as the tier rule wants.
  const long long gigabytes =
      std::llround(static_cast<double>(hardware.memoryBytes) / 1073741824.0);
  const bool underPressure = hardware.lowPowerMode || hardware.thermal > MacHardware::Thermal::fair;
  // Pressure costs a machine one tier at most: 24 GB drops from pro to standard, 16 GB from
  // standard to base, and 8 GB stays at base.
  if (respectPower && underPressure) {
    return gigabytes >= proMinimumGB ? ModelTier::standard : ModelTier::base;
  }
  // The higher limit is tested first because pro memory also passes the standard limit. With
  // rounding, 22.5 GB becomes 23 and is pro, while 22.4 GB becomes 22 and is standard.
  if (gigabytes >= proMinimumGB) return ModelTier::pro;
  if (gigabytes >= standardMinimumGB) return ModelTier::standard;
  return ModelTier::base;
}

ModelProfile ModelProfile::forTier(ModelTier tier) {
  using M = SpeechModel;
  switch (tier) {
    case ModelTier::base:
      return {tier, {M::indicConformer120}, {M::zipformerLongpass}, {mergeModel}, {mergeModel}};
    case ModelTier::standard:
      return {tier, {M::indicConformer600, M::coreInt4}, {M::core}, {mergeModel}, {mergeModel}};
    case ModelTier::pro:
      return {tier,
              {M::core, M::indicConformer600, M::coreInt4},
              {M::flex, M::core},
              {mergeModel},
              {mergeModel}};
  }
  // Reached only by a value outside the enumeration; the recursion ends at once in the base case.
  return forTier(ModelTier::base);
}

std::vector<std::string> ModelProfile::ids(ModelRole role) const {
  // Uses the same enum text that parseEnum reads, so the plan can turn each id back into its
  // SpeechModel.
  auto speechIDs = [](const std::vector<SpeechModel>& models) {
    std::vector<std::string> result;
    for (SpeechModel model : models) result.emplace_back(toString(model));
    return result;
  };
  switch (role) {
    case ModelRole::secondPass: return speechIDs(secondPass);
    case ModelRole::afterCall: return speechIDs(afterCall);
    case ModelRole::merge: return merge;
    case ModelRole::notes: return notes;
  }
  return {};
}

}  // namespace nelva
