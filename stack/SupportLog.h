// What makes a diagnostic log useful in a bug report: a header naming the tool, the system, the
// catalogue, the adaptor and the ESC, and the log kept by itself when a command fails.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/DiagnosticLog.h"
#include "stack/Stack.h"

namespace vestrel {

// The versions a front end knows (the tool's own, the Qt and hidapi it runs with).
struct ToolVersions {
  std::string tool;
  std::string qt;
  std::string hidapi;
};

// Header lines for the log of `stack` as things stand now.
std::vector<std::pair<std::string, std::string>> DiagnosticHeader(const Stack& stack,
                                                                  const ToolVersions& versions);

// $XDG_STATE_HOME/vestrel/logs/ (an absolute XDG_STATE_HOME only), else
// ~/.local/state/vestrel/logs/; empty when neither can be told.
std::string FailureLogFolder();

// How many saved failure logs are kept; the oldest go first.
inline constexpr size_t kFailureLogsKept = 10;

// Saves `log` as <folder>vestrel-<UTC time>-<what>.log and removes all but the newest
// kFailureLogsKept logs there. The path of the file, or "" when it could not be written.
std::string SaveFailureLog(const DiagnosticLog& log, const std::string& what,
                           const std::string& folder = FailureLogFolder());

}  // namespace vestrel
