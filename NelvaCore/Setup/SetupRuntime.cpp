// The interpreter and the runtime package sets: the runtime marker, the two scripts that list and
// check installed packages, the offline pip run and the child processes that carry them out.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <system_error>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Platform/ChildProcess.hpp"
#include "NelvaCore/Setup/SetupError.hpp"
#include "NelvaCore/Setup/SetupInstaller.hpp"
#include "NelvaCore/Setup/WebAddress.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace fs = std::filesystem;

namespace {

bool isExecutableFile(const fs::path& path) {
  // The error_code overload makes a missing or unreadable path answer false instead of throwing.
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Names, versions and module names go into a Python program as string literals; anything but
// the characters package names, versions and dotted module names use is refused, so a manifest
// can never end a literal and add code of its own.
bool isPlainName(const std::string& text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '+' || c == '!';
  });
}

// Throws rather than escaping, so a bad name stops the script from being built at all. The set's
// id appears only in the message.
std::string quoted(const std::string& text, const std::string& set) {
  if (!isPlainName(text)) {
    throw SetupError::failed("The package set " + set +
                             " names something that is not a plain name");
  }
  return "\"" + text + "\"";
}

// The wheel's project name the way the installer's listing writes it.
std::string normalisedName(std::string name) {
  // Taking unsigned char matters because tolower is undefined for negative values.
  // Typing_Extensions becomes typing-extensions.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
    const char lower = static_cast<char>(std::tolower(c));
    return lower == '_' || lower == '.' ? '-' : lower;
  });
  return name;
}

// Blank lines are dropped before counting and a trailing carriage return is cut, so "a\n\nb\r\nc"
// with a count of 2 gives "b\nc". Fewer lines than count are returned whole.
std::string lastLines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  const std::size_t from = lines.size() > count ? lines.size() - count : 0;
  std::string tail;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) tail += '\n';
    tail += lines[i];
  }
  return tail;
}

// Bytes that are not UTF-8 read as U+FFFD, so a program's output is always a valid text.
std::string validUtf8(const std::string& bytes) {
  return Unicode::fromScalars(Unicode::scalars(bytes));
}

}  // namespace

// Prints a single JSON object from normalised project name to version, which installedVersions
// reads back from the last non-empty line of output.
const char* SetupInstaller::listingScript() {
  return "import importlib.metadata as m, json, re\n"
         "print(json.dumps({re.sub(r\"[-_.]+\", \"-\", d.metadata[\"Name\"]).lower(): d.version "
         "for d in m.distributions()}))";
}

// Builds a program that first compares versions and then imports the modules, so a wrong version
// is reported before an import can fail because of it. Versions are compared as exact text: an
// installed 1.0 does not satisfy 1.0.0. Names are normalised on both sides. SystemExit with a
// message ends the program with a failing status, which run turns into a SetupError carrying that
// message. Throws if a name, version or module is not plain.
std::string SetupInstaller::checkScript(const SetupManifest::RuntimeSet& set) {
  std::string pairs;
  for (const auto& wheel : set.wheels) {
    if (!pairs.empty()) pairs += ", ";
    pairs += "(" + quoted(wheel.name, set.id) + ", " + quoted(wheel.version, set.id) + ")";
  }
  std::string modules;
  for (const auto& module : set.imports) {
    if (!modules.empty()) modules += ", ";
    modules += quoted(module, set.id);
  }
  return "import importlib, importlib.metadata as m, re\n"
         "norm = lambda s: re.sub(r\"[-_.]+\", \"-\", s).lower()\n"
         "have = {norm(d.metadata[\"Name\"]): d.version for d in m.distributions()}\n"
         "bad = [f\"{n} {have.get(norm(n), 'missing')} != {v}\" for n, v in [" +
         pairs +
         "] if have.get(norm(n)) != v]\n"
         "if bad: raise SystemExit(\"wrong versions: \" + \"; \".join(bad))\n"
         "for name in [" +
         modules +
         "]: importlib.import_module(name)\n"
         "print(\"ok\")";
}

