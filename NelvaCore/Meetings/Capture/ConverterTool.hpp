#pragma once

// Runs a command-line converter to its end, collecting what it writes to standard error while it
// runs (a tool that fills the pipe must never stall waiting for a reader), and ends it when it is
// still running at a deadline.
//
//   auto run = runConverterTool("/usr/bin/ffmpeg", arguments, deadlineAfter(600));
//   if (run.timedOut) ...; else if (!run.exit.clean()) report(run.errorOutput);
//
// Blocks its caller until the tool has ended: at most until the deadline plus the moment a
// killed child takes to go. Uses one helper thread per call, joined before it returns.

#include <filesystem>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Platform/ChildProcess.hpp"

namespace nelva {

struct ConverterRun {
  ChildExit exit;
  // The last 64 KiB of its standard error at most, starting on a character boundary.
  std::string errorOutput;
  // Still running at the deadline, and killed.
  bool timedOut = false;
};

// Throws std::system_error when the tool is not an executable file or cannot be started.
ConverterRun runConverterTool(const std::filesystem::path& executable,
                              const std::vector<std::string>& arguments, Deadline deadline);

}  // namespace nelva
