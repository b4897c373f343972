/*
 * Resolves each role by building one ordered candidate list, the override first and then the tiers
 * downwards, and taking the first entry that ModelAvailability confirms. Overrides arrive from the
 * environment or from JSON, and the hardware supplies the tier unless one is forced. The resulting
 * ModelPlan keeps an entry for every role, which its accessors and the memory estimate rely on.
 * Ids stay text throughout, so speech models and Ollama names share one walk and are told apart
 * only by the role's kind.
 */
#include "NelvaCore/Engines/ModelPlan.hpp"

#include <algorithm>
#include <utility>

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {
namespace {

bool isBlank(const std::string& text) { return Unicode::trimSpacesAndTabs(text).empty(); }

bool isLanguageModelRole(ModelRole role) { return info(role).kind == ModelRoleKind::llm; }

// A speech override counts only when it names a model that can fill the role.
bool overrideFits(ModelRole role, const std::string& id) {
  const auto model = parseEnum<SpeechModel>(id);
  if (!model) return false;
  const auto& roles = info(*model).roles;
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

struct Candidate {
  std::string id;
  std::optional<ModelTier> tier;  // none for the override
};

// For the second pass at pro this gives indic-transcribe-core, the 600M and the INT4 model, then
// the 120M from base; standard adds nothing new. An override that does not fit a speech role is
// dropped here, so it never shows up among the skipped ids.
std::vector<Candidate> candidates(ModelRole role, ModelTier tier,
                                  const std::optional<std::string>& override) {
  std::vector<Candidate> list;
  if (override && (isLanguageModelRole(role) || overrideFits(role, *override))) {
    list.push_back({*override, std::nullopt});
  }
  for (std::optional<ModelTier> step = tier; step; step = info(*step).below) {
    for (std::string& id : ModelProfile::forTier(*step).ids(role)) {
      // The first listing wins, so an id shared by two tiers keeps the higher one, and an id equal
      // to the override keeps no tier.
      const bool listed = std::any_of(list.begin(), list.end(),
                                      [&](const Candidate& each) { return each.id == id; });
      if (!listed) list.push_back({std::move(id), step});
    }
  }
  return list;
}

// front() needs a non-empty list, so the base profile must name at least one candidate for each
// role.
std::string baseChoice(ModelRole role) {
  return ModelProfile::forTier(ModelTier::base).ids(role).front();
}

bool installed(ModelRole role, const std::string& id, const ModelAvailability& availability) {
  if (isLanguageModelRole(role)) return availability.hasOllama(id).value_or(false);
  const auto model = parseEnum<SpeechModel>(id);
  return model && availability.has(*model);
}

}  // namespace

ModelOverrides::ModelOverrides(std::optional<ModelTier> tier,
                               std::map<ModelRole, std::string> roles)
    : tier(tier) {
  // Trimming serves only the test; an id with spaces around it is stored with them. A variable
  // that is set but blank therefore acts as if it were unset.
  for (auto& [role, id] : roles) {
    if (!isBlank(id)) this->roles.emplace(role, std::move(id));
  }
}

ModelOverrides ModelOverrides::fromEnvironment(const Environment& environment) {
  static constexpr std::array<std::pair<const char*, ModelRole>, 4> variables{{
      {"NELVA_SECOND_PASS", ModelRole::secondPass},
      {"NELVA_AFTER_CALL", ModelRole::afterCall},
      {"NELVA_NOTES_MODEL", ModelRole::notes},
      {"NELVA_OLLAMA_MODEL", ModelRole::merge},
  }};
  std::map<ModelRole, std::string> roles;
  for (const auto& [variable, role] : variables) {
    if (auto found = environment.find(variable); found != environment.end()) {
      roles.emplace(role, found->second);
    }
  }
  std::optional<ModelTier> tier;
  if (auto found = environment.find("NELVA_TIER"); found != environment.end()) {
    // Text that is no tier name gives none, which leaves the detected tier in charge.
    tier = parseEnum<ModelTier>(found->second);
  }
  return ModelOverrides(tier, std::move(roles));
}

void to_json(Json& json, const ModelOverrides& overrides) {
  json = Json::object();
  JsonFields::setOptional(json, "tier", overrides.tier);
  Json pairs = Json::array();
  // The map iterates in the order of the enumeration, so equal overrides give the same array.
  for (const auto& [role, id] : overrides.roles) {
    pairs.push_back(std::string(toString(role)));
    pairs.push_back(id);
  }
  json["roles"] = std::move(pairs);
}

void from_json(const Json& json, ModelOverrides& overrides) {
  // Decoding fills a separate value that is moved out at the end, so a throw leaves the caller's
  // overrides untouched. It starts from the default constructor and so bypasses the one that drops
  // blank ids.
  ModelOverrides read;
  read.tier = JsonFields::optional<ModelTier>(json, "tier");
  const auto pairs = JsonFields::required<std::vector<std::string>>(json, "roles");
  if (pairs.size() % 2 != 0) {
    throw JsonDecodingError("roles", "must hold pairs of a role and a model id");
  }
  for (std::size_t i = 0; i < pairs.size(); i += 2) {
    ModelRole role;
    try {
      role = JsonFields::decode<ModelRole>(Json(pairs[i]));
    } catch (const JsonDecodingError& error) {
      // The index is the role's position in the flat array: a bad role in the third pair is
      // reported at 4.
      throw error.underIndex(i).under("roles");
    }
    // When a role appears twice, the later pair replaces the earlier one.
    read.roles.insert_or_assign(role, pairs[i + 1]);
  }
  overrides = std::move(read);
}

bool ModelAvailability::has(SpeechModel model) const {
  // The runtime check comes first and applies to both sources below, so model files without their
  // package set do not count. An absent set list skips the check.
  if (runtimeSets && !runtimeSets->contains(std::string(info(model).runtimeSet))) return false;
  if (installedSpeech) return installedSpeech->contains(model);
  return isInstalled(model, modelsFolder);
}

std::optional<bool> ModelAvailability::hasOllama(const std::string& name) const {
  if (!ollamaModels) return std::nullopt;
  const std::string tagged = name.find(':') == std::string::npos ? name + ":latest" : name;
  return ollamaModels->contains(tagged) || ollamaModels->contains(name);
}

std::optional<SpeechModel> ResolvedModel::speech() const { return parseEnum<SpeechModel>(id); }

SpeechModel ModelPlan::secondPass() const {
  // at() throws on a plan that has no entry for the role, such as a default-constructed one;
  // resolve fills them all.
  return models.at(ModelRole::secondPass).speech().value_or(SpeechModel::indicConformer120);
}

SpeechModel ModelPlan::afterCall() const {
  return models.at(ModelRole::afterCall).speech().value_or(SpeechModel::zipformerLongpass);
}

const std::map<std::string, double>& ModelPlan::ollamaSizesGB() {
  static const std::map<std::string, double> sizes{
      {"gemma4:e2b", 4.4}, {"qwen3.5:4b", 3.2}, {"gemma3:4b", 3.2},  {"gemma4:e4b", 6.6},
      {"qwen3.5:9b", 6.6}, {"qwen3:8b", 5.2},   {"gemma3:12b", 8.2}, {"qwen3:14b", 9.3},
  };
  return sizes;
}

double ModelPlan::peakResidentGB(const std::map<std::string, double>& llmSizesGB) const {
  const SpeechModelInfo& second = info(secondPass());
  const SpeechModelInfo& after = info(afterCall());
  auto sizeOf = [&](const std::string& name, double unknown) {
    const auto found = llmSizesGB.find(name);
    return found == llmSizesGB.end() ? unknown : found->second;
  };
  const double a = second.residentGB;
  const double c = after.residentGB;
  const double e = sizeOf(mergeModel(), 3);
  // A notes model with the same name as the merge model is already counted in e, so it adds
  // nothing. Names are compared exactly as written.
  const double m = notesModel() == mergeModel() ? 0 : sizeOf(notesModel(), 5);
  // Two large speech models are never resident together: the gate unloads one for the other.
  const double o = second.isLarge && after.isLarge ? 0 : a;
  // With gemma4:e2b for both text roles, the base pair gives 4.4 + max(0.5, 0.2 + 0.5, 0.5) = 5.1.
  // The core and flex pair is large on both sides, so it gives 4.4 + 5.8 = 10.2.
  return e + std::max({a, c + o, a + m});
}

ResolvedModel ModelPlan::resolve(ModelRole role, ModelTier tier,
                                 const std::optional<std::string>& override,
                                 const ModelAvailability& availability) {
  const std::vector<Candidate> list = candidates(role, tier, override);
  // Only an override carries no tier, and it can only stand first.
  const bool hasOverride = !list.empty() && !list.front().tier;

  if (isLanguageModelRole(role) && !availability.ollamaModels) {
    // Without the server's list nothing can be checked: the first candidate decides.
    if (hasOverride) {
      return {.role = role, .id = list.front().id, .source = ResolvedModel::Source::override};
    }
    // Without a list the base model is taken unchecked, whatever the tier. Above base this is
    // marked as a fallback although skipped stays empty.
    return {.role = role,
            .id = baseChoice(role),
            .source = tier == ModelTier::base ? ResolvedModel::Source::tier
                                              : ResolvedModel::Source::fallback,
            .tier = ModelTier::base};
  }

  std::vector<std::string> skipped;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Candidate& candidate = list[i];
    if (!installed(role, candidate.id, availability)) {
      skipped.push_back(candidate.id);
      continue;
    }
    // Once an override has been skipped, even the tier's own first candidate counts as a fallback,
    // because skipped is no longer empty.
    const bool isOverride = hasOverride && i == 0;
    // Members are initialised in the order written, so source reads skipped before the last line
    // moves it away.
    return {.role = role,
            .id = candidate.id,
            .source = isOverride        ? ResolvedModel::Source::override
                      : skipped.empty() ? ResolvedModel::Source::tier
                                        : ResolvedModel::Source::fallback,
            .tier = candidate.tier,
            .skipped = std::move(skipped)};
  }
  // Here skipped holds the whole candidate list, including the id that is returned, so callers
  // must check the source before using the id.
  return {.role = role,
          .id = baseChoice(role),
          .source = ResolvedModel::Source::missing,
          .tier = ModelTier::base,
          .skipped = std::move(skipped)};
}

ModelPlan ModelPlan::resolve(const MacHardware& hardware, const ModelOverrides& overrides,
                             const ModelAvailability& availability) {
  ModelPlan plan;
  plan.hardware = hardware;
  plan.detectedTier = ModelTiers::detect(hardware, /*respectPower=*/true);
  // A forced tier replaces the detected one in either direction, and detectedTier still records
  // what the hardware gave.
  plan.tier = overrides.tier.value_or(plan.detectedTier);
  for (ModelRole role : allValues<ModelRole>()) {
    std::optional<std::string> override;
    if (auto found = overrides.roles.find(role); found != overrides.roles.end()) {
      override = found->second;
    }
    plan.models.emplace(role, resolve(role, plan.tier, override, availability));
  }
  return plan;
}

ModelPlan ModelPlan::current(const BanglaStackPaths& paths, const ModelOverrides& overrides,
                             std::optional<std::set<std::string>> ollamaModels,
                             std::optional<std::set<std::string>> runtimeSets) {
  const MacHardware hardware = MacHardware::current(std::filesystem::path(paths.models));
  // installedSpeech is left as none, which makes has() test the models folder on disk.
  return resolve(hardware, overrides,
                 ModelAvailability{.modelsFolder = paths.models,
                                   .ollamaModels = std::move(ollamaModels),
                                   .runtimeSets = std::move(runtimeSets)});
}

}  // namespace nelva
