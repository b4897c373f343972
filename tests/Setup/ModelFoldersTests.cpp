/*
 * Checks the listing of model folders under a temporary models folder, and the answer to which
 * text models are missing. The first two tests call ModelFolders::list() with the fixture's paths,
 * once with nothing on disk and once with two folders made, and look entries up by name to check
 * their order, description, presence and source. The last test needs no folders: it passes a model
 * plan and a set of listed models to missingTextModels() and compares the result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "NelvaCore/Engines/ModelCatalog.hpp"
#include "NelvaCore/Setup/ModelFolders.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;

class ModelFoldersTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder models;
  // Starting from an empty environment keeps the machine's own settings out of the test. The
  // lambda reads `models`, so that member has to be declared first.
  BanglaStackPaths paths = [this] {
    BanglaStackPaths paths = BanglaStackPaths::fromEnvironment({});
    paths.models = models.path().string();
    return paths;
  }();

  // The pointer leads into the listing that was passed in, so it is valid only as long as that
  // listing lives; an unknown name gives null.
  const ModelFolders::Folder* find(const ModelFolders::Listing& listing, const std::string& name) {
    for (const ModelFolders::Folder& folder : listing.folders) {
      if (folder.name == name) return &folder;
    }
    return nullptr;
  }
};

TEST_F(ModelFoldersTest, EveryFolderOnceAtItsFirstPlaceWithWhatItHolds) {
  const ModelFolders::Listing listing = ModelFolders::list(paths);
  std::set<std::string> names;
  for (const ModelFolders::Folder& folder : listing.folders) {
    SCOPED_TRACE(folder.name);
    // insert() reports false for a name that is already in the set, which is how a folder listed
    // twice is caught.
    EXPECT_TRUE(names.insert(folder.name).second) << "named twice";
    EXPECT_EQ(folder.path, models.path() / folder.name);
    EXPECT_FALSE(folder.present);
  }
  // Each speech model's folder is there, and the first ones keep the catalogue's order.
  for (SpeechModel model : allValues<SpeechModel>()) {
    SCOPED_TRACE(toString(model));
    const auto* folder = find(listing, std::string(info(model).folder));
    ASSERT_NE(folder, nullptr);
    // Only a part of the description has to match, because a folder that serves several purposes
    // names them all in one text.
    EXPECT_NE(folder->what.find(info(model).title), std::string::npos);
  }
  ASSERT_FALSE(listing.folders.empty());
  EXPECT_EQ(listing.folders.front().name, info(allValues<SpeechModel>().front()).folder);
  // The live recogniser shares the Zipformer's folder: said once, the live one last.
  const auto* zipformer = find(listing, "zipformer-bn");
  ASSERT_NE(zipformer, nullptr);
  EXPECT_TRUE(zipformer->what.ends_with(", live Bangla recogniser")) << zipformer->what;
  EXPECT_EQ(listing.folders.back().name, "snac-24khz");
  for (const char* name : {"chatterbox-turbo", "indic-speak"}) {
    EXPECT_NE(find(listing, name), nullptr) << name;
  }
  EXPECT_FALSE(listing.catalogueProblem);
}

TEST_F(ModelFoldersTest, AFolderThatIsThereIsPresentAndTheOthersKeepTheirSources) {
  fs::create_directories(models.path() / "chatterbox-turbo");
  fs::create_directories(models.path() / "snac-24khz");
  const ModelFolders::Listing listing = ModelFolders::list(paths);
  for (const ModelFolders::Folder& folder : listing.folders) {
    SCOPED_TRACE(folder.name);
    // Both folders are empty, so presence means that the folder exists and says nothing about the
    // files a model needs.
    EXPECT_EQ(folder.present, folder.name == "chatterbox-turbo" || folder.name == "snac-24khz");
    if (folder.source) {
      EXPECT_TRUE(folder.source->starts_with("https://")) << *folder.source;
    }
  }
  // The catalogue's sources are found by folder, a gated model's with what its page asks, and a
  // folder it does not list has none.
  const auto* zipformer = find(listing, "zipformer-bn");
  const auto* gated = find(listing, "indic-transcribe-core");
  const auto* voice = find(listing, "chatterbox-turbo");
  ASSERT_TRUE(zipformer && gated && voice);
  // A separate step from the line above, since the sources can be read only once the pointers are
  // known not to be null.
  ASSERT_TRUE(zipformer->source && gated->source);
  EXPECT_EQ(zipformer->source->find("gated"), std::string::npos);
  EXPECT_TRUE(gated->source->ends_with("(gated: the model's page asks you to accept its terms)"))
      << *gated->source;
  EXPECT_FALSE(voice->source);
}

TEST_F(ModelFoldersTest, TextModelsMissingOnlyFromAListThatIsThere) {
  const ModelPlan plan = ModelPlan::current(paths, ModelOverrides{});
  // A set, so a plan that uses one model for both tasks wants it once. Its sorted order is also
  // the order in which the missing names are expected.
  const std::set<std::string> wanted{plan.mergeModel(), plan.notesModel()};
  struct Case {
    const char* name;
    // No value means that the list could not be had, and then nothing is called missing; an empty
    // set is a real list without models, and then each wanted model is missing.
    std::optional<std::set<std::string>> listed;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"no list: nothing to say", std::nullopt, {}},
      {"an empty list: each wanted model once", std::set<std::string>{},
       std::vector<std::string>(wanted.begin(), wanted.end())},
      {"both listed", wanted, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ModelFolders::missingTextModels(plan, paths.models, c.listed), c.missing);
  }
}

}  // namespace
}  // namespace nelva
