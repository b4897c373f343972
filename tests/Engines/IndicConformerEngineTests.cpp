// The IndicConformer engine without a sidecar: the variants' names, folders and gate ids, and
// the installation test, which asks the catalogue about the folder beside the model folder and
// fails before the script is looked up or anything is started.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "NelvaCore/Engines/IndicConformerEngine.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "tests/Engines/BatchSidecarTesting.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using Variant = IndicConformerEngine::Variant;
using nelva::testing::failureOf;
using nelva::testing::ModelsFolder;

// The number of each engine, its folder and its gate place are covered below; here only the two
// ways of printing a variant, toString and the stream operator, and the comparison that follows
// the declared order of the cases. Moving multi600 ahead of bn120 in the enum would break the last
// check.
TEST(IndicConformerEngineVariant, PrintsItsCaseNameAndOrdersBn120First) {
  EXPECT_EQ(toString(Variant::bn120), "bn120");
  EXPECT_EQ(toString(Variant::multi600), "multi600");
  std::ostringstream printed;
  printed << Variant::multi600;
  EXPECT_EQ(printed.str(), "multi600");
  EXPECT_LT(Variant::bn120, Variant::multi600);
}

// Neither folder has to exist: construction only joins the models folder with the variant's folder
// name.
TEST(IndicConformerEngineMaking, PathsGiveTheVariantsFolderInterpreterAndTheSharedGate) {
  BanglaStackPaths paths;
  paths.python = "/runtime/bin/python3";
  paths.models = "/data/Models";
  const IndicConformerEngine bn120(paths, Variant::bn120);
  const IndicConformerEngine multi600(paths, Variant::multi600);
  EXPECT_EQ(bn120.modelDirectory(), fs::path("/data/Models/indicconformer-bn"));
  EXPECT_EQ(multi600.modelDirectory(), fs::path("/data/Models/indicconformer-600m"));
  for (const IndicConformerEngine* engine : {&bn120, &multi600}) {
    EXPECT_EQ(engine->python(), "/runtime/bin/python3");
    // The gate handles are compared, so both engines must hold the one process-wide gate and not
    // merely gates that behave alike.
    EXPECT_EQ(engine->gate(), LargeModelGate::shared());
    EXPECT_EQ(engine->sidecar(), nullptr);
  }
  EXPECT_EQ(bn120.variant(), Variant::bn120);
  EXPECT_EQ(multi600.variant(), Variant::multi600);
}

TEST(IndicConformerEngineMaking, GateIDNamesTheVariantAndDiffersBetweenEngines) {
  BanglaStackPaths paths;
  const IndicConformerEngine a(paths, Variant::multi600);
  const IndicConformerEngine b(paths, Variant::multi600);
  const IndicConformerEngine c(paths, Variant::bn120);
  // The paths are left at their defaults, so the prefix can come only from the variant and not
  // from a folder.
  for (const auto& [engine, prefix] :
       {std::pair{&a, "indicconformer-multi600-"}, std::pair{&b, "indicconformer-multi600-"},
        std::pair{&c, "indicconformer-bn120-"}}) {
    const std::string id = engine->gateID();
    // A search backwards from position 0 can match only at the very start, so 0 means "starts
    // with". It is an ASSERT because the substr below needs the prefix to be there.
    ASSERT_EQ(id.rfind(prefix, 0), 0u) << id;
    const std::string number = id.substr(std::string(prefix).size());
    // Checked apart from the digits: an empty string has no non-digit either and would pass the
    // next check.
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << id;
  }
  // Both engines have the same variant and paths, so only the number at the end can tell them
  // apart.
  EXPECT_NE(a.gateID(), b.gateID());
}

TEST(IndicConformerEngineInstallation, MissingModelIsNamedByTheFolderBeforeTheScriptIsLookedUp) {
  struct Case {
    const char* name;
    Variant variant;
    std::string folder;                    // the engine's model folder inside the models folder
    std::optional<std::string> installed;  // what exists inside the models folder
    std::string error;                     // "" when the model counts as installed
  };
  const Case cases[] = {
      {"bn120 without its folder", Variant::bn120, "indicconformer-bn", std::nullopt,
       "modelMissing(indicconformer-bn)"},
      {"bn120: the folder itself is the marker", Variant::bn120, "indicconformer-bn",
       "indicconformer-bn/anything", ""},
      {"600m folder without its marker", Variant::multi600, "indicconformer-600m",
       "indicconformer-600m/config.json", "modelMissing(indicconformer-600m)"},
      {"600m marker outside assets", Variant::multi600, "indicconformer-600m",
       "indicconformer-600m/encoder.onnx", "modelMissing(indicconformer-600m)"},
      {"600m with its marker", Variant::multi600, "indicconformer-600m",
       "indicconformer-600m/assets/encoder.onnx", ""},
      // The catalogue's folder beside the engine's own decides, not the engine's folder.
      {"own folder present, catalogue folder absent", Variant::bn120, "my-conformer",
       "my-conformer/anything", "modelMissing(my-conformer)"},
      {"own folder absent, catalogue folder present", Variant::bn120, "my-conformer",
       "indicconformer-bn/anything", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that a file installed for one case cannot satisfy the next.
    ModelsFolder models;
    if (c.installed) models.install(*c.installed);
    int lookups = 0;
    // The gate is private to the case, which lets the resident list be compared with empty
    // whatever other tests do to the shared gate.
    IndicConformerEngine engine({.modelDirectory = models.path() / c.folder,
                                 .python = "/py",
                                 .variant = c.variant,
                                 .gate = std::make_shared<LargeModelGate>()},
                                [&]() -> std::optional<fs::path> {
                                  // The count shows how far the engine got: it stays 0 when the
                                  // model check fails first.
                                  ++lookups;
                                  return std::nullopt;  // past the model, the script is missing
                                });
    // An installed model still ends in an error, that of the missing script, so no case starts a
    // process.
    const std::string expected = c.error.empty() ? "modelMissing(nelva_sidecar.py)" : c.error;
    EXPECT_EQ(failureOf([&] { engine.prepare(); }), expected);
    EXPECT_EQ(failureOf([&] { engine.transcribe(std::vector<float>(16, 0.1f), {}); }), expected);
    // With the model in place prepare and transcribe each look the script up once, which makes 2.
    EXPECT_EQ(lookups, c.error.empty() ? 2 : 0);
    // This holds for the installed cases too: a script that cannot be found leaves no holder in
    // the gate.
    EXPECT_TRUE(engine.gate()->resident().empty());
    EXPECT_EQ(engine.sidecar(), nullptr);
  }
}

}  // namespace
}  // namespace nelva
