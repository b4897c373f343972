#pragma once

// What the setup screens offer for a machine's capability tier: the items to install with one
// click, better ones to offer beside them and optional ones, each described for display. Pure
// computation over a SetupManifest; nothing is stored.
//
//   auto lists = SetupPlan::plan(manifest, ModelTier::standard, /*gatedAllowed=*/true,
//                                /*bangla=*/true);
//   for (const SetupItem& item : lists.oneClick) show(item.title, SetupFormat::bytes(item.bytes));
//   SetupPlan::item(manifest, "runtime-core")->source;   // "PyPI, 3 packages"
//
// Thread contract: pure functions over values, safe on any thread; banglaOnly is built once.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Engines/ModelCatalog.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Setup/SetupManifest.hpp"

namespace nelva {

struct SetupItem {
  enum class Kind { python, runtime, model };

  std::string id;
  Kind kind = Kind::model;
  std::string title;
  std::string about;
  std::int64_t bytes = 0;
  std::string license;
  std::string source;
  std::optional<std::string> page;
  bool gated = false;

  bool operator==(const SetupItem&) const = default;
};

template <>
struct EnumTextTable<SetupItem::Kind> {
  static constexpr std::string_view name = "setup item kind";
  static constexpr std::array<EnumTextEntry<SetupItem::Kind>, 3> entries{
      {{SetupItem::Kind::python, "python"},
       {SetupItem::Kind::runtime, "runtime"},
       {SetupItem::Kind::model, "model"}}};
};

namespace SetupPlan {

struct Lists {
  std::vector<SetupItem> oneClick;
  std::vector<SetupItem> better;
  std::vector<SetupItem> optional;
  bool operator==(const Lists&) const = default;
};

// The ids that serve only Bangla.
const std::set<std::string>& banglaOnly();

// The three lists for a tier; gatedAllowed says whether items behind a hub token may be
// installed, bangla whether the user wants Bangla at all.
Lists plan(const SetupManifest& manifest, ModelTier tier, bool gatedAllowed, bool bangla);
// Describes an id: the interpreter, then a runtime set, then a model pack; none otherwise.
std::optional<SetupItem> item(const SetupManifest& manifest, const std::string& id);
// The plan without the Bangla-only ids and the runtime sets (and interpreter) only they need.
SetupManifest::TierPlan withoutBangla(const SetupManifest& manifest,
                                      const SetupManifest::TierPlan& plan);

}  // namespace SetupPlan

}  // namespace nelva
