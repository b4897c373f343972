#pragma once

// The fixed knowledge the model plan chooses from: the installable Bangla speech models with
// their folders, install markers, sizes and roles; the three capability tiers of a machine and
// how its tier is detected; the four roles a model can fill; and each tier's ordered candidates
// per role. Constant tables and pure functions; the only input is the file-existence test of
// isInstalled. Safe from any thread.
//
//   for (SpeechModel m : allSpeechModels) if (isInstalled(m, paths.models)) ...
//   info(SpeechModel::core).folder                 // "indic-transcribe-core"
//   ModelProfile::forTier(ModelTier::pro).ids(ModelRole::secondPass)

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Engines/MacHardware.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

enum class ModelRole { secondPass, afterCall, merge, notes };
// Speech roles are filled by a SpeechModel, language-model roles by an Ollama model name.
enum class ModelRoleKind { speech, llm };

inline constexpr std::array<ModelRole, 4> allModelRoles = {
    ModelRole::secondPass, ModelRole::afterCall, ModelRole::merge, ModelRole::notes};

struct ModelRoleInfo {
  std::string_view rawValue;
  ModelRoleKind kind;
  std::string_view title;
};

const ModelRoleInfo& info(ModelRole role);
std::string_view toString(ModelRole role);
std::optional<ModelRole> parseModelRole(std::string_view text);

enum class SpeechModel {
  indicConformer120,
  indicConformer600,
  core,
  coreInt4,
  flex,
  zipformerLongpass
};

inline constexpr std::array<SpeechModel, 6> allSpeechModels = {SpeechModel::indicConformer120,
                                                               SpeechModel::indicConformer600,
                                                               SpeechModel::core,
                                                               SpeechModel::coreInt4,
                                                               SpeechModel::flex,
                                                               SpeechModel::zipformerLongpass};

// The columns of the catalogue, one row per model.
struct SpeechModelInfo {
  std::string_view rawValue;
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
// The model's id everywhere else (plan, overrides, environment).
std::string_view toString(SpeechModel model);
// Exactly the ids of the catalogue; anything else (a folder name, say) gives none.
std::optional<SpeechModel> parseSpeechModel(std::string_view rawValue);
// Whether anything (file or folder) exists at modelsFolder/folder[/marker]. No other check.
bool isInstalled(SpeechModel model, const std::string& modelsFolder);

enum class ModelTier { base, standard, pro };

inline constexpr std::array<ModelTier, 3> allModelTiers = {ModelTier::base, ModelTier::standard,
                                                           ModelTier::pro};

struct ModelTierInfo {
  std::string_view rawValue;
  std::string_view title;
  std::string_view memoryLabel;
  std::optional<ModelTier> below;
};

const ModelTierInfo& info(ModelTier tier);
std::string_view toString(ModelTier tier);
std::optional<ModelTier> parseModelTier(std::string_view text);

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

void to_json(Json& json, SpeechModel model);
void from_json(const Json& json, SpeechModel& model);
void to_json(Json& json, ModelTier tier);
void from_json(const Json& json, ModelTier& tier);
void to_json(Json& json, ModelRole role);
void from_json(const Json& json, ModelRole& role);

}  // namespace nelva
