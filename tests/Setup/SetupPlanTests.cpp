// The setup plan: the three lists per tier with and without gated items and Bangla, the removal
// of Bangla-only items and what only they need, and the description of one item.

#include <gtest/gtest.h>

#include "NelvaCore/Setup/SetupPlan.hpp"

namespace nelva {
namespace {

using Ids = std::vector<std::string>;

// Each url becomes one file, the first of 100 bytes and each later one 100 larger, so one url
// totals 100 bytes, two total 100 + 200 = 300, and none leaves a pack of size 0. The size also
// names the file (f100, f200), which keeps paths distinct within a pack.
SetupManifest::ModelPack pack(const std::string& id, const std::string& runtime,
                              std::vector<std::string> urls, std::vector<std::string> repos = {}) {
  // Title, about and folder derive from the id, so a check such as "english-pack title" also
  // proves that the description came from the right pack.
  SetupManifest::ModelPack pack{.id = id,
                                .title = id + " title",
                                .about = id + " about",
                                .license = "MIT",
                                .folder = id,
                                .runtime = runtime};
  pack.source.repos = std::move(repos);
  std::int64_t bytes = 100;
  for (const auto& url : urls) {
    pack.files.push_back({.path = "f" + std::to_string(bytes), .url = url, .bytes = bytes});
    bytes += 100;
  }
  return pack;
}

// Only the standard and base tiers get a plan, which is why the pro rows below expect three empty
// lists. The id ghost stands in base's required list but belongs to no item, to show what becomes
// of unknown ids.
SetupManifest manifest() {
  SetupManifest m;
  m.python = {
      .id = "python", .title = "Python", .about = "The interpreter", .license = "PSF", .bytes = 7};
  SetupManifest::Wheel wheel{.name = "numpy", .version = "1", .file = "numpy.whl", .bytes = 40};
  m.runtime.push_back({.id = "runtime-core", .title = "Core", .about = "c", .wheels = {wheel}});
  // The same wheel three times: sizes add up to 3 x 40 = 120 and the source counts 3 packages, so
  // wheels are counted as listed and not by distinct name.
  m.runtime.push_back(
      {.id = "runtime-torch", .title = "Torch", .about = "t", .wheels = {wheel, wheel, wheel}});
  m.models.push_back(pack("zipformer-bn", "runtime-core",
                          {"https://downloads.nelva.app/issue/o/m/resolve/main/a.onnx"}));
  m.models.push_back(pack("english-pack", "runtime-torch",
                          {"https://huggingface.co/a/b/resolve/main/x", "https://h/y"},
                          {"a/b", "c/d"}));
  m.models.push_back(pack("notes-pack", "runtime-torch", {}));
  // Here english-pack is one-click but not required, while base has it the other way round; the
  // two tiers together cover both directions of the difference between these lists.
  m.tiers["standard"] = {.oneClick = {"python", "runtime-core", "zipformer-bn", "english-pack"},
                         .required = {"python", "runtime-core", "zipformer-bn"},
                         .optional = {"english-pack", "notes-pack"}};
  m.tiers["base"] = {
      .oneClick = {"python", "runtime-core", "zipformer-bn"},
      .required = {"python", "runtime-core", "runtime-torch", "english-pack", "ghost"},
      .optional = {"english-pack", "notes-pack", "notes-pack"}};
  return m;
}

// Keeps order and repeats, so the comparisons below also fail on a reordered list or a lost or
// added duplicate.
Ids ids(const std::vector<SetupItem>& items) {
  Ids out;
  for (const auto& item : items) out.push_back(item.id);
  return out;
}

TEST(SetupPlan, ListsFollowTheTierPlanTheHubPermissionAndTheLanguage) {
  struct Case {
    ModelTier tier;
    bool gatedAllowed, bangla;
    Ids oneClick, better, optional;
  };
  // In the base row with gated items and Bangla, one-click is the required list less ghost.
  // Optional then starts with zipformer-bn, which is one-click in the manifest but not required,
  // and has notes-pack once although the manifest lists it twice.
  const Case cases[] = {
      {ModelTier::pro, true, true, {}, {}, {}},
      {ModelTier::pro, false, false, {}, {}, {}},
      // A one-click id outside required is only offered when Bangla is wanted...
      {ModelTier::standard,
       true,
       true,
       {"python", "runtime-core", "zipformer-bn"},
       {},
       {"english-pack", "notes-pack"}},
      // ...and installed with one click otherwise; the set only Bangla used leaves.
      {ModelTier::standard, true, false, {"python", "english-pack"}, {}, {"notes-pack"}},
      {ModelTier::standard,
       false,
       true,
       {"python", "runtime-core", "zipformer-bn", "english-pack"},
       {},
       {"notes-pack"}},
      // Unknown ids leave no gap; repeats in optional stay when gated items are not allowed.
      {ModelTier::base,
       false,
       true,
       {"python", "runtime-core", "zipformer-bn"},
       {"runtime-torch", "english-pack"},
       {"notes-pack", "notes-pack"}},
      {ModelTier::base,
       true,
       true,
       {"python", "runtime-core", "runtime-torch", "english-pack"},
       {},
       {"zipformer-bn", "notes-pack"}},
      {ModelTier::base,
       false,
       false,
       {"python"},
       {"runtime-torch", "english-pack"},
       {"notes-pack", "notes-pack"}},
  };
  const auto m = manifest();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(toString(c.tier)) + (c.gatedAllowed ? " gated" : " ungated") +
                 (c.bangla ? " bangla" : " no bangla"));
    // The better list is filled only for base without gated items: required holds runtime-torch
    // and english-pack beyond the one-click ids. Standard's required ids are all one-click
    // already, so nothing is left over there.
    const auto lists = SetupPlan::plan(m, c.tier, c.gatedAllowed, c.bangla);
    EXPECT_EQ(ids(lists.oneClick), c.oneClick);
    EXPECT_EQ(ids(lists.better), c.better);
    EXPECT_EQ(ids(lists.optional), c.optional);
  }
}

