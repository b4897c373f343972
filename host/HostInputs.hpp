#pragma once

// The pairing link the user hands the host, read from where the command line says (the
// argument, standard input, a file or a variable) and checked where it enters. Sound files are
// checked and chosen for by the import (NelvaCore/Meetings/Capture/ImportFiles.hpp).
//
//   std::string link = readPairingLink(request.link);   // std::runtime_error: the user's line
//
// Blocking: readPairingLink reads standard input to its first line or its end.

#include <string>

#include "CommandLine.hpp"

namespace nelva::host {

// The link, with the white space around it removed. Throws std::runtime_error naming the
// source when it is empty, missing or too long to be a link.
std::string readPairingLink(const LinkSource& source);

}  // namespace nelva::host
