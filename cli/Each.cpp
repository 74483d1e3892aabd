#include "cli/Cli.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>
#include <iostream>

#include "cli/CliSupport.h"
#include "core/DataFiles.h"
#include "core/FailureLog.h"
#include "esc/Identity.h"
#include "esc/SettingsFile.h"
#include "esc/SettingsModel.h"
#include "firmware/UpgradePolicy.h"
#include "stack/LogindSleepGuard.h"

namespace vestrel::cli {

int Cli::Each() {
  Result usage;
  const std::string command = options_.args.empty() ? std::string() : options_.args.front();
  const std::vector<std::string> args(options_.args.begin() + (options_.args.empty() ? 0 : 1),
                                      options_.args.end());
  std::string problem = command.empty() || command == "each" || command == "list"
                            ? T("cli_each_command", "each needs a command to run on every ESC.")
                            : CheckArguments(command, args);
  if (!problem.empty()) {
    Fail(usage, kUsage, problem);
    Print("each", usage);
    return kUsage;
  }
  int runs = 0;
  int failed = 0;
  int status = kDone;
  const uint32_t waitMs = options_.waitGiven ? options_.waitMs : UINT32_MAX;
  while (!interrupted_) {
    // Standard error, so that the results alone stay on standard output.
    std::cerr << T("cli_each_waiting", "Waiting for an ESC (Ctrl-C ends)...") << std::endl;
    Result result;
    const int ready = WaitForEsc(waitMs, result);
    if (interrupted_) break;
    if (ready == kNoEsc) {
      // --wait ran out before the next ESC came; with none at all, that is the result.
      if (runs == 0) status = kNoEsc;
      break;
    }
    if (ready == kRefused) {
      Print(command, result);
      status = kRefused;
      break;
    }
    if (ready == kNotListed) {
      Identity(result, false);
      Fail(result, kNotListed, T("cli_not_listed", "The catalogue does not list this ESC."));
    } else {
      screen_.TakeMessages();
      result = RunOnEsc(command, args);
    }
    ++runs;
    if (result.status != kDone) {
      ++failed;
      if (status == kDone) status = result.status;
    }
    Print(command, result);
    if (!options_.json)
      std::cerr << T("cli_each_next", "Unplug this ESC and plug in the next.") << std::endl;
    WaitForEscToGo();
  }
  Result summary;
  summary.status = status;
  summary.json["runs"] = runs;
  summary.json["failed"] = failed;
  summary.lines.push_back(Arg(T("cli_each_summary", "%1 ESCs, %2 failed."), std::to_string(runs)));
  std::string& line = summary.lines.back();
  if (const size_t at = line.find("%2"); at != std::string::npos)
    line.replace(at, 2, std::to_string(failed));
  Print("each", summary);
  return status;
}

}  // namespace vestrel::cli
