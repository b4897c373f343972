/*
 * Builds one row per model folder, with its presence on disk and its download source, and
 * separately names the text models a server's list lacks. Rows come first, from the speech models
 * and four fixed folders; sources are then joined on by folder name. A catalogue that cannot be
 * read becomes a message beside the rows, so presence is still shown.
 */
#include "NelvaCore/Setup/ModelFolders.hpp"

#include <exception>
#include <map>
#include <utility>

#include "NelvaCore/Engines/ModelCatalog.hpp"
#include "NelvaCore/Setup/HubAccess.hpp"
#include "NelvaCore/Setup/SetupManifest.hpp"

namespace nelva::ModelFolders {

namespace fs = std::filesystem;

namespace {

// Where each model folder's files come from, by folder name, as the setup catalogue lists them;
// a gated one says that its page asks for its terms to be accepted. Throws what reading the
// bundled catalogue throws.
std::vector<std::pair<std::string, std::string>> downloadSources() {
  std::vector<std::pair<std::string, std::string>> sources;
  for (const SetupManifest::ModelPack& pack : SetupManifest::bundled(false).models) {
    std::string where =
        pack.source.page ? *pack.source.page
        : pack.source.repos.empty()
            ? std::string()
            : "https://" + std::string(HubAccess::hubDomain) + "/" + pack.source.repos.front();
    // Leaves out a pack with neither page nor repository, so its folder ends up with no source
    // rather than an empty one.
    if (where.empty()) continue;
    if (pack.source.gated) where += " (gated: the model's page asks you to accept its terms)";
    sources.emplace_back(pack.folder, where);
  }
  return sources;
}

}  // namespace

Listing list(const BanglaStackPaths& paths) {
  const fs::path models(paths.models);
  std::vector<Folder> folders;
  auto add = [&](std::string name, std::string what, bool present) {
    for (Folder& folder : folders) {
      if (folder.name != name) continue;
      // Models sharing a folder extend one row: titles "One" and "Two" give "One, Two". The
      // presence found for the first of them stands.
      folder.what += ", " + what;
      return;
    }
    // name is copied, not moved, because the path is built from it later in the same initialiser.
    folders.push_back(
        {.name = name, .what = std::move(what), .path = models / name, .present = present});
  };
  for (SpeechModel model : allValues<SpeechModel>()) {
    add(std::string(info(model).folder), std::string(info(model).title),
        isInstalled(model, paths.models));
  }
  // These checks sit outside the try block below, so a file system error other than absence leaves
  // list as an exception.
  add("zipformer-bn", "live Bangla recogniser", fs::exists(paths.zipformerDirectory()));
  add("chatterbox-turbo", "English read-aloud voice", fs::exists(paths.chatterboxDirectory()));
  add("indic-speak", "Bangla read-aloud voice", fs::exists(paths.speakDirectory()));
  add("snac-24khz", "Bangla voice codec", fs::exists(paths.snacDirectory()));

  Listing listing;
  try {
    // The first source listed for a folder is its own.
    std::map<std::string, std::string> sources;
    // All sources are collected before the first row is touched, so a catalogue error leaves every
    // row without a source.
    for (auto& [folder, where] : downloadSources()) sources.emplace(folder, std::move(where));
    for (Folder& folder : folders) {
      const auto source = sources.find(folder.name);
      if (source != sources.end()) folder.source = source->second;
    }
  } catch (const std::exception& error) {
    listing.catalogueProblem =
        std::string("the download catalogue cannot be read: ") + error.what();
  }
  listing.folders = std::move(folders);
  return listing;
}

std::vector<std::string> missingTextModels(const ModelPlan& plan, const std::string& modelsFolder,
                                           const std::optional<std::set<std::string>>& listed) {
  if (!listed) return {};
  const ModelAvailability availability{.modelsFolder = modelsFolder, .ollamaModels = listed};
  std::vector<std::string> missing;
  // The set removes the repeat when one model serves both merge and notes, and gives the name
  // order.
  for (const std::string& name : std::set<std::string>{plan.mergeModel(), plan.notesModel()}) {
    if (availability.hasOllama(name) == false) missing.push_back(name);
  }
  return missing;
}

}  // namespace nelva::ModelFolders