// Runs a program to its end and returns its output, with standard error mixed in so that a failure
// message can quote it. Throws CancellationError on stop, system_error when reading fails, and
// SetupError with the last six non-empty lines when the exit is not clean.
std::string SetupInstaller::run(const fs::path& program, const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& environment,
                                std::stop_token stop) {
  if (stop.stop_requested()) throw CancellationError();
  Environment childEnvironment = processEnvironment();
  // Inherited values of these could point the interpreter at other modules or pip at another
  // index. They are erased before the caller's variables are added, so a caller can still set one
  // on purpose.
  for (const char* name :
       {"PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL"}) {
    childEnvironment.erase(name);
  }
  childEnvironment["PYTHONNOUSERSITE"] = "1";
  for (const auto& [name, value] : environment) childEnvironment[name] = value;

  ChildProcess child({.executable = program,
                      .arguments = arguments,
                      .environment = std::move(childEnvironment),
                      .standardError = ChildProcessOptions::StandardError::output,
                      .stopGrace = std::chrono::milliseconds(0)});
  // Reading blocks, so stop has to act from outside the loop: it kills the child and ends the
  // reading. Declared after child, the callback is destroyed first and cannot run on a child that
  // is already gone.
  std::stop_callback onStop(stop, [&child] {
    child.kill();
    child.stopReading();
  });
  std::string output;
  char buffer[8192];
  while (true) {
    const ssize_t n = child.readOutput(buffer, sizeof buffer);
    if (n < 0) {
      // An interrupted read has delivered nothing and is simply repeated.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read " + program.string());
    }
    if (n == 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  // The output ends when the child closes it, which is at its end unless it handed the pipe to
  // a process of its own that lives on; stop still ends the wait then.
  std::optional<ChildExit> exit;
  while (!(exit = child.waitForExit(std::chrono::milliseconds(200)))) {
    if (stop.stop_requested()) break;
  }
  // This check must come before exit is used, because the loop above can leave on stop with exit
  // still empty. It also makes a stop win over a child that finished cleanly.
  if (stop.stop_requested()) throw CancellationError();
  const std::string text = validUtf8(output);
  if (!exit->clean()) {
    throw SetupError::failed(program.filename().string() + " failed: " + lastLines(text, 6));
  }
  return text;
}

// Needs both the executable and a marker with the manifest's exact version, so a new version in
// the manifest makes this false and an interpreter without a readable marker does not count.
bool SetupInstaller::pythonInstalled() const {
  if (!isExecutableFile(python())) return false;
  const auto marker = readRuntimeMarker();
  return marker.python && *marker.python == manifest().python.version;
}

// A missing, unreadable or malformed marker reads as an empty one, which means nothing is recorded
// as installed.
SetupInstaller::RuntimeMarker SetupInstaller::readRuntimeMarker() const {
  try {
    return Json::parse(readWholeFile(runtimeMarker())).get<RuntimeMarker>();
  } catch (const std::exception&) {
    return {};
  }
}

// Takes no lock itself; the two installers hold lock_ around the call so that one update does not
// overwrite another.
void SetupInstaller::writeRuntimeMarker(const RuntimeMarker& marker) const {
  fs::create_directories(runtimeRoot());
  writeFileAtomically(runtimeMarker(), Json(marker).dump());
}

std::map<std::string, std::string> SetupInstaller::installedVersions(std::stop_token stop) const {
  const std::string output = run(python(), {"-I", "-c", listingScript()}, {}, stop);
  // Standard error is mixed into the output, so warnings may come before the JSON; only the last
  // non-empty line is parsed. With no output at all, the default parses as an empty object.
  std::string last = "{}";
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (end > start) last = output.substr(start, end - start);
    start = end + 1;
  }
  try {
    const Json json = Json::parse(last);
    if (!json.is_object()) return {};
    std::map<std::string, std::string> versions;
    for (const auto& [name, version] : json.items()) {
      // One odd value discards the whole listing. An empty result makes installRuntime treat each
      // wheel as not installed, which costs time but does not skip a package.
      if (!version.is_string()) return {};
      versions[name] = version.get<std::string>();
    }
    return versions;
  } catch (const std::exception&) {
    return {};
  }
}

void SetupInstaller::checkRuntime(const SetupManifest::RuntimeSet& set,
                                  std::stop_token stop) const {
  // The output is not needed: a failed check arrives as the exception that run throws.
  run(python(), {"-I", "-c", checkScript(set)}, {}, stop);
}

// Fetches or reuses the archive, unpacks it in staging, swaps it into place, tries it and only
// then writes the marker. A failure before the marker leaves the new version unrecorded, and the
// verified archive stays for the next attempt.
void SetupInstaller::installPython(bool allowDownload, std::stop_token stop) {
  const auto& spec = manifest().python;
  const fs::path staging = runtimeRoot() / ".partial";
  std::string name = "python.tar.gz";
  if (const auto address = WebAddress::parse(spec.url)) {
    const std::string last = address->lastPathComponent();
    // The component is percent-decoded, so "a%2Fb" arrives as "a/b". Refusing slashes and dot
    // names keeps the archive directly inside the staging directory; the default name is used
    // instead.
    if (!last.empty() && last != "." && last != ".." && last != "/" &&
        last.find('/') == std::string::npos) {
      name = last;
    }
  }
  const fs::path archive = staging / name;

  if (!matches(archive, spec.bytes, spec.sha256)) {
    if (!allowDownload) throw NotDownloading{};
    ensureSpace(5 * spec.bytes, runtimeRoot());
    // A file that failed the match but already has the full size cannot be completed by more
    // bytes, so it goes. A shorter one stays for the download to continue.
    if (ResumableDownload::fileSize(archive).value_or(0) >= spec.bytes) removeQuietly(archive);
    fetch(
        spec.url, archive, std::nullopt,
        [&](std::int64_t n) { report(spec.id, State::downloading(n, spec.bytes)); }, stop);
    report(spec.id, State::of(State::Kind::verifying));
    verifyFetched(archive, spec.bytes, spec.sha256, "Python");
  }

  report(spec.id, State::of(State::Kind::installing));
  const fs::path extract = staging / "extract";
  std::error_code ignored;
  // Leftovers of an interrupted run would otherwise mix with the newly unpacked files.
  fs::remove_all(extract, ignored);
  fs::create_directories(extract);
  run("/usr/bin/tar", {"-xzf", archive.string(), "-C", extract.string()}, {}, stop);
  const fs::path unpacked = extract / "python";
  // Checked before the old interpreter is removed, so an archive with another layout leaves the
  // existing one in place.
  if (!isExecutableFile(unpacked / "bin" / "python3")) {
    throw SetupError::failed("The Python archive did not contain python/bin/python3");
  }
  // symlink_status does not follow links, so even a dangling link is noticed; remove_all then
  // deletes the link and not its target. The place must be clear because a directory cannot be
  // renamed onto a non-empty one.
  if (fs::exists(fs::symlink_status(pythonHome()))) fs::remove_all(pythonHome());
  fs::rename(unpacked, pythonHome());
  fs::remove_all(extract, ignored);
  // Proves that the interpreter starts at its final place and has pip, which installRuntime
  // depends on.
  run(python(), {"-I", "-m", "pip", "--version"}, {}, stop);
  {
    std::lock_guard guard(lock_);
    // The list of sets starts empty because the interpreter directory has been replaced, so
    // earlier package installs can no longer be taken as present.
    writeRuntimeMarker(RuntimeMarker{spec.version, {}});
  }
  removeQuietly(archive);
}

// Installs what the listing shows as missing or at another version, using wheels already staged
// where they match. The final check and the marker come even when nothing had to be installed, so
// a set whose packages are all present is still proven and recorded.
void SetupInstaller::installRuntime(const SetupManifest::RuntimeSet& set, bool allowDownload,
                                    std::stop_token stop) {
  if (!pythonInstalled()) throw SetupError::failed("Python is not installed yet");
  // Refuses a set with unsafe names before anything is fetched or installed.
  const std::string script = checkScript(set);
  const fs::path wheels = runtimeRoot() / ".partial" / "wheels";
  const std::int64_t total = set.bytes();
  report(set.id, State::of(State::Kind::verifying));

  std::map<std::string, std::string> have;
  try {
    have = installedVersions(stop);
  } catch (const CancellationError&) {
    // A stop must end the installation here and not pass for a failed listing.
    throw;
  } catch (const std::exception&) {
    // Without a listing every wheel is simply installed again.
  }
  std::vector<const SetupManifest::Wheel*> toInstall;
  for (const auto& wheel : set.wheels) {
    const auto found = have.find(normalisedName(wheel.name));
    if (found == have.end() || found->second != wheel.version) toInstall.push_back(&wheel);
  }
  // Progress covers the whole set, counting installed and staged wheels as done. With wheels of
  // 10, 20 and 30 bytes, the first installed and the second staged, done starts at 60 - 50 = 10,
  // rises to 30, and the last download reports 30 + n up to 60.
  std::int64_t done = total;
  for (const auto* wheel : toInstall) done -= wheel->bytes;

  std::vector<const SetupManifest::Wheel*> toFetch;
  std::vector<std::string> paths;
  for (const auto* wheel : toInstall) {
    const fs::path file = wheels / wheel->file;
    if (matches(file, wheel->bytes, wheel->sha256)) {
      done += wheel->bytes;
    } else {
      if (ResumableDownload::fileSize(file).value_or(0) >= wheel->bytes) removeQuietly(file);
      toFetch.push_back(wheel);
    }
    // Staged and still missing wheels both go on the list, since pip gets them all in one call
    // after the downloads.
    paths.push_back(file.string());
  }

  if (!toFetch.empty()) {
    if (!allowDownload) throw NotDownloading{};
    ensureSpace(5 * total, runtimeRoot());
    for (const auto* wheel : toFetch) {
      const fs::path file = wheels / wheel->file;
      // A copy, so that each report adds n to the sum before this wheel; done itself moves on only
      // after the file is verified.
      const std::int64_t before = done;
      fetch(
          wheel->url, file, std::nullopt,
          [&](std::int64_t n) { report(set.id, State::downloading(before + n, total)); }, stop);
      verifyFetched(file, wheel->bytes, wheel->sha256, wheel->file);
      done += wheel->bytes;
    }
  }

  report(set.id, State::of(State::Kind::installing));
  if (!paths.empty()) {
    // pip gets exact local files and nothing else: no index, no dependencies of its own choosing
    // and no source packages, which would have to be built. What ends up installed therefore
    // follows from the manifest's wheels.
    std::vector<std::string> arguments = {"-I",
                                          "-m",
                                          "pip",
                                          "install",
                                          "--no-index",
                                          "--no-deps",
                                          "--no-cache-dir",
                                          "--disable-pip-version-check",
                                          "--no-warn-script-location",
                                          "--only-binary=:all:"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    // Python's -I does not cover pip's own settings; naming the null device as its configuration
    // file stops pip from loading the user's or the system's.
    run(python(), arguments, {{"PIP_CONFIG_FILE", "/dev/null"}}, stop);
  }
  run(python(), {"-I", "-c", script}, {}, stop);
  {
    std::lock_guard guard(lock_);
    // Read again under the lock, so that entries written for other sets in the meantime are kept.
    RuntimeMarker marker = readRuntimeMarker();
    marker.sets[set.id] = fingerprint(set);
    writeRuntimeMarker(marker);
  }
  // Left until the set is checked and recorded, so a failed install can be retried without
  // downloading again.
  for (const auto& path : paths) removeQuietly(path);
}

}  // namespace nelva
