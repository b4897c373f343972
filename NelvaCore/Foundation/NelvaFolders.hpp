#pragma once

// Where the user's data lives. Pure path arithmetic over the environment: nothing is cached,
// created or checked, so a changed environment takes effect at the next call. Safe to call from
// any thread (it only reads the environment).
//
//   auto inbox = NelvaFolders::root() / "CallBridge";
//   auto models = NelvaFolders::modelsPath(processEnvironment());

#include <filesystem>
#include <string>

#include "NelvaCore/Foundation/Environment.hpp"

namespace nelva::NelvaFolders {

// HOME when it is set and not empty (blanks count as set); else the account's home folder.
std::filesystem::path home();
std::filesystem::path applicationSupport();  // home/Library/Application Support
std::filesystem::path root();                // applicationSupport/Nelva
std::filesystem::path models();              // root/Models
std::filesystem::path runtime();             // root/Runtime
std::filesystem::path pythonHome();          // runtime/python
std::filesystem::path python();              // pythonHome/bin/python3

// NELVA_MODELS_DIR, else NELVA_MODELS, else models(); override values are taken as they are.
std::string modelsPath(const Environment& environment);
// NELVA_PYTHON as it is, else python().
std::string pythonPath(const Environment& environment);

}  // namespace nelva::NelvaFolders
