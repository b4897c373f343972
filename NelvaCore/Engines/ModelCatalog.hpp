#pragma once

// The fixed knowledge the model plan chooses from: the installable Bangla speech models with
// their folders, install markers, sizes and roles; the three capability tiers of a machine and
// how its tier is detected; the four roles a model can fill; and each tier's ordered candidates
// per role. Constant tables and pure functions; the only input is the file-existence test of
// isInstalled. Safe from any thread.
//
//   for (SpeechModel m : allValues<SpeechModel>()) if (isInstalled(m, paths.models)) ...
//   info(SpeechModel::core).folder                 // "indic-transcribe-core"
//   ModelProfile::forTier(ModelTier::pro).ids(ModelRole::secondPass)

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Engines/MacHardware.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

enum class ModelRole { secondPass, afterCall, merge, notes };
// Speech roles are filled by a SpeechModel, language-model roles by an Ollama model name.
enum class ModelRoleKind { speech, llm };

template <>
struct EnumTextTable<ModelRole> {
  static constexpr std::string_view name = "model role";
  static constexpr std::array<EnumTextEntry<ModelRole>, 4> entries{
      {{ModelRole::secondPass, "secondPass"},
       {ModelRole::afterCall, "afterCall"},
       {ModelRole::merge, "merge"},
       {ModelRole::notes, "notes"}}};
};

struct ModelRoleInfo {
  ModelRoleKind kind;
  std::string_view title;
};

const ModelRoleInfo& info(ModelRole role);

enum class SpeechModel {
  indicConformer120,
  indicConformer600,
  core,
  coreInt4,
  flex,
  zipformerLongpass
};

// The raw value is the model's id everywhere else (plan, overrides, environment); parsing takes
// exactly the ids of the catalogue, so a folder name gives none.
template <>
struct EnumTextTable<SpeechModel> {
  static constexpr std::string_view name = "speech model";
  static constexpr std::array<EnumTextEntry<SpeechModel>, 6> entries{
      {{SpeechModel::indicConformer120, "indicconformer-120m-ctc"},
       {SpeechModel::indicConformer600, "indicconformer-600m-rnnt"},
       {SpeechModel::core, "indic-transcribe-core"},
       {SpeechModel::coreInt4, "indic-transcribe-core-int4"},
       {SpeechModel::flex, "indic-transcribe-flex"},
       {SpeechModel::zipformerLongpass, "zipformer-longpass"}}};
};

// The columns of the catalogue, one row per model; the id is toString(model).
struct SpeechModelInfo {
  std::string_view folder;
  // Path inside `folder` whose presence proves the model complete; empty: the folder itself.
  std::string_view marker;
  std::string_view title;
  std::string_view detail;
  double residentGB;
  bool isLarge;
  std::vector<ModelRole> roles;
  int secondPassBudgetMs;
  bool secondPassIsFinal;
  // The Python runtime package set the model's engine needs.
  std::string_view runtimeSet;
};

namespace SpeechModels {
// Models whose resident size exceeds this many gigabytes are the large ones.
inline constexpr double largeThresholdGB = 2.0;
}  // namespace SpeechModels

const SpeechModelInfo& info(SpeechModel model);
// Whether anything (file or folder) exists at modelsFolder/folder[/marker]. No other check.
bool isInstalled(SpeechModel model, const std::string& modelsFolder);

enum class ModelTier { base, standard, pro };

template <>
struct EnumTextTable<ModelTier> {
  static constexpr std::string_view name = "model tier";
  static constexpr std::array<EnumTextEntry<ModelTier>, 3> entries{
      {{ModelTier::base, "base"}, {ModelTier::standard, "standard"}, {ModelTier::pro, "pro"}}};
};

struct ModelTierInfo {
  std::string_view title;
  std::string_view memoryLabel;
  std::optional<ModelTier> below;
};

const ModelTierInfo& info(ModelTier tier);

namespace ModelTiers {
// Memory in whole gigabytes at which a tier begins.
inline constexpr int standardMinimumGB = 15;
inline constexpr int proMinimumGB = 23;

// The tier of a machine: memory rounded to whole gigabytes (halves away from zero) decides; a
// machine that is not Apple silicon is base; under low power or heat above `fair` (when
// respectPower is set) a machine of pro memory is standard and anything less is base.
ModelTier detect(const MacHardware& hardware, bool respectPower);
}  // namespace ModelTiers

struct ModelProfile {
  ModelTier tier;
  std::vector<SpeechModel> secondPass;
  std::vector<SpeechModel> afterCall;
  std::vector<std::string> merge;
  std::vector<std::string> notes;

  bool operator==(const ModelProfile&) const = default;

  static constexpr const char* mergeModel = "gemma4:e2b";
  // Listed by no profile and read by nothing in the library; it is there for the host.
  static constexpr const char* optionalNotesModel = "qwen3.5:4b";

  static ModelProfile forTier(ModelTier tier);
  // The candidate ids of a role, best first: speech model ids or Ollama model names.
  std::vector<std::string> ids(ModelRole role) const;
};

}  // namespace nelva
