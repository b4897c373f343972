#include "ModelsHost.hpp"

#include <string>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/ModelPlan.hpp"
#include "NelvaCore/Engines/OllamaCatalog.hpp"
#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Setup/ModelFolders.hpp"

namespace nelva::host {

namespace {

std::string oneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string describe(const ResolvedModel& model) {
  std::string text = std::string(toString(model.role)) + ": " + model.id;
  switch (model.source) {
    case ResolvedModel::Source::tier:
      text += " (" + std::string(toString(*model.tier)) + " tier)";
      break;
    case ResolvedModel::Source::override: text += " (override)"; break;
    case ResolvedModel::Source::fallback:
      text += " (fallback, from the " +
              (model.tier ? std::string(toString(*model.tier)) : std::string("base")) + " tier)";
      break;
    case ResolvedModel::Source::missing:
      text += " (missing: nothing of this role is installed)";
      break;
  }
  if (!model.skipped.empty()) {
    std::string skipped;
    for (const std::string& id : model.skipped) skipped += (skipped.empty() ? "" : ", ") + id;
    text += (model.source == ResolvedModel::Source::missing ? "; tried: "
                                                            : "; skipped, not installed: ") +
            skipped;
  }
  return text;
}

}  // namespace

int showModels(std::FILE* out, std::FILE* /*err*/) {
  const Environment environment = processEnvironment();
  const BanglaStackPaths paths = BanglaStackPaths::fromEnvironment(environment);
  const auto ollama = OllamaCatalog::installed(paths.ollamaURL, ModelFolders::ollamaListSeconds);
  const ModelPlan plan =
      ModelPlan::current(paths, ModelOverrides::fromEnvironment(environment), ollama);

  std::string text = "machine: " + plan.hardware.chip + ", " +
                     std::to_string(plan.hardware.memoryGB()) + " GB memory\n";
  text += "tier: " + std::string(toString(plan.tier));
  if (plan.tier != plan.detectedTier) {
    text += " (forced; this machine's is " + std::string(toString(plan.detectedTier)) + ")";
  }
  text += "\n";
  for (const auto& [role, model] : plan.models) text += describe(model) + "\n";
  text += "peak memory: " + oneDecimal(plan.peakResidentGB(ModelPlan::ollamaSizesGB())) +
          " GB (estimated)\n";

  const ModelFolders::Listing listing = ModelFolders::list(paths);
  std::string missing;
  for (const ModelFolders::Folder& folder : listing.folders) {
    if (folder.present) continue;
    missing += "  " + folder.name + " (" + folder.what + "): put it in " + folder.path.string() +
               "; " +
               (folder.source ? "it comes from " + *folder.source
                              : std::string("no download of it is listed here")) +
               "\n";
  }
  const SpeakerModelPaths speakers;
  if (!speakers.available()) {
    missing += "  speaker models (" + speakers.segmentation().filename().string() + ", " +
               speakers.embedding().filename().string() + "): put them in " + speakers.folder +
               "; no download of them is listed here\n";
  }
  text += missing.empty()
              ? "every model folder is in " + paths.models + "\n"
              : "missing model folders (models folder " + paths.models + "):\n" + missing;

  if (listing.catalogueProblem) text += *listing.catalogueProblem + "\n";
  if (!ollama) {
    text += "text models: the Ollama server at " + paths.ollamaURL + " does not answer\n";
  }
  for (const std::string& name : ModelFolders::missingTextModels(plan, paths.models, ollama)) {
    text += "text model " + name + " is missing: ollama pull " + name + "\n";
  }
  std::fputs(text.c_str(), out);
  std::fflush(out);
  return 0;
}

}  // namespace nelva::host
