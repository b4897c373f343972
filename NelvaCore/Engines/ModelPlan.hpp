#pragma once

// Which model fills each of the four roles on this machine: the tier the hardware allows (or a
// forced one), that tier's candidates and then those of the tiers below it, the first installed
// one winning; user or environment overrides go first. Each choice says where it came from and
// what it had to skip. The plan loads nothing.
//
//   auto overrides = ModelOverrides::fromEnvironment(processEnvironment());
//   auto plan = ModelPlan::current(paths, overrides,
//                                  OllamaCatalog::installed(paths.ollamaURL, 2.0));
//   auto engine = TierEngines::secondPass(plan.secondPass(), paths);
//   if (plan[ModelRole::merge].source == ResolvedModel::Source::missing) ...
//   double peak = plan.peakResidentGB(ModelPlan::ollamaSizesGB());
//
// Thread contract: plain values and pure functions, safe from any thread. The only input and
// output are the file-existence tests of the models folder and, in current(), the hardware
// probe; neither blocks for long.

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/MacHardware.hpp"
#include "NelvaCore/Engines/ModelCatalog.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

struct ModelOverrides {
  std::optional<ModelTier> tier;
  // A speech model id for the speech roles, an Ollama model name for the language-model roles.
  std::map<ModelRole, std::string> roles;

  ModelOverrides() = default;
  // Drops every entry that is empty or only spaces and tabs; keeps the others as given.
  ModelOverrides(std::optional<ModelTier> tier, std::map<ModelRole, std::string> roles);

  bool operator==(const ModelOverrides&) const = default;

  // NELVA_SECOND_PASS, NELVA_AFTER_CALL, NELVA_NOTES_MODEL and NELVA_OLLAMA_MODEL for the
  // roles, NELVA_TIER ("base", "standard" or "pro", exactly) for the tier. Never fails.
  static ModelOverrides fromEnvironment(const Environment& environment);
};

// {"tier": "pro" (only when set), "roles": ["secondPass", "<id>", "merge", "<name>", ...]}: the
// roles as alternating pairs. Reading keeps the pairs as they are (blank ones too); an odd-length
// array or an unknown role is a JsonDecodingError.
void to_json(Json& json, const ModelOverrides& overrides);
void from_json(const Json& json, ModelOverrides& overrides);

struct ModelAvailability {
  std::string modelsFolder;
  // What the Ollama server lists; none when the list is absent (not asked, or unreachable).
  std::optional<std::set<std::string>> ollamaModels;
  // When present, the installed speech models, and the disk is not looked at.
  std::optional<std::set<SpeechModel>> installedSpeech;
  // When present, the installed Python runtime package sets; a model needs its own.
  std::optional<std::set<std::string>> runtimeSets;

  bool operator==(const ModelAvailability&) const = default;

  bool has(SpeechModel model) const;
  // Whether the server lists the name (a name without a tag also as "<name>:latest"); none when
  // the list is absent.
  std::optional<bool> hasOllama(const std::string& name) const;
};

struct ResolvedModel {
  enum class Source {
    tier,      // the walk's first candidate was installed
    override,  // the override was installed and used
    fallback,  // an earlier candidate was skipped (or no Ollama list above the base tier)
    missing,   // nothing installed; the id is only the base tier's first candidate
  };

  ModelRole role = ModelRole::secondPass;
  std::string id;
  Source source = Source::tier;
  // The tier whose candidates gave the id; none for an override.
  std::optional<ModelTier> tier;
  // The ids tried before this one and found not installed, in the order tried.
  std::vector<std::string> skipped;

  bool operator==(const ResolvedModel&) const = default;

  // The speech model of the id; none when the id is not one.
  std::optional<SpeechModel> speech() const;
};

template <>
struct EnumTextTable<ResolvedModel::Source> {
  static constexpr std::string_view name = "model source";
  static constexpr std::array<EnumTextEntry<ResolvedModel::Source>, 4> entries{
      {{ResolvedModel::Source::tier, "tier"},
       {ResolvedModel::Source::override, "override"},
       {ResolvedModel::Source::fallback, "fallback"},
       {ResolvedModel::Source::missing, "missing"}}};
};

struct ModelPlan {
  MacHardware hardware;
  ModelTier detectedTier = ModelTier::base;
  // The tier in use: the override's, else the detected one.
  ModelTier tier = ModelTier::base;
  // Every role, always.
  std::map<ModelRole, ResolvedModel> models;

  bool operator==(const ModelPlan&) const = default;

  const ResolvedModel& operator[](ModelRole role) const { return models.at(role); }
  // The second-pass model; IndicConformer 120M when the id is not a speech model.
  SpeechModel secondPass() const;
  // The after-call model; the Zipformer long pass when the id is not a speech model.
  SpeechModel afterCall() const;
  const std::string& mergeModel() const { return models.at(ModelRole::merge).id; }
  const std::string& notesModel() const { return models.at(ModelRole::notes).id; }

  // The estimated peak memory in gigabytes: the merge model, plus the largest of the second
  // pass alone, the after-call model beside the second pass (unless both are large and so never
  // resident together), and the second pass beside a separate notes model. Language models not
  // in the table count 3 GB (merge) and 5 GB (notes).
  double peakResidentGB(const std::map<std::string, double>& llmSizesGB) const;

  // Resident sizes of the Ollama models the host offers, in gigabytes.
  static const std::map<std::string, double>& ollamaSizesGB();

  // One role: the override (a speech override only when it is a model of that role), then the
  // candidates of `tier` and of each tier below it, without repeats; the first installed wins.
  static ResolvedModel resolve(ModelRole role, ModelTier tier,
                               const std::optional<std::string>& override,
                               const ModelAvailability& availability);
  // Every role on the given hardware, with power and heat respected.
  static ModelPlan resolve(const MacHardware& hardware, const ModelOverrides& overrides,
                           const ModelAvailability& availability);
  // Probes this machine (free space near the models folder) and resolves every role against
  // the models folder of the paths.
  static ModelPlan current(const BanglaStackPaths& paths, const ModelOverrides& overrides,
                           std::optional<std::set<std::string>> ollamaModels = std::nullopt,
                           std::optional<std::set<std::string>> runtimeSets = std::nullopt);
};

}  // namespace nelva
