#pragma once

// What a models screen shows beside the model plan: every model folder the speech, read-aloud and
// voice-codec models need under the models folder, whether it is there and where its files come
// from (the setup catalogue's model page, else its first repository on the model hub); the
// speaker models' two files; and the plan's text models the Ollama server does not list.
//
//   const ModelFolders::Listing listing = ModelFolders::list(paths);
//   for (const ModelFolders::Folder& folder : listing.folders)
//     if (!folder.present) show(folder.name, folder.path, folder.source.value_or("unlisted"));
//   auto pull = ModelFolders::missingTextModels(plan, ollamaNames);   // "ollama pull NAME"
//
// Thread contract: no shared state; any thread. list reads the file system and the bundled
// catalogue; nothing here waits on another process.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/ModelPlan.hpp"
#include "NelvaCore/Engines/SherpaSpeakers.hpp"

namespace nelva::ModelFolders {

// How long the Ollama server may take to list its models for a models screen.
inline constexpr double ollamaListSeconds = 2.0;

struct Folder {
  std::string name;                   // the folder's name under the models folder
  std::string what;                   // what it holds; models that share it named once, in order
  std::filesystem::path path;         // where it goes
  bool present = false;               // something is there
  std::optional<std::string> source;  // where its files come from; none when unlisted

  bool operator==(const Folder&) const = default;
};

struct Listing {
  // Every speech model's folder in the catalogue's order, then the live Bangla recogniser's,
  // the two read-aloud voices' and the Bangla voice codec's; a folder shared by several models
  // once, at its first place.
  std::vector<Folder> folders;
  // Why the sources are missing: the download catalogue could not be read.
  std::optional<std::string> catalogueProblem;
};

Listing list(const BanglaStackPaths& paths);

// The plan's merge and notes models that the server's list lacks, each once, in name order;
// none when there is no list (the server did not answer).
std::vector<std::string> missingTextModels(const ModelPlan& plan, const std::string& modelsFolder,
                                           const std::optional<std::set<std::string>>& listed);

}  // namespace nelva::ModelFolders
