/*
 * Runs the each command. Every step's command and arguments are checked before any ESC is touched,
 * and the production record is opened if one was asked for. The loop then waits for an ESC, runs
 * the steps on it through EachEsc, and waits for it to be unplugged, until a stop, a refusal or
 * the wait running out. EachEsc tallies each ESC's verdict into EachCounts, prints its line and
 * step results, and appends one JSON line through WriteRecordLine. A failed record write sets
 * interrupted_, which ends the loop.
 */
#include "cli/Cli.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/CliSupport.h"
#include "core/DataFiles.h"
#include "core/FailureLog.h"
#include "core/Text.h"
#include "core/platform/Files.h"
#include "esc/Identity.h"
#include "esc/SettingsFile.h"
#include "esc/SettingsModel.h"
#include "firmware/UpgradePolicy.h"

namespace vestrel::cli {

namespace {

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words)
    text += (text.empty() ? "" : " ") + w;
  return text;
}

}  // namespace

int Cli::Each() {
  Result usage;
  const std::vector<std::vector<std::string>> steps = SplitSteps(options_.args);
  std::string problem;
  for (const std::vector<std::string>& step : steps) {
    // Checking stops at the first problem; SplitSteps always yields at least one step, so an empty
    // argument list reaches the empty-command case.
    if (!problem.empty()) break;
    const std::string command = step.empty() ? std::string() : step.front();
    const std::vector<std::string> args(step.begin() + (step.empty() ? 0 : 1), step.end());
    // An empty step (from a leading, doubled or trailing +), each, list and help are refused as
    // steps; any other command has its arguments checked.
    problem = command.empty() || command == "each" || command == "list" || command == "help"
                  ? T("cli_each_command",
                      "each needs commands to run on every ESC (separated by a lone +).")
                  : CheckArguments(command, args);
  }
  if (!problem.empty()) {
    Fail(usage, kUsage, problem);
    Print("each", usage);
    return kUsage;
  }
  if (!options_.record.empty()) {
    // Appended to, never replaced; never through a link, never a device or a pipe.
    recordFd_ = platform::OpenForAppending(options_.record);
    struct stat st {};
    // The error is chosen in order: the open's errno, then fstat's, then EINVAL for anything that
    // is not a regular file; ELOOP is reported as a symbolic link.
    const int error = recordFd_ < 0                  ? errno
                      : ::fstat(recordFd_, &st) != 0 ? errno
                      : !S_ISREG(st.st_mode)         ? EINVAL
                                                     : 0;
    if (error != 0) {
      Fail(usage, kFailed,
           Arg(T("cli_record_open", "The production record %1 cannot be written:"),
               options_.record) +
               " " +
               (error == ELOOP    ? T("cli_record_link", "it is a symbolic link.")
                : error == EINVAL ? T("cli_record_not_file", "it is not a regular file.")
                                  : std::string(std::strerror(error))));
      Print("each", usage);
      return kFailed;
    }
  }
  EachCounts counts;
  int status = kDone;
  // Without --wait, UINT32_MAX milliseconds is passed as each ESC's wait; --wait 0 is kept apart
  // from no --wait by waitGiven.
  const uint32_t waitMs = options_.waitGiven ? options_.waitMs : UINT32_MAX;
  while (!Stopping()) {
    // Standard error, so that the results alone stay on standard output.
    if (!options_.quiet)
      std::cerr << T("cli_each_waiting", "Waiting for an ESC (Ctrl-C ends)...") << std::endl;
    Result result;
    const int ready = WaitForEsc(waitMs, result);
    // A stop during the wait ends the loop without counting an ESC.
    if (interrupted_) break;
    if (ready == kNoEsc) {
      // --wait ran out before the next ESC came; with none at all, that is the result.
      if (counts.runs == 0) status = kNoEsc;
      break;
    }
    if (ready == kRefused) {
      Print("each", result);
      status = kRefused;
      break;
    }
    const int escStatus = EachEsc(steps, ready, result, counts);
    // Only the first failing ESC sets the status: ESC 1 refused (4) and ESC 2 failed (1) end with
    // 4, while nothing to do counts like done.
    if (escStatus != kDone && escStatus != kNothingToDo && status == kDone) status = escStatus;
    if (!options_.json && !options_.quiet && !interrupted_)
      std::cerr << T("cli_each_next", "Unplug this ESC and plug in the next.") << std::endl;
    WaitForEscToGo();
  }
  Result summary;
  summary.status = status;
  summary.json["runs"] = counts.runs;
  summary.json["ok"] = counts.ok;
  summary.json["failed"] = counts.failed;
  summary.json["skipped"] = counts.skipped;
  summary.lines.push_back(FillIn(T("cli_each_counts", "%1 ESCs: %2 OK, %3 failed, %4 skipped."),
                                 {std::to_string(counts.runs), std::to_string(counts.ok),
                                  std::to_string(counts.failed), std::to_string(counts.skipped)}));
  Print("each", summary);
  return status;
}

