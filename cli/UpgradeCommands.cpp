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

Cli::Result Cli::Firmware() {
  Result result;
  const SessionState& state = stack_->State();
  const IniFile rules = IniFile::Load(
      DataFileFolder(stack_->DataFolders(), kVersionControlFileName) + kVersionControlFileName);
  result.json["driver_version"] = Utf8(state.DriverVersion, texts_.LangSection);
  result.lines.push_back(T("cli_driver_version", "Driver version") + ": " +
                         screen_.Shown(state.DriverVersion));
  QJsonArray releases;
  for (const std::string& label : screen_.Software()) {
    QJsonObject entry{{"label", Utf8(label, texts_.LangSection)}};
    std::string verdict;
    if (ProgrammedVersionReported(label, state.DriverVersion)) {
      entry["rule"] = "installed";
      verdict = T("cli_installed", "installed");
    } else {
      const UpgradeDecision decision =
          DecideUpgrade(rules, state.FamilyTitle, state.ControllerName, state.DriverVersion, label);
      switch (decision.action) {
        case UpgradeAction::ProgramDirectly:
          entry["rule"] = "direct";
          verdict = T("cli_direct", "direct");
          break;
        case UpgradeAction::AskInterim:
          entry["rule"] = "via";
          entry["via"] = Utf8(decision.label, texts_.LangSection);
          verdict = Arg(T("cli_via", "via %1"), screen_.Shown(VersionShown(decision.label)));
          break;
        case UpgradeAction::Refuse:
          entry["rule"] = "refused";
          verdict = T("cli_refused", "refused");
          break;
      }
    }
    releases.append(entry);
    std::string line = "  " + screen_.Shown(label);
    line.resize(std::max<size_t>(line.size() + 2, 18), ' ');
    result.lines.push_back(line + verdict);
  }
  result.json["releases"] = releases;
  return result;
}

Cli::Result Cli::Upgrade(const std::string& label) {
  Result result;
  const SessionState& state = stack_->State();
  result.json["label"] = Utf8(label, texts_.LangSection);
  QJsonArray steps;
  screen_.ClearUnanswered();
  screen_.SetNarrating(true);
  const std::vector<std::string>& software = screen_.Software();
  const std::optional<UpgradeRecord> unfinished = stack_->Upgrade().UnfinishedUpgrade();
  const auto found = std::find(software.begin(), software.end(), label);
  if (options_.recover) {
    result.json["label"] = unfinished ? Utf8(unfinished->label, texts_.LangSection) : QJsonValue();
    if (!unfinished) {
      Fail(result, kRefused,
           T("cli_nothing_to_recover", "No unfinished upgrade is recorded for this ESC."));
    } else {
      upgrading_ = true;
      stopWarned_ = false;
      upgradeStopped_ = false;
      const UpgradeOutcome outcome = stack_->Upgrade().RecoverUpgrade();
      upgrading_ = false;
      FinishUpgrade(outcome, result, steps);
      if (outcome.kind == UpgradeOutcome::Kind::NotRun)
        Fail(result, kFailed,
             Arg(T("cli_no_release", "The catalogue has no release %1 for this ESC."),
                 screen_.Shown(unfinished->label)));
    }
  } else if (found == software.end()) {
    Fail(result, kUsage,
         Arg(T("cli_no_release", "The catalogue has no release %1 for this ESC."),
             screen_.Shown(label)));
  } else {
    // The whole path, interim versions and their questions included, is the window's command;
    // each step is confirmed on the ESC before the next.
    screen_.SetSoftwareIndex(static_cast<int>(found - software.begin()));
    upgrading_ = true;
    stopWarned_ = false;
    upgradeStopped_ = false;
    const UpgradeOutcome outcome = stack_->Upgrade().btnUpdateFirmwareClick();
    upgrading_ = false;
    FinishUpgrade(outcome, result, steps);
  }
  screen_.SetNarrating(false);
  result.json["steps"] = steps;
  result.json["driver_version"] = Utf8(state.DriverVersion, texts_.LangSection);
  if (result.status == kDone)
    result.lines.push_back(T("cli_driver_version", "Driver version") + ": " +
                           screen_.Shown(state.DriverVersion));
  return result;
}

void Cli::FinishUpgrade(const UpgradeOutcome& outcome, Result& result, QJsonArray& steps) {
  AddMessages(result);
  for (const UpgradeOutcome::Step& step : outcome.steps)
    steps.append(QJsonObject{{"label", Utf8(step.label, texts_.LangSection)},
                             {"result", Utf8(step.result, texts_.LangSection)}});
  switch (outcome.kind) {
    case UpgradeOutcome::Kind::Programmed: {
      // The upgrade was confirmed on the ESC; it is identified afresh, as the window's next
      // poll does, so that what follows (each) sees the ESC still present.
      Result again;
      WaitForEsc(options_.waitMs, again);
      screen_.TakeMessages();
      break;
    }
    case UpgradeOutcome::Kind::Refused:
      Fail(result, kRefused, result.lines.empty() ? std::string() : result.lines.back());
      break;
    case UpgradeOutcome::Kind::Declined:
      Fail(result, kRefused,
           screen_.Unanswered() > 0
               ? T("cli_question_unanswered",
                   "The upgrade asks a question: answer it on a terminal, or give --yes.")
           : outcome.steps.empty()
               ? T("cli_question_declined", "The question was answered No; nothing was changed.")
               : screen_.Shown(screen_.StatusText()));
      break;
    case UpgradeOutcome::Kind::NotRun:
      Fail(result, kFailed, T("cli_no_esc", "No ESC answered."));
      break;
    case UpgradeOutcome::Kind::Stopped:
      // Not a failure of the link: the stop's own text, and how to finish what was left.
      Fail(result, kInterrupted,
           screen_.Shown(screen_.StatusText()) + " " +
               T("cli_unfinished_how", "Finish it with: vestrel-cli upgrade --recover"),
           outcome.result);
      break;
    case UpgradeOutcome::Kind::Failed:
      Fail(result, kFailed, screen_.Shown(screen_.StatusText()), outcome.result);
      break;
  }
}

}  // namespace vestrel::cli
