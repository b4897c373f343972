#include "ModelsHost.hpp"

#include <cmath>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/ModelCatalog.hpp"
#include "NelvaCore/Engines/ModelPlan.hpp"
#include "NelvaCore/Engines/OllamaCatalog.hpp"
#include "NelvaCore/Engines/SherpaSpeakers.hpp"
#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Setup/HubAccess.hpp"
#include "NelvaCore/Setup/SetupManifest.hpp"

namespace nelva::host {

namespace {

namespace fs = std::filesystem;

// How long the Ollama server may take to list its models.
constexpr double ollamaListSeconds = 2.0;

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

struct Folder {
  std::string name;
  std::string what;
  bool present;
};

// Where each model folder's files come from, by folder, as the setup catalogue lists them: the
// model's page, else its first repository on the model hub. When the catalogue cannot be read
// the folders are still listed, without their sources, and `problem` says why.
std::map<std::string, std::string> downloadSources(std::string& problem) {
  std::map<std::string, std::string> sources;
  try {
    for (const SetupManifest::ModelPack& pack : SetupManifest::bundled(false).models) {
      std::string where =
          pack.source.page ? *pack.source.page
          : pack.source.repos.empty()
              ? std::string()
              : "https://" + std::string(HubAccess::hubDomain) + "/" + pack.source.repos.front();
      if (where.empty()) continue;
      if (pack.source.gated) where += " (gated: the model's page asks you to accept its terms)";
      sources.emplace(pack.folder, where);
    }
  } catch (const std::exception& error) {
    problem = std::string("the download catalogue cannot be read: ") + error.what() + "\n";
  }
  return sources;
}

}  // namespace

int showModels(std::FILE* out, std::FILE* /*err*/) {
  const Environment environment = processEnvironment();
  const BanglaStackPaths paths = BanglaStackPaths::fromEnvironment(environment);
  const auto ollama = OllamaCatalog::installed(paths.ollamaURL, ollamaListSeconds);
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

  std::vector<Folder> folders;
  for (SpeechModel model : allValues<SpeechModel>()) {
    folders.push_back({std::string(info(model).folder), std::string(info(model).title),
                       isInstalled(model, paths.models)});
  }
  folders.push_back(
      {"zipformer-bn", "live Bangla recogniser", fs::exists(paths.zipformerDirectory())});
  folders.push_back(
      {"chatterbox-turbo", "English read-aloud voice", fs::exists(paths.chatterboxDirectory())});
  folders.push_back({"indic-speak", "Bangla read-aloud voice", fs::exists(paths.speakDirectory())});
  folders.push_back({"snac-24khz", "Bangla voice codec", fs::exists(paths.snacDirectory())});
  // Models that share a folder (the Zipformer live and whole-call passes) are named once.
  for (std::size_t at = 0; at < folders.size(); ++at) {
    for (std::size_t later = at + 1; later < folders.size();) {
      if (folders[later].name != folders[at].name) {
        ++later;
        continue;
      }
      folders[at].what += ", " + folders[later].what;
      folders.erase(folders.begin() + std::ptrdiff_t(later));
    }
  }
  std::string missing;
  std::string catalogueProblem;
  const std::map<std::string, std::string> sources = downloadSources(catalogueProblem);
  for (const Folder& folder : folders) {
    if (folder.present) continue;
    const auto source = sources.find(folder.name);
    missing += "  " + folder.name + " (" + folder.what + "): put it in " +
               (fs::path(paths.models) / folder.name).string() + "; " +
               (source != sources.end() ? "it comes from " + source->second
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

  text += catalogueProblem;
  if (!ollama) {
    text += "text models: the Ollama server at " + paths.ollamaURL + " does not answer\n";
  } else {
    std::set<std::string> wanted{plan.mergeModel(), plan.notesModel()};
    for (const std::string& name : wanted) {
      const ModelAvailability listed{.modelsFolder = paths.models, .ollamaModels = ollama};
      if (listed.hasOllama(name) == false) {
        text += "text model " + name + " is missing: ollama pull " + name + "\n";
      }
    }
  }
  std::fputs(text.c_str(), out);
  std::fflush(out);
  return 0;
}

}  // namespace nelva::host
