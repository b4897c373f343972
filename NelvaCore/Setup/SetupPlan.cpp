/*
 * Turns a manifest's tier plan into the three described lists that the setup screens show. plan
 * looks up the tier, optionally passes it through withoutBangla, then decides from gatedAllowed
 * which ids go into which list, and at the end has item describe each id. Until that last step the
 * work is on bare ids, so order in the manifest's lists carries through to the screens. No
 * function changes the manifest or keeps a result between calls.
 */
#include "NelvaCore/Setup/SetupPlan.hpp"

#include <algorithm>

#include "NelvaCore/Setup/WebAddress.hpp"

namespace nelva::SetupPlan {

namespace {

using Ids = std::vector<std::string>;

bool holds(const Ids& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

Ids keepIf(const Ids& ids, auto keep) {
  Ids kept;
  std::copy_if(ids.begin(), ids.end(), std::back_inserter(kept), keep);
  return kept;
}

// Files moved onto the download worker, or pre-signed into the maker's bucket, are the maker's
// own downloads; anything else still comes from the hub.
bool servedByMaker(const std::string& url) {
  const auto address = WebAddress::parse(url);
  if (!address) return false;
  if (address->path.starts_with("/issue/")) return true;
  const std::string bucket = SetupManifest::bucketHost;
  // The suffix keeps its leading dot, so a bucket host of b.store.example gives ".store.example",
  // which matches c.store.example but not mystore.example.
  const std::string suffix = bucket.substr(bucket.find('.'));
  return address->host && address->host->ends_with(suffix);
}

}  // namespace

const std::set<std::string>& banglaOnly() {
  // Ids are compared as exact strings, so a Bangla-only pack missing from this set stays in the
  // plan when Bangla is declined, along with the runtime set it names.
  static const std::set<std::string> ids = {"zipformer-bn",          "indicconformer-bn",
                                            "indicconformer-600m",   "indic-transcribe-core",
                                            "indic-transcribe-flex", "indic-transcribe-core-int4",
                                            "indic-speak",           "snac-24khz"};
  return ids;
}

std::optional<SetupItem> item(const SetupManifest& manifest, const std::string& id) {
  if (id == manifest.python.id) {
    const auto& python = manifest.python;
    return SetupItem{.id = id,
                     .kind = SetupItem::Kind::python,
                     .title = python.title,
                     .about = python.about,
                     .bytes = python.bytes,
                     .license = python.license,
                     .source = "python-build-standalone (GitHub)"};
  }
  if (const auto* set = manifest.runtimeSet(id)) {
    return SetupItem{.id = id,
                     .kind = SetupItem::Kind::runtime,
                     .title = set->title,
                     .about = set->about,
                     .bytes = set->bytes(),
                     .license = "Open source (MIT, BSD, Apache-2.0)",
                     .source = "PyPI, " + std::to_string(set->wheels.size()) + " packages"};
  }
  if (const auto* pack = manifest.model(id)) {
    std::string source;
    // The first file's address decides for the whole pack; a pack without files is described by
    // its repositories.
    if (!pack->files.empty() && servedByMaker(pack->files.front().url)) {
      source = "Quennavale downloads";
    } else {
      source = "Hugging Face: ";
      for (std::size_t i = 0; i < pack->source.repos.size(); ++i) {
        source += (i ? ", " : "") + pack->source.repos[i];
      }
    }
    return SetupItem{.id = id,
                     .kind = SetupItem::Kind::model,
                     .title = pack->title,
                     .about = pack->about,
                     .bytes = pack->bytes(),
                     .license = pack->license,
                     .source = std::move(source),
                     .page = pack->source.page,
                     .gated = pack->source.gated};
  }
  return std::nullopt;
}

SetupManifest::TierPlan withoutBangla(const SetupManifest& manifest,
                                      const SetupManifest::TierPlan& plan) {
  const auto notBanglaOnly = [](const std::string& id) { return !banglaOnly().contains(id); };
  SetupManifest::TierPlan kept{keepIf(plan.oneClick, notBanglaOnly),
                               keepIf(plan.required, notBanglaOnly),
                               keepIf(plan.optional, notBanglaOnly)};
  // Needs are gathered from the packs that survived the first filter. Collecting them from the
  // original plan would keep runtime sets alive for packs that have just been dropped.
  std::set<std::string> neededSets;
  for (const auto& pack : manifest.models) {
    if (holds(kept.oneClick, pack.id) || holds(kept.required, pack.id) ||
        holds(kept.optional, pack.id)) {
      // A pack whose runtime names no set of the manifest needs none.
      if (manifest.runtimeSet(pack.runtime)) neededSets.insert(pack.runtime);
    }
  }
  // Model ids pass both tests untouched. A runtime set stays if a kept pack names it, and the
  // interpreter stays as long as at least one set is needed.
  const auto stillNeeded = [&](const std::string& id) {
    if (manifest.runtimeSet(id) && !neededSets.contains(id)) return false;
    return !(id == manifest.python.id && neededSets.empty());
  };
  return {keepIf(kept.oneClick, stillNeeded), keepIf(kept.required, stillNeeded),
          keepIf(kept.optional, stillNeeded)};
}

Lists plan(const SetupManifest& manifest, ModelTier tier, bool gatedAllowed, bool bangla) {
  SetupManifest::TierPlan chosen;
  // A tier that the manifest does not list leaves the plan empty, and all three lists then come
  // out empty.
  if (const auto found = manifest.tiers.find(std::string(toString(tier)));
      found != manifest.tiers.end()) {
    chosen = found->second;
  }
  if (!bangla) {
    chosen = withoutBangla(manifest, chosen);
    // With gated items allowed, the one-click list below is built from required alone, and the
    // plan's own oneClick ids fall to optional. Merging them here keeps them in one click:
    // oneClick {a} and required {b} give one click {b, a} without Bangla, but one click {b} and
    // optional {a} with it.
    if (gatedAllowed) {
      for (const auto& id : chosen.oneClick) {
        if (!holds(chosen.required, id)) chosen.required.push_back(id);
      }
    }
  }
  Ids oneClick, better, optional;
  // When gated items are allowed the required ids are themselves the one-click choice, so better
  // stays empty. Otherwise required ids that one click lacks are offered as better. In both cases
  // an id shown in an earlier list is not repeated in a later one.
  if (gatedAllowed) {
    oneClick = chosen.required;
    for (const auto* list : {&chosen.oneClick, &chosen.optional}) {
      for (const auto& id : *list) {
        if (!holds(chosen.required, id) && !holds(optional, id)) optional.push_back(id);
      }
    }
  } else {
    oneClick = chosen.oneClick;
    better = keepIf(chosen.required, [&](const std::string& id) { return !holds(oneClick, id); });
    optional = keepIf(chosen.optional, [&](const std::string& id) {
      return !holds(oneClick, id) && !holds(better, id);
    });
  }
  const auto items = [&](const Ids& ids) {
    std::vector<SetupItem> described;
    for (const auto& id : ids) {
      // An id that the manifest cannot describe is left out without an error.
      if (auto found = item(manifest, id)) described.push_back(std::move(*found));
    }
    return described;
  };
  return {items(oneClick), items(better), items(optional)};
}

}  // namespace nelva::SetupPlan
