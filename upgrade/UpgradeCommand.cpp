#include "upgrade/Programmer.h"

#include <ctime>
#include <initializer_list>
#include <optional>
#include <utility>

#include "core/DiagnosticLog.h"
#include "core/FailureLog.h"
#include "core/Text.h"
#include "esc/CommandScope.h"
#include "esc/SettingsFile.h"
#include "firmware/Catalogue.h"
#include "firmware/Package.h"
#include "firmware/Release.h"
#include "firmware/UpgradePolicy.h"

namespace vestrel {

std::string FirmwareUpgrade::FailureAdvice(const std::string& result) const {
  const auto is = [&](std::initializer_list<const char*> texts) {
    for (const char* t : texts)
      if (result == t) return true;
    return false;
  };
  if (is({"Connect Error."}))
    return texts_.Lookup("advice_replug",
                         "Plug the adaptor back in, wait for the lamp, then upgrade again.");
  if (is({"Return Error."}))
    return texts_.Lookup("advice_power",
                         "Check the ESC's battery and lead, wait for the lamp, then upgrade "
                         "again.");
  if (is({"Communicate Error.", "Program Error."}))
    return texts_.Lookup("advice_again",
                         "Keep the ESC powered and connected and upgrade again at once; do not "
                         "fly with it until an upgrade has succeeded.");
  if (is({ProgramQueryResult::kOpenDatabaseFail, ProgramQueryResult::kSqlParseError,
          ProgramQueryResult::kProgramNotFound, ProgramQueryResult::kExecuteQueryFail,
          PackageResult::kFileError, PackageResult::kHash1Error, PackageResult::kHash2Error,
          PackageResult::kHtoDError}))
    return texts_.Lookup("advice_catalogue",
                         "Check the catalogue (settings.db3): replace it with a fresh copy, then "
                         "upgrade again. Nothing was sent to the ESC.");
  return texts_.Lookup("advice_reconnect", "Reconnect the ESC, wait for the lamp, then try again.");
}

std::string FirmwareUpgrade::DurationText(const std::vector<std::string>& labels) const {
  uint64_t ms = 0;
  for (const std::string& label : labels) {
    const ReleaseImages release =
        ReadReleaseImages(state_.DbPath, state_.ControllerName, state_.FamilyTitle, label, nullptr);
    if (!release.result.empty()) return {};
    ms += EstimateTransferMs(release.image1.size(), release.image2.size(), paceMsPerBlock_);
  }
  return AboutDurationText(ms, texts_);
}

std::string FirmwareUpgrade::PlanQuestion(const UpgradeDecision& decision,
                                          const std::string& chosen) const {
  std::string text = decision.message;
  text += "\n\n" + FillIn(texts_.Lookup("plan_now", "Now on the ESC: %1"),
                          {VersionShown(state_.DriverVersion)});
  // An interim version that is the chosen one is one step: the plan names each step once.
  const bool oneStep = SameVersion(decision.label, chosen);
  text += "\n" + FillIn(texts_.Lookup("plan_step1", "1. %1 (interim version)"),
                        {VersionShown(decision.label)});
  if (!oneStep)
    text += "\n" + FillIn(texts_.Lookup("plan_step2", "2. %1 (after a second question)"),
                          {VersionShown(chosen)});
  const std::string duration =
      oneStep ? DurationText({decision.label}) : DurationText({decision.label, chosen});
  if (!duration.empty())
    text +=
        "\n" + (oneStep ? FillIn(texts_.Lookup("plan_time_one", "It takes %1."), {duration})
                        : FillIn(texts_.Lookup("plan_time", "Both steps take %1."), {duration}));
  return text;
}

void FirmwareUpgrade::ShowFailure(const std::string& result) {
  state_.MessageKey = "upgrade_fail";
  const std::string message = texts_.Message(state_.MessageKey) + "(" + result + ")";
  screen_.SetStatusText(message);
  screen_.ShowInfoWindow(
      WithLogLine(message + "\n" + FailureAdvice(result), SaveLogAfterFailure("upgrade", texts_)));
}

const char* SettingsKeptName(SettingsKept kept) {
  switch (kept) {
    case SettingsKept::NotCompared:
      return "";
    case SettingsKept::Unchanged:
      return "unchanged";
    case SettingsKept::Restored:
      return "restored";
    case SettingsKept::NotRestored:
      return "not_restored";
    case SettingsKept::LeftChanged:
      return "left_changed";
    case SettingsKept::Unknown:
      return "unknown";
  }
  return "";
}

SettingsKept FirmwareUpgrade::KeepSettings(const std::optional<SettingValues>& before,
                                           RestoreSettings restore, bool readable) {
  const auto warn = [&](const char* key, const char* english) {
    const std::string text = texts_.Lookup(key, english);
    NoteEvent(text);
    screen_.ShowInfoWindow(text);
  };
  if (!before) return SettingsKept::NotCompared;
  const std::optional<SettingValues> after =
      readable && settings_.read ? settings_.read() : std::nullopt;
  if (!after) {
    warn("settings_unknown",
         "The ESC's settings could not be read after the upgrade: they may be the factory "
         "settings now. Check them before flying.");
    return SettingsKept::Unknown;
  }
  std::string differences;
  for (size_t i = 0; i < before->size(); ++i) {
    if ((*before)[i] == (*after)[i]) continue;
    const int setting = static_cast<int>(i);
    differences += "\n" + std::string(kSettingLabels[i]) + ": " +
                   settings_.optionText(setting, (*before)[i]) + " -> " +
                   settings_.optionText(setting, (*after)[i]);
  }
  if (differences.empty()) return SettingsKept::Unchanged;
  NoteEvent("settings changed by the upgrade:" + differences);
  if (restore == RestoreSettings::Never) return SettingsKept::LeftChanged;
  if (restore == RestoreSettings::Ask &&
      !screen_.AskYesNo(texts_.Lookup("settings_restore",
                                      "The upgrade changed these settings of the ESC. Restore "
                                      "the settings it had before?") +
                        "\n" + differences))
    return SettingsKept::NotRestored;
  const bool restored = settings_.apply && settings_.apply(*before);
  NoteEvent(std::string("settings restore: ") + (restored ? "success" : "failed"));
  if (!restored) {
    warn("settings_not_restored",
         "The settings the ESC had before the upgrade could not be written back. Check them "
         "before flying.");
    return SettingsKept::NotRestored;
  }
  ShowStatus(screen_, texts_.Message("setting_succ"), StatusMode::Window);
  return SettingsKept::Restored;
}

UpgradeOutcome FirmwareUpgrade::RunUpgradePath(const UpgradeRequest& request,
                                               const StoredUpgradeRecord* finishing) {
  // Each pass programs one step and confirms it on the ESC; a step through an interim version is
  // followed by a question whether to go on. The rules allow a path of a few steps at most.
  constexpr int kMostSteps = 4;
  UpgradeOutcome outcome;
  // Where the path ends: the chosen release, or for an upgrade cut short the one it was going to.
  const std::string chosen =
      finishing
          ? (finishing->record.target.empty() ? finishing->record.label : finishing->record.target)
          : request.label;
  std::optional<SettingValues> before;
  bool changed = false;  // a step sent blocks: the firmware, and so the settings, may differ
  int confirmed = 0;
  bool recordLossAccepted = false;
  // `sameEsc` false: another ESC answered, whose settings say nothing about this one's.
  const auto ended = [&](UpgradeOutcome::Kind kind, std::string result, bool sameEsc = true) {
    if (confirmed > 0 && sameEsc && kind != UpgradeOutcome::Kind::Failed &&
        kind != UpgradeOutcome::Kind::Programmed)
      kind = UpgradeOutcome::Kind::PartWay;
    // Wherever the path ends after the firmware changed, the settings are looked at: a path
    // stopped or failed half-way may have left the ESC on its factory settings.
    if (changed && before) {
      // A single step that failed leaves an ESC to upgrade again: its settings are the least of
      // it, and the failure says so already.
      outcome.settings =
          !sameEsc || (kind == UpgradeOutcome::Kind::Failed && confirmed == 0)
              ? SettingsKept::Unknown
              : KeepSettings(before, request.restore,
                             kind != UpgradeOutcome::Kind::Failed && state_.Connected);
    }
    outcome.kind = kind;
    outcome.result = std::move(result);
    return outcome;
  };

  if (!finishing) {
    const ReleaseChoice* entry = choices_.Find(chosen);
    if (entry && entry->verdict == ReleaseVerdict::Installed && !request.again)
      return ended(UpgradeOutcome::Kind::Current, {});
    // Older, and allowed by the rules (a change they refuse is refused without a question).
    if (entry && entry->older && entry->verdict != ReleaseVerdict::Refused &&
        request.older != OlderRelease::Allow) {
      const std::string older =
          FillIn(texts_.Lookup("fw_older_question",
                               "Version %1 is older than the installed version %2. Program the "
                               "older version?"),
                 {VersionShown(chosen), VersionShown(state_.DriverVersion)});
      if (request.older == OlderRelease::Refuse) {
        const std::string refusal =
            FillIn(texts_.Lookup("fw_older_refused",
                                 "Version %1 is older than the installed version %2. Nothing was "
                                 "programmed."),
                   {VersionShown(chosen), VersionShown(state_.DriverVersion)});
        screen_.ShowInformationBox(refusal);
        return ended(UpgradeOutcome::Kind::Refused, refusal);
      }
      if (!screen_.AskYesNo(older)) return ended(UpgradeOutcome::Kind::Declined, {});
    }
  }

  for (int step = 0; step < kMostSteps; ++step) {
    const bool recovering = finishing && step == 0;
    std::string label = chosen;
    if (recovering) {
      // Finishing an upgrade cut short: the rules allowed the change when it started, and what the
      // half-written ESC reports now says nothing about where it came from. The recorded release,
      // byte for byte: a hidden interim release, never a namesake.
      label = finishing->record.label;
    } else {
      const UpgradeDecision decision =
          DecideUpgrade(LoadUpgradeRules(RulesPath(), texts_), state_.FamilyTitle,
                        state_.ControllerName, state_.DriverVersion, chosen, texts_);
      switch (decision.action) {
        case UpgradeAction::ProgramDirectly:
          break;
        case UpgradeAction::Refuse:
          screen_.ShowInformationBox(decision.message);
          ended(UpgradeOutcome::Kind::Refused, decision.message);
          if (step > 0) state_.Connected = false;  // on an interim version: identify afresh
          return outcome;
        case UpgradeAction::AskInterim:
          if (step == 0 && !finishing && !screen_.AskYesNo(PlanQuestion(decision, chosen)))
            return ended(UpgradeOutcome::Kind::Declined, {});
          label = decision.label;
          break;
      }
    }

    // The record of this step, before anything is sent: an upgrade cut short is known the next
    // time this ESC is seen. Finishing one goes on in its record.
    const int64_t now = wallClock_ ? wallClock_() : static_cast<int64_t>(std::time(nullptr));
    if (recovering) {
      record_ = finishing->record;
      recordName_ = finishing->name;
    } else {
      record_ = {state_.ControllerName,
                 state_.FamilyTitle,
                 state_.DriverVersion,
                 label,
                 chosen,
                 UpgradePhase::Image1,
                 now};
      recordName_ = records_.NewName(record_);
    }
    std::string why;
    if (!RecordPhase(UpgradePhase::Image1, &why) && !recordLossAccepted) {
      if (!screen_.AskYesNo(FillIn(
              texts_.Lookup("record_unwritable",
                            "The record of this upgrade cannot be kept (%1). Should the upgrade "
                            "be cut short, the tool could not offer to finish it. Upgrade "
                            "anyway?"),
              {why})))
        return ended(UpgradeOutcome::Kind::Declined, {});
      recordLossAccepted = true;
    }

    // Every step reads the identity again after its first hello (identityCheck_): an ESC put on
    // the adaptor since it was identified, or during a question, is refused before any block.
    readSettingsFirst_ = step == 0 && settings_.read;  // kept across the upgrade
    settingsBefore_.reset();
    const std::string versionBefore = state_.DriverVersion;
    const std::string result = ProgramFirmware(label);
    readSettingsFirst_ = false;
    if (step == 0) before = settingsBefore_;
    if (transferStarted_) changed = true;
    // A step that sent nothing leaves the ESC as it was: its new record goes again.
    if (!result.empty() && !transferStarted_ && !recovering) records_.Remove(recordName_);
    outcome.label = label;
    outcome.steps.push_back({label, result});
    if (!refusal_.empty()) {
      // Nothing was sent to this ESC; the session dropped the old identity when another ESC
      // answered, so the next poll identifies it afresh.
      state_.MessageKey.clear();
      ShowStatus(screen_, refusal_, StatusMode::LineAndWindow);
      return ended(UpgradeOutcome::Kind::Refused, refusal_, false);
    }
    if (!result.empty() && state_.StopRequested) {
      // Not a link failure: no advice to upgrade again, no failure log. The record of the
      // unfinished upgrade stays, so that it is offered to be finished.
      NoteEvent("programming stopped as the user asked");
      state_.MessageKey.clear();
      ShowStatus(screen_,
                 texts_.Lookup("upgrade_stopped",
                               "The upgrade was stopped as asked. The ESC has no working firmware "
                               "until the upgrade is finished."),
                 StatusMode::LineAndWindow);
      return ended(UpgradeOutcome::Kind::Stopped, result, false);
    }
    if (!result.empty()) {
      ShowFailure(result);
      return ended(UpgradeOutcome::Kind::Failed, result);
    }
    const std::string unconfirmed = ConfirmUpgrade(label, versionBefore);
    if (!unconfirmed.empty()) {
      // An ESC that answers with what it would report of the release after both images arrived
      // is not half-written: its record is done with, though the upgrade cannot be confirmed.
      if (lastAnswer_.answered && lastAnswer_.controller == state_.ControllerName &&
          lastAnswer_.family == state_.FamilyTitle &&
          ProgrammedVersionReported(label, lastAnswer_.version))
        records_.Remove(recordName_);
      state_.Connected = false;  // the next poll identifies the ESC afresh
      state_.MessageKey.clear();
      screen_.SetStatusText(unconfirmed);
      screen_.ShowInfoWindow(WithLogLine(unconfirmed, SaveLogAfterFailure("upgrade", texts_)));
      outcome.steps.back().result = unconfirmed;
      return ended(UpgradeOutcome::Kind::Failed, unconfirmed);
    }
    state_.DriverVersion = TrimControl(lastAnswer_.version);
    outcome.versionNow = state_.DriverVersion;
    ++confirmed;
    // Confirmed on the ESC: this upgrade's record, and no other, is done with.
    records_.Remove(recordName_);
    recordName_.clear();
    DecideAgain();  // the list as it stands for the version the ESC runs now
    if (SameVersion(label, chosen)) {
      state_.MessageKey = "upgrade_succ";
      // The status line keeps the text of its own; the message adds what the ESC now reports,
      // as it identified itself again (not the label chosen).
      screen_.SetStatusText(texts_.Message(state_.MessageKey));
      screen_.ShowInfoWindow(
          texts_.Message(state_.MessageKey) + "\n" +
          FillIn(texts_.Lookup("upgrade_now_reports", "The ESC now reports version %1."),
                 {VersionShown(lastAnswer_.version)}));
      // Same family and controller: ConfirmUpgrade accepted no other.
      ended(UpgradeOutcome::Kind::Programmed, {});
      state_.Connected = false;  // the next poll identifies the ESC afresh
      return outcome;
    }
    // An interim version (or the release of an upgrade cut short) is confirmed: go on to the
    // chosen one in the same command?
    const std::string goOn = FillIn(
        texts_.Lookup(recovering ? "unfinished_go_on" : "plan_go_on",
                      recovering ? "The ESC runs version %1 (confirmed). The upgrade cut short "
                                   "was on its way to version %2: go on to it now?"
                                 : "The ESC now runs the interim version %1 (confirmed). Go on "
                                   "to version %2 now?"),
        {VersionShown(state_.DriverVersion), VersionShown(chosen)});
    if (!screen_.AskYesNo(goOn)) {
      state_.MessageKey.clear();
      ShowStatus(screen_,
                 FillIn(texts_.Lookup("plan_stopped",
                                      "The ESC runs the interim version %1 (confirmed). Version "
                                      "%2 was not programmed."),
                        {VersionShown(state_.DriverVersion), VersionShown(chosen)}),
                 StatusMode::LineAndWindow);
      ended(UpgradeOutcome::Kind::PartWay, {});
      state_.Connected = false;
      return outcome;
    }
  }
  state_.Connected = false;
  const std::string refusal = UpgradeRefusalText(state_.DriverVersion, chosen);
  screen_.ShowInfoWindow(WithLogLine(refusal, SaveLogAfterFailure("upgrade", texts_)));
  return ended(UpgradeOutcome::Kind::Failed, refusal);
}

UpgradeOutcome FirmwareUpgrade::btnUpdateFirmwareClick(const std::string& label) {
  const ReleaseChoice* entry = choices_.Find(label);
  if (entry && entry->verdict == ReleaseVerdict::Finishes && CommandScope::MayStart(state_))
    return AskToFinish(entry->records.front());
  UpgradeRequest request;
  request.label = label;
  return Upgrade(request);
}

UpgradeOutcome FirmwareUpgrade::Upgrade(const UpgradeRequest& request) {
  return RunCommand(request);
}

UpgradeOutcome FirmwareUpgrade::RunCommand(const UpgradeRequest& request) {
  UpgradeOutcome outcome;
  if (!CommandScope::MayStart(state_)) return outcome;
  const StoredUpgradeRecord* finishing = nullptr;
  if (request.recover) {
    finishing = RecordToFinish(request, outcome);
    if (!finishing) return outcome;
  } else if (request.label.empty()) {
    return outcome;
  }
  // The record is copied: the list it came from is decided again during the path.
  const std::optional<StoredUpgradeRecord> record =
      finishing ? std::optional<StoredUpgradeRecord>(*finishing) : std::nullopt;
  CommandScope command(state_, screen_);
  if (record) NoteEvent("finishing the upgrade to " + record->record.label + " cut short");
  outcome = RunUpgradePath(request, record ? &*record : nullptr);
  awake_.reset();
  return outcome;
}

}  // namespace vestrel
