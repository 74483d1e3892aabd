// vestrel-cli's firmware and upgrade commands: they render and act on the decision of
// upgrade/FirmwareList.h, as the window's list and Upgrade button do, and make none of their own.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>
#include <algorithm>
#include <functional>

#include "cli/Cli.h"
#include "cli/CliSupport.h"
#include "core/DataFiles.h"
#include "core/Text.h"
#include "firmware/UpgradePolicy.h"
#include "upgrade/FirmwareList.h"

namespace vestrel::cli {
// The catalogue path is always reported. When the rules file is absent, JSON "rules" is null, but
// the text line still names the path that was looked for.
void Cli::DataFilesInto(Result& result) {
  const std::string catalogue = stack_->CataloguePath();
  const std::string rules = stack_->RulesPath();
  const bool rulesThere = stack_->RulesPresent();
  result.json["catalogue"] = QString::fromLocal8Bit(catalogue.c_str());
  result.json["rules"] =
      rulesThere ? QJsonValue(QString::fromLocal8Bit(rules.c_str())) : QJsonValue();
  result.lines.push_back(T("cli_catalogue_file", "Catalogue") + ": " + catalogue);
  result.lines.push_back(
      T("cli_rules_file", "Upgrade rules") + ": " +
      (rulesThere ? rules : Arg(T("cli_rules_none", "none (%1 is not there)"), rules)));
}

// Lists the unfinished upgrade records kept by the upgrade layer, taking the first of them as the
// newest.
void Cli::UnfinishedInto(Result& result) {
  const std::string& section = texts_.LangSection;
  const std::vector<StoredUpgradeRecord> unfinished = stack_->Upgrade().UnfinishedUpgrades();
  QJsonArray records;
  for (const StoredUpgradeRecord& stored : unfinished) {
    const UpgradeRecord& record = stored.record;
    records.append(QJsonObject{
        {"label", Utf8(record.label, section)},
        {"target", Utf8(record.target.empty() ? record.label : record.target, section)},
        {"version_before", Utf8(record.versionBefore, section)},
        {"phase", UpgradePhaseName(record.phase)},
        {"started", QDateTime::fromSecsSinceEpoch(record.startedAt, Qt::UTC).toString(Qt::ISODate)},
        {"record", QString::fromStdString(stored.name)}});
  }
  // The newest as it always was, and all of them.
  result.json["unfinished_upgrade"] = records.isEmpty() ? QJsonValue() : records.first();
  result.json["unfinished_upgrades"] = records;
  // Only the newest entry gains "text", replacing the copy set just above. Only one text line is
  // printed, however many records there are.
  if (!unfinished.empty()) {
    QJsonObject newest = records.first().toObject();
    newest["text"] = Utf8(stack_->Upgrade().UnfinishedUpgradeText(), section);
    result.json["unfinished_upgrade"] = newest;
    result.lines.push_back(
        T("cli_unfinished", "Unfinished upgrade") + ": " +
        screen_.Shown(stack_->Upgrade().UnfinishedUpgradeText()) + " " +
        T("cli_unfinished_how", "Finish it with: vestrel-cli upgrade --recover"));
  }
}

// Turns the choices into one JSON object and one text line per entry, in the given order and
// without filtering; hidden entries still appear, with "listed" false. Every text passes through
// `shown`, which the caller supplies.
FirmwareListing RenderFirmwareList(const FirmwareChoices& choices, const LanguageTexts& texts,
                                   const std::function<std::string(const std::string&)>& shown) {
  const auto t = [&](const char* key, const char* english) {
    return shown(texts.Lookup(key, english));
  };
  FirmwareListing listing;
  for (size_t i = 0; i < choices.entries.size(); ++i) {
    const ReleaseChoice& entry = choices.entries[i];
    QJsonObject json{{"label", Utf8(entry.label, texts.LangSection)},
                     {"rule", ReleaseVerdictName(entry.verdict)},
                     {"older", entry.older},
                     {"confirmable", !entry.unconfirmable},
                     {"listed", !entry.hidden},
                     {"preselected", static_cast<int>(i) == choices.preselected}};
    std::string verdict;
    switch (entry.verdict) {
      case ReleaseVerdict::Installed:
        verdict = t("cli_installed", "installed");
        break;
      case ReleaseVerdict::Direct:
        verdict = t("cli_direct", "direct");
        break;
      case ReleaseVerdict::ViaInterim:
        json["via"] = Utf8(entry.interim, texts.LangSection);
        verdict = FillIn(t("cli_via", "via %1"), {shown(VersionShown(entry.interim))});
        break;
      case ReleaseVerdict::Refused:
        json["reason"] = Utf8(entry.reason, texts.LangSection);
        verdict = t("cli_refused", "refused");
        break;
      case ReleaseVerdict::Finishes:
        // Names the first stored record that this entry would complete.
        json["record"] = QString::fromStdString(entry.records.front().name);
        verdict = t("cli_finishes", "finishes the upgrade cut short (upgrade --recover)");
        break;
    }
    // The "older" note is left off refused and finishing entries, and the "cannot be confirmed"
    // note off refused ones. Example: an older Direct entry that cannot be confirmed reads
    // "direct, older (--allow-older), cannot be confirmed".
    if (entry.older && entry.verdict != ReleaseVerdict::Refused &&
        entry.verdict != ReleaseVerdict::Finishes)
      verdict += ", " + t("cli_older", "older (--allow-older)");
    if (entry.unconfirmable && entry.verdict != ReleaseVerdict::Refused)
      verdict += ", " + t("cli_unconfirmable", "cannot be confirmed");
    listing.json.append(json);
    std::string line =
        "  " + shown(entry.hidden ? VersionShown(entry.label) : Unambiguous(entry.label));
    // Pads the label column to at least 18 characters and always leaves two spaces after the
    // label. A 10-character start becomes 18, a 20-character one 22.
    line.resize(std::max<size_t>(line.size() + 2, 18), ' ');
    listing.lines.push_back(line + verdict);
  }
  return listing;
}

// Only reads the upgrade layer's choices; nothing is sent to the ESC.
Cli::Result Cli::Firmware() {
  Result result;
  const SessionState& state = stack_->State();
  result.json["driver_version"] = Utf8(state.DriverVersion, texts_.LangSection);
  result.lines.push_back(T("cli_driver_version", "Driver version") + ": " +
                         Name(state.DriverVersion));
  const FirmwareListing listing =
      RenderFirmwareList(stack_->Upgrade().Choices(), texts_,
                         [this](const std::string& bytes) { return screen_.Shown(bytes); });
  result.lines.insert(result.lines.end(), listing.lines.begin(), listing.lines.end());
  result.json["releases"] = listing.json;
  return result;
}

// Builds the request from the options and refuses an unknown label unless recovering. It runs the
// upgrade with narration on and upgrading_ set only for the call, then lets FinishUpgrade turn the
// outcome into status, lines and JSON.
Cli::Result Cli::Upgrade(const std::string& label) {
  Result result;
  const SessionState& state = stack_->State();
  const FirmwareChoices& choices = stack_->Upgrade().Choices();
  result.json["label"] = Utf8(label, texts_.LangSection);
  QJsonArray steps;
  // Cleared first so that the Declined case counts only questions left unanswered in this run.
  screen_.ClearUnanswered();
  UpgradeRequest request;
  request.label = label;
  request.recover = options_.recover;
  request.again = options_.force;
  request.older = options_.allowOlder ? OlderRelease::Allow : OlderRelease::Refuse;
  request.restore = options_.noRestore ? RestoreSettings::Never : RestoreSettings::Always;
  const ReleaseChoice* entry = choices.Find(label);
  // Kept for FinishUpgrade, which adds the --allow-older hint to a refusal only when a named older
  // release was asked for without --allow-older, outside recovery.
  olderRefused_ = !options_.recover && entry && entry->older && !options_.allowOlder;
  // With --recover, a label the catalogue lacks is passed on to the upgrade layer instead of being
  // refused here.
  if (!options_.recover && !entry) {
    Fail(result, kUsage,
         Arg(T("cli_no_release", "The catalogue has no release %1 for this ESC."), Name(label)));
    return result;
  }
  screen_.SetNarrating(true);
  upgrading_ = true;
  stopWarned_ = false;
  upgradeStopped_ = false;
  const UpgradeOutcome outcome = stack_->Upgrade().Upgrade(request);
  upgrading_ = false;
  screen_.SetNarrating(false);
  // Must follow the olderRefused_ assignment and come before the recovery label replaces JSON
  // "label". FinishUpgrade's Current case falls back to the requested label kept there.
  FinishUpgrade(outcome, result, steps);
  // A recovery names the release it finished (its first step).
  if (options_.recover && !outcome.steps.empty())
    result.json["label"] = Utf8(outcome.steps.front().label, texts_.LangSection);
  result.json["steps"] = steps;
  // state is a reference, so this reads the driver version as it stands after the upgrade and any
  // re-identification.
  result.json["driver_version"] = Utf8(state.DriverVersion, texts_.LangSection);
  // An empty name from SettingsKeptName gives JSON null.
  if (const char* kept = SettingsKeptName(outcome.settings); *kept != '\0')
    result.json["settings"] = kept;
  else
    result.json["settings"] = QJsonValue();
  return result;
}

// Maps the outcome kind to a status and text. Programmed leaves result.status as it came, and the
// settings check at the end may still downgrade a success.
void Cli::FinishUpgrade(const UpgradeOutcome& outcome, Result& result, QJsonArray& steps) {
  AddMessages(result);
  // A failure or refusal already shown among the messages is not printed a second time.
  const auto fail = [&](int status, const std::string& message, const std::string& text = {}) {
    Fail(result, status, message, text);
    // The match is on the whole message, so a refusal with appended hints or candidates never
    // matches a line and is always printed.
    if (std::find(result.lines.begin(), result.lines.end(), message) != result.lines.end())
      result.error.clear();
  };
  for (const UpgradeOutcome::Step& step : outcome.steps)
    steps.append(QJsonObject{{"label", Utf8(step.label, texts_.LangSection)},
                             {"result", Utf8(step.result, texts_.LangSection)}});
  if (!outcome.versionNow.empty())
    result.json["version_now"] = Utf8(outcome.versionNow, texts_.LangSection);
  switch (outcome.kind) {
    case UpgradeOutcome::Kind::Programmed: {
      // The upgrade was confirmed on the ESC; it is identified afresh, as the window's next
      // poll does, so that what follows (each) sees the ESC still present.
      Result again;
      // Identification writes into a throwaway Result, and the messages it raised are taken and
      // dropped, so the output shows only the upgrade's.
      WaitForEsc(options_.waitMs, again);
      screen_.TakeMessages();
      break;
    }
    case UpgradeOutcome::Kind::Current:
      result.status = kNothingToDo;
      result.lines.push_back(
          Arg(T("cli_already_current",
                "The ESC already runs %1: nothing to do (--force programs it "
                "again)."),
              screen_.Shown(VersionShown(outcome.label.empty()
                                             ? result.json["label"].toString().toStdString()
                                             : outcome.label))));
      break;
    case UpgradeOutcome::Kind::Refused: {
      // Without a result text of its own, the refusal reuses the last line already added; with no
      // lines at all it starts empty.
      std::string message = outcome.result.empty()
                                ? (result.lines.empty() ? std::string() : result.lines.back())
                                : screen_.Shown(outcome.result);
      if (!outcome.candidates.empty()) {
        // Each stored candidate goes on its own indented line, as its label followed by the record
        // name in parentheses.
        for (const StoredUpgradeRecord& stored : outcome.candidates)
          message +=
              "\n  " + screen_.Shown(VersionShown(stored.record.label)) + "  (" + stored.name + ")";
        message += "\n" + T("cli_recover_choose", "Name one: vestrel-cli upgrade --recover LABEL");
      } else if (olderRefused_) {
        message += " " + T("cli_allow_older", "Give --allow-older to program it.");
      }
      fail(kRefused, message);
      break;
    }
    case UpgradeOutcome::Kind::Declined:
      fail(kRefused,
           screen_.Unanswered() > 0
               ? T("cli_question_unanswered",
                   "The upgrade asks a question: answer it on a terminal, or give --yes.")
               : T("cli_question_declined", "The question was answered No; nothing was changed."));
      break;
    case UpgradeOutcome::Kind::PartWay:
      result.status = kStoppedPartWay;
      result.lines.push_back(
          Arg(T("cli_stopped_part_way", "Stopped part-way: the ESC runs version %1 (confirmed)."),
              screen_.Shown(VersionShown(outcome.versionNow))));
      break;
    case UpgradeOutcome::Kind::NotRun:
      // Under --recover, nothing to run is a refusal; otherwise it is a failure.
      fail(options_.recover ? kRefused : kFailed, outcome.result.empty()
                                                      ? T("cli_no_esc", "No ESC answered.")
                                                      : screen_.Shown(outcome.result));
      break;
    case UpgradeOutcome::Kind::Failed:
      fail(kFailed, screen_.Shown(screen_.StatusText()), outcome.result);
      break;
    case UpgradeOutcome::Kind::Stopped:
      // Not a failure of the link: the stop's own text, and how to finish what was left.
      fail(kInterrupted,
           screen_.Shown(screen_.StatusText()) + " " +
               T("cli_unfinished_how", "Finish it with: vestrel-cli upgrade --recover"),
           outcome.result);
      break;
  }
  // Settings the upgrade changed and could not put back, or could not read: not a success.
  if ((outcome.settings == SettingsKept::NotRestored ||
       outcome.settings == SettingsKept::Unknown) &&
      (result.status == kDone || result.status == kStoppedPartWay))
    result.status = kFailed;
  if (result.status == kDone)
    result.lines.push_back(T("cli_driver_version", "Driver version") + ": " +
                           Name(stack_->State().DriverVersion));
}

}  // namespace vestrel::cli
