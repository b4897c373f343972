// The JSON form of the setup manifest.

#include <string_view>

#include "NelvaCore/Setup/SetupManifest.hpp"
#include "NelvaCore/Setup/WebAddress.hpp"

namespace nelva {
namespace {

// An address: a JSON string that parses as a URL.
struct URLText {
  using Value = std::string;
  static Value decode(const Json& json) {
    auto text = JsonFields::decode<std::string>(json);
    if (!WebAddress::parse(text)) throw JsonDecodingError("", "is not a URL");
    return text;
  }
  static Json encode(const Value& value, std::string_view) { return value; }
};

// A destination inside the models or runtime folder: written below that folder, so it may be
// neither absolute nor climb out of it.
bool staysInside(std::string_view path) {
  if (path.starts_with('/')) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto part =
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// A relative path of a file or folder, refused when it could leave its folder.
struct InsidePath {
  using Value = std::string;
  static Value decode(const Json& json) {
    auto text = JsonFields::decode<std::string>(json);
    if (!staysInside(text)) {
      throw JsonDecodingError("", "must be a relative path without \"..\"");
    }
    return text;
  }
  static Json encode(const Value& value, std::string_view) { return value; }
};

}  // namespace

void from_json(const Json& json, SetupManifest::Python& value) {
  value.id = JsonFields::required<std::string>(json, "id");
  value.title = JsonFields::required<std::string>(json, "title");
  value.about = JsonFields::required<std::string>(json, "about");
  value.version = JsonFields::required<std::string>(json, "version");
  value.license = JsonFields::required<std::string>(json, "license");
  value.url = JsonFields::required<URLText>(json, "url");
  value.bytes = JsonFields::required<std::int64_t>(json, "bytes");
  value.sha256 = JsonFields::required<std::string>(json, "sha256");
  // The archive is saved under the last segment of its address, which is percent-decoded first:
  // "%2E%2E" or "%2F" must not make it a path of its own.
  const auto archive = WebAddress::parse(value.url)->lastPathComponent();
  if (archive.empty() || archive == "." || !staysInside(archive)) {
    throw JsonDecodingError("url", "names no archive file that stays in its folder");
  }
}

void to_json(Json& json, const SetupManifest::Python& value) {
  json = Json::object();
  JsonFields::set<std::string>(json, "id", value.id);
  JsonFields::set<std::string>(json, "title", value.title);
  JsonFields::set<std::string>(json, "about", value.about);
  JsonFields::set<std::string>(json, "version", value.version);
  JsonFields::set<std::string>(json, "license", value.license);
  JsonFields::set<URLText>(json, "url", value.url);
  JsonFields::set<std::int64_t>(json, "bytes", value.bytes);
  JsonFields::set<std::string>(json, "sha256", value.sha256);
}

void from_json(const Json& json, SetupManifest::Wheel& value) {
  value.name = JsonFields::required<std::string>(json, "name");
  value.version = JsonFields::required<std::string>(json, "version");
  value.file = JsonFields::required<InsidePath>(json, "file");
  value.url = JsonFields::required<URLText>(json, "url");
  value.bytes = JsonFields::required<std::int64_t>(json, "bytes");
  value.sha256 = JsonFields::required<std::string>(json, "sha256");
}

void to_json(Json& json, const SetupManifest::Wheel& value) {
  json = Json::object();
  JsonFields::set<std::string>(json, "name", value.name);
  JsonFields::set<std::string>(json, "version", value.version);
  JsonFields::set<std::string>(json, "file", value.file);
  JsonFields::set<URLText>(json, "url", value.url);
  JsonFields::set<std::int64_t>(json, "bytes", value.bytes);
  JsonFields::set<std::string>(json, "sha256", value.sha256);
}

void from_json(const Json& json, SetupManifest::RuntimeSet& value) {
  value.id = JsonFields::required<std::string>(json, "id");
  value.title = JsonFields::required<std::string>(json, "title");
  value.about = JsonFields::required<std::string>(json, "about");
  value.imports = JsonFields::required<std::vector<std::string>>(json, "imports");
  value.wheels = JsonFields::required<std::vector<SetupManifest::Wheel>>(json, "wheels");
}

void to_json(Json& json, const SetupManifest::RuntimeSet& value) {
  json = Json::object();
  JsonFields::set<std::string>(json, "id", value.id);
  JsonFields::set<std::string>(json, "title", value.title);
  JsonFields::set<std::string>(json, "about", value.about);
  JsonFields::set<std::vector<std::string>>(json, "imports", value.imports);
  JsonFields::set<std::vector<SetupManifest::Wheel>>(json, "wheels", value.wheels);
}

void from_json(const Json& json, SetupManifest::Source& value) {
  value.repos = JsonFields::required<std::vector<std::string>>(json, "repos");
  value.revision = JsonFields::optional<std::string>(json, "revision");
  value.gated = JsonFields::required<bool>(json, "gated");
  value.page = JsonFields::optional<URLText>(json, "page");
}

void to_json(Json& json, const SetupManifest::Source& value) {
  json = Json::object();
  JsonFields::set<std::vector<std::string>>(json, "repos", value.repos);
  JsonFields::setOptional(json, "revision", value.revision);
  JsonFields::set<bool>(json, "gated", value.gated);
  JsonFields::setOptional<URLText>(json, "page", value.page);
}

void from_json(const Json& json, SetupManifest::File& value) {
  value.path = JsonFields::required<InsidePath>(json, "path");
  value.url = JsonFields::required<URLText>(json, "url");
  value.bytes = JsonFields::required<std::int64_t>(json, "bytes");
  value.sha256 = JsonFields::required<std::string>(json, "sha256");
}

void to_json(Json& json, const SetupManifest::File& value) {
  json = Json::object();
  JsonFields::set<std::string>(json, "path", value.path);
  JsonFields::set<URLText>(json, "url", value.url);
  JsonFields::set<std::int64_t>(json, "bytes", value.bytes);
  JsonFields::set<std::string>(json, "sha256", value.sha256);
}

void from_json(const Json& json, SetupManifest::ModelPack& value) {
  value.id = JsonFields::required<std::string>(json, "id");
  value.title = JsonFields::required<std::string>(json, "title");
  value.about = JsonFields::required<std::string>(json, "about");
  value.license = JsonFields::required<std::string>(json, "license");
  value.folder = JsonFields::required<InsidePath>(json, "folder");
  value.runtime = JsonFields::required<std::string>(json, "runtime");
  value.source = JsonFields::required<SetupManifest::Source>(json, "source");
  value.files = JsonFields::required<std::vector<SetupManifest::File>>(json, "files");
  value.derived = JsonFields::required<std::vector<std::string>>(json, "derived");
  value.derivedSha256 =
      JsonFields::optional<std::map<std::string, std::string>>(json, "derivedSha256");
}

void to_json(Json& json, const SetupManifest::ModelPack& value) {
  json = Json::object();
  JsonFields::set<std::string>(json, "id", value.id);
  JsonFields::set<std::string>(json, "title", value.title);
  JsonFields::set<std::string>(json, "about", value.about);
  JsonFields::set<std::string>(json, "license", value.license);
  JsonFields::set<std::string>(json, "folder", value.folder);
  JsonFields::set<std::string>(json, "runtime", value.runtime);
  JsonFields::set<SetupManifest::Source>(json, "source", value.source);
  JsonFields::set<std::vector<SetupManifest::File>>(json, "files", value.files);
  JsonFields::set<std::vector<std::string>>(json, "derived", value.derived);
  JsonFields::setOptional(json, "derivedSha256", value.derivedSha256);
}

void from_json(const Json& json, SetupManifest::TierPlan& value) {
  value.oneClick = JsonFields::required<std::vector<std::string>>(json, "default");
  value.required = JsonFields::required<std::vector<std::string>>(json, "required");
  value.optional = JsonFields::required<std::vector<std::string>>(json, "optional");
}

void to_json(Json& json, const SetupManifest::TierPlan& value) {
  json = Json::object();
  JsonFields::set<std::vector<std::string>>(json, "default", value.oneClick);
  JsonFields::set<std::vector<std::string>>(json, "required", value.required);
  JsonFields::set<std::vector<std::string>>(json, "optional", value.optional);
}

void from_json(const Json& json, SetupManifest& value) {
  value.version = JsonFields::required<std::int64_t>(json, "version");
  value.python = JsonFields::required<SetupManifest::Python>(json, "python");
  value.runtime = JsonFields::required<std::vector<SetupManifest::RuntimeSet>>(json, "runtime");
  value.models = JsonFields::required<std::vector<SetupManifest::ModelPack>>(json, "models");
  value.tiers = JsonFields::required<std::map<std::string, SetupManifest::TierPlan>>(json, "tiers");
}

void to_json(Json& json, const SetupManifest& value) {
  json = Json::object();
  JsonFields::set<std::int64_t>(json, "version", value.version);
  JsonFields::set<SetupManifest::Python>(json, "python", value.python);
  JsonFields::set<std::vector<SetupManifest::RuntimeSet>>(json, "runtime", value.runtime);
  JsonFields::set<std::vector<SetupManifest::ModelPack>>(json, "models", value.models);
  JsonFields::set<std::map<std::string, SetupManifest::TierPlan>>(json, "tiers", value.tiers);
}

}  // namespace nelva