int Cli::EachEsc(const std::vector<std::vector<std::string>>& steps, int ready, Result& identified,
                 EachCounts& counts) {
  // state is a reference, so the identity is copied into locals before the steps; after them,
  // state shows the ESC as it is then, which gives the after version.
  const SessionState& state = stack_->State();
  const std::string section = texts_.LangSection;
  const std::string controller = state.ControllerName;
  const std::string family = state.FamilyTitle;
  const std::string before = state.DriverVersion;
  ++counts.runs;

  // Each command on this ESC in turn; the first that fails ends its turn, as does a stop.
  std::vector<std::pair<std::string, Result>> results;
  QJsonArray stepsJson;
  int escStatus = kDone;
  bool done = false;  // at least one command did something
  std::string log;
  // An ESC the catalogue does not list, or whose settings cannot be read, runs no steps: its
  // identity and the reason form the one result, filed under the first step's command name.
  if (ready == kNotListed || ready == kSettingsUnreadable) {
    Identity(identified, ready == kSettingsUnreadable);
    NotServed(identified);
    escStatus = identified.status;
    results.emplace_back(steps.front().front(), identified);
  } else {
    // Drops the messages shown before the first step.
    screen_.TakeMessages();
    for (size_t i = 0; i < steps.size(); ++i) {
      // A stop is checked only between steps, never before the first, so an identified ESC runs at
      // least one command.
      if (i > 0 && Stopping()) {
        escStatus = kInterrupted;
        break;
      }
      const std::string& command = steps[i].front();
      const std::vector<std::string> args(steps[i].begin() + 1, steps[i].end());
      Result result = RunOnEsc(command, args);
      stepsJson.append(QJsonObject{{"command", QString::fromLocal8Bit(Joined(steps[i]).c_str())},
                                   {"status", result.status}});
      // When several steps name a diagnostic log, the last one is kept for the record.
      if (result.json.contains("log")) log = result.json["log"].toString().toStdString();
      const int stepStatus = result.status;
      results.emplace_back(command, std::move(result));
      // A step with nothing to do neither ends the turn nor counts as doing something.
      if (stepStatus == kNothingToDo) continue;
      if (stepStatus != kDone) {
        escStatus = stepStatus;
        break;
      }
      done = true;
    }
  }
  // Steps that all report nothing to do leave done false, so the verdict is SKIPPED; one done step
  // gives OK, and any other status gives FAILED.
  if (escStatus == kDone && !done) escStatus = kNothingToDo;
  const char* verdict = escStatus == kDone          ? "OK"
                        : escStatus == kNothingToDo ? "SKIPPED"
                                                    : "FAILED";
  ++(escStatus == kDone ? counts.ok : escStatus == kNothingToDo ? counts.skipped : counts.failed);

  // What the ESC holds now, as far as it is still identified.
  const bool identifiedNow = state.Connected && ready == kDone;
  const std::string after = identifiedNow ? state.DriverVersion : std::string();
  QJsonValue settings = QJsonValue::Null;
  if (identifiedNow) {
    Result now;
    SettingsInto(now);
    QJsonObject positions;
    // Reduces the settings result to an object mapping each key to its position.
    for (const QJsonValue& entry : now.json["settings"].toArray())
      positions[entry["key"].toString()] = entry["position"];
    settings = positions;
  }

  // The ESC's line first, then what its commands said.
  if (!options_.json) {
    std::string line = "[" + std::to_string(counts.runs) + "] " + Name(controller) + " " +
                       Name(family) + " " + Name(before);
    // The arrow appears only when the driver version changed, e.g. after an upgrade.
    if (identifiedNow && after != before) line += " -> " + Name(after);
    std::cout << line << ": " << verdict << std::endl;
  }
  for (auto& [command, result] : results)
    Print(command, result);

  if (recordFd_ >= 0) {
    // Byte texts read from the ESC are decoded with the language section; the time is UTC with
    // milliseconds.
    QJsonObject record{
        {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {"esc", counts.runs},
        {"controller", Utf8(controller, section)},
        {"family", Utf8(family, section)},
        {"version_before", Utf8(before, section)},
        {"version_after", identifiedNow ? QJsonValue(Utf8(after, section)) : QJsonValue::Null},
        {"settings_after", settings},
        {"steps", stepsJson},
        {"result", QString::fromLatin1(verdict).toLower()},
        {"status", escStatus},
        {"log", log.empty() ? QJsonValue::Null : QJsonValue(QString::fromStdString(log))}};
    if (!WriteRecordLine(record)) return kFailed;  // and the run stops: the record is the point
  }
  return escStatus;
}

bool Cli::WriteRecordLine(const QJsonObject& line) {
  // Compact JSON plus a newline makes each record exactly one line.
  const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
  // One write per line on a file opened for appending: a reader never sees half a line from
  // this run, and lines of two runs never interleave. On the disk before the next ESC.
  ssize_t written = -1;
  // A write interrupted by a signal before writing anything is retried.
  do {
    written = ::write(recordFd_, bytes.constData(), static_cast<size_t>(bytes.size()));
  } while (written < 0 && errno == EINTR);
  const int error = written < 0 ? errno : 0;
  // Success needs the whole line from one call and a successful sync; with no errno from the write
  // (a short write or a failed sync), the text for ENOSPC is shown.
  if (written == bytes.size() && platform::SyncToDisk(recordFd_) == 0) return true;
  std::cerr << Arg(T("cli_record_failed",
                     "The production record %1 could not be written; each stops here:"),
                   options_.record)
            << " " << (error != 0 ? std::strerror(error) : std::strerror(ENOSPC)) << std::endl;
  // Keeps Each from asking for the next ESC and ends its loop at its next check of interrupted_.
  interrupted_ = true;
  return false;
}

}  // namespace vestrel::cli