TEST(SetupPlan, WithoutBanglaDropsTheInterpreterWhenNoSetIsNeeded) {
  const auto m = manifest();
  const SetupManifest::TierPlan onlyBangla{
      .oneClick = {"python", "runtime-core", "zipformer-bn", "ghost"},
      .required = {},
      .optional = {}};
  // With zipformer-bn gone no pack needs runtime-core, and with no set left python goes too. The
  // unknown ghost survives here, although plan() leaves it out of its lists.
  EXPECT_EQ(SetupPlan::withoutBangla(m, onlyBangla).oneClick, Ids{"ghost"});
  // A set used by a remaining pack stays wherever that pack is listed.
  const SetupManifest::TierPlan mixed{.oneClick = {"python", "runtime-torch", "runtime-core"},
                                      .required = {"zipformer-bn"},
                                      .optional = {"notes-pack"}};
  // The pack notes-pack is merely optional, yet it keeps runtime-torch and python in the one-click
  // list; runtime-core goes because zipformer-bn was its only user.
  const auto kept = SetupPlan::withoutBangla(m, mixed);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(kept.oneClick, (Ids{"python", "runtime-torch"}));
  EXPECT_TRUE(kept.required.empty());
  EXPECT_EQ(kept.optional, Ids{"notes-pack"});
  // This set is asked for without a manifest, so it can hold ids that the fixture does not have.
  EXPECT_TRUE(SetupPlan::banglaOnly().contains("snac-24khz"));
  EXPECT_FALSE(SetupPlan::banglaOnly().contains("english-pack"));
}

TEST(SetupPlan, ItemsDescribeTheirKindSizeAndSource) {
  auto m = manifest();
  m.models.push_back(pack("signed", "runtime-core",
                          {"https://nelva-models.r2.cloudflarestorage.com/nelva-models/a?X=1"}));
  m.models.push_back(pack("worker-with-path", "runtime-core",
                          {"https://w.example/base/issue/o/m/resolve/main/a"}, {"o/m"}));
  // A model that shares the interpreter's id. The python row still expects the interpreter's kind
  // and 7 bytes, and marking this model gated makes a wrong match fail the gated check as well.
  m.models.push_back(pack("python", "runtime-core", {}));
  m.models.back().source.gated = true;
  m.models.push_back(pack("gated", "", {}));
  m.models.back().source.gated = true;
  m.models.back().source.page = "https://example.org/terms";
  struct Case {
    std::string id;
    SetupItem::Kind kind;
    std::int64_t bytes;
    std::string source;
  };
  // The byte counts are sums over files or wheels: english-pack is 100 + 200. Its second url lies
  // on another host, yet the source names just the two repos.
  const Case cases[] = {
      {"python", SetupItem::Kind::python, 7, "python-build-standalone (GitHub)"},
      {"runtime-core", SetupItem::Kind::runtime, 40, "PyPI, 1 packages"},
      {"runtime-torch", SetupItem::Kind::runtime, 120, "PyPI, 3 packages"},
      {"zipformer-bn", SetupItem::Kind::model, 100, "Quennavale downloads"},
      {"signed", SetupItem::Kind::model, 100, "Quennavale downloads"},
      {"worker-with-path", SetupItem::Kind::model, 100, "Hugging Face: o/m"},
      {"english-pack", SetupItem::Kind::model, 300, "Hugging Face: a/b, c/d"},
      {"notes-pack", SetupItem::Kind::model, 0, "Hugging Face: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto item = SetupPlan::item(m, c.id);
    // Must be an ASSERT, since the lines below dereference the item.
    ASSERT_TRUE(item);
    EXPECT_EQ(item->kind, c.kind);
    EXPECT_EQ(item->bytes, c.bytes);
    EXPECT_EQ(item->source, c.source);
    EXPECT_FALSE(item->gated);
  }
  const auto gated = SetupPlan::item(m, "gated");
  ASSERT_TRUE(gated);
  EXPECT_TRUE(gated->gated);
  EXPECT_EQ(gated->page, "https://example.org/terms");
  EXPECT_EQ(SetupPlan::item(m, "english-pack")->title, "english-pack title");
  // The fixture gives its runtime sets no license, so this text comes from the code under test.
  EXPECT_EQ(SetupPlan::item(m, "runtime-core")->license, "Open source (MIT, BSD, Apache-2.0)");
  EXPECT_FALSE(SetupPlan::item(m, "ghost"));
}

}  // namespace
}  // namespace nelva
