#include "firmware/Programmer.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/DiagnosticLog.h"
#include "core/FailureLog.h"
#include "core/IniFile.h"
#include "core/Text.h"
#include "esc/Identity.h"
#include "esc/SettingsFile.h"
#include "firmware/Catalogue.h"
#include "firmware/Package.h"
#include "firmware/Release.h"
#include "firmware/UpgradePolicy.h"
#include "link/Handshake.h"

namespace vestrel {
namespace {

constexpr uint32_t kSectionSettleMs = 1000;

// The result texts of the hello before each section, by how it failed. A hello given up before
// any try went unanswered keeps the text held.
constexpr HandshakeTexts kSectionHello{"Connect Error.", "Return Error."};

std::string FillIn(std::string text, const std::string& first, const std::string& second) {
  for (const auto& [mark, value] :
       {std::pair<std::string, std::string>{"%1", first}, {"%2", second}})
    if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// %1, %2, ... in turn.
std::string FillInAll(std::string text, std::initializer_list<std::string> values) {
  int n = 0;
  for (const std::string& value : values) {
    const std::string mark = "%" + std::to_string(++n);
    if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, 2, value);
  }
  return text;
}

}  // namespace

uint64_t EstimateTransferMs(size_t image1Bytes, size_t image2Bytes, uint32_t paceMsPerBlock) {
  // Each section: its blocks and the closing block, the settle time after it and a hello.
  const uint64_t blocks = (image1Bytes + 15) / 16 + 1 + (image2Bytes + 15) / 16 + 1;
  return blocks * paceMsPerBlock + 2 * (kSectionSettleMs + kHandshakePauseMs);
}

TimeLeftEstimate::TimeLeftEstimate(size_t image1Bytes, size_t image2Bytes,
                                   uint32_t priorPaceMsPerBlock)
    : blocks_{image1Bytes / 16 + 1, image2Bytes / 16 + 1},
      pace_(std::max(1u, priorPaceMsPerBlock)) {}

void TimeLeftEstimate::StartSection(int section, uint32_t nowMs) {
  section_ = section == 2 ? 2 : 1;
  sectionStart_ = nowMs;
}

uint64_t TimeLeftEstimate::Acknowledged(int acknowledged, uint32_t nowMs) {
  const uint64_t done = static_cast<uint64_t>(std::max(acknowledged, 0));
  if (done >= kMeasuredBlocks)
    pace_ = static_cast<uint32_t>(std::max<uint64_t>(1, (nowMs - sectionStart_) / done));
  const uint64_t inSection = blocks_[section_ - 1];
  uint64_t left = (inSection > done ? inSection - done : 0) * pace_ + kSectionSettleMs;
  if (section_ == 1) left += kHandshakePauseMs + blocks_[1] * pace_ + kSectionSettleMs;
  return left;
}

bool ProgrammedVersionReported(const std::string& label, const std::string& reported) {
  // The identification field holds 16 characters: a longer label is compared as far as it fits.
  return SameVersion(label, reported) || SameVersion(label.substr(0, kIdentityFieldSize), reported);
}

EscAnswer FirmwareUpgrade::IdentifyAgain() {
  const uint32_t start = clock_.TickMs();
  const auto inTime = [&] { return clock_.TickMs() - start < kConfirmWithinMs; };
  while (inTime()) {
    const Handshake hello = SendHello(link_, clock_, kHandshakePauseMs, inTime);
    if (hello == Handshake::WriteFailed) break;  // the adaptor is gone: nobody will answer
    if (hello != Handshake::Answered) continue;
    std::array<uint8_t, CommandLink::kAssemblySize> buffer{};
    if (link_.ReceiveBlocks(Code::ReadIdentification, buffer.data()) != 0) {
      const EscIdentity identity = ParseIdentity(buffer.data());
      return {true, identity.DriverVersion, identity.ControllerName, identity.FamilyTitle};
    }
  }
  return {};
}

std::string FirmwareUpgrade::ConfirmUpgrade(const std::string& label) {
  const EscAnswer answer = IdentifyAgain();
  awake_.reset();  // the ESC answered or never will: the upgrade's result is decided
  lastAnswer_ = answer;
  if (!answer.answered) {
    NoteEvent("upgrade not confirmed: no identification within " +
              std::to_string(kConfirmWithinMs) + " ms");
    return FillIn(texts_.Lookup("upgrade_no_answer",
                                "The upgrade could not be confirmed: the ESC did not answer "
                                "within %1 seconds after version %2 was programmed."),
                  std::to_string(kConfirmWithinMs / 1000), label);
  }
  NoteEvent("identified after programming: " + answer.version);
  if (answer.controller == state_.ControllerName && answer.family == state_.FamilyTitle &&
      ProgrammedVersionReported(label, answer.version))
    return {};
  return FillIn(texts_.Lookup("upgrade_unconfirmed",
                              "The upgrade could not be confirmed: the ESC reports version %1, "
                              "not the programmed version %2."),
                answer.version, label);
}

void FirmwareUpgrade::MarkFirmwareList(const std::vector<std::string>& labels) {
  if (labels.empty()) return;
  const FirmwareListPlan plan =
      PlanFirmwareList(LoadUpgradeRules(dataFolder_ + kVersionControlFileName, texts_),
                       state_.FamilyTitle, state_.ControllerName, state_.DriverVersion, labels);
  for (size_t i = 0; i < plan.entries.size(); ++i) {
    const FirmwareEntry& entry = plan.entries[i];
    std::string note;
    switch (entry.kind) {
      case EntryKind::Installed:
        note = texts_.Lookup("fw_installed", " (installed)");
        break;
      case EntryKind::Direct:
        break;
      case EntryKind::ViaInterim:
        note = FillIn(texts_.Lookup("fw_via", " (via %1)"), VersionShown(entry.interim), {});
        break;
      case EntryKind::Refused:
        note = texts_.Lookup("fw_refused", " (refused by the upgrade rules)");
        break;
    }
    // The release of an upgrade of this ESC cut short: Upgrade finishes it, whatever the rules
    // make of the version the ESC reports now.
    const bool finishes = unfinished_ && i < labels.size() &&
                          SameVersion(labels[i], unfinished_->label) && state_.Connected;
    if (finishes) note = texts_.Lookup("fw_unfinished", " (finishes the upgrade cut short)");
    if (!note.empty()) screen_.SetSoftwareNote(static_cast<int>(i), " " + TrimControl(note));
  }
  screen_.SetSoftwareIndex(plan.preselected);
  if (unfinished_ && state_.Connected) SelectRelease(unfinished_->label);
}

bool FirmwareUpgrade::ProgramPhase(uint8_t code, const std::vector<uint8_t>& image,
                                   const char* failText, bool checkIdentity, std::string& result,
                                   TimeLeftEstimate& timeLeft) {
  const Handshake hello = SendHello(link_, clock_, kHandshakePauseMs,
                                    [&] { return state_.Connected && state_.DeviceAnswering; });
  if (!HandshakeAnswered(hello, kSectionHello, result)) return false;
  if (checkIdentity && identityCheck_) {
    if (std::string other = identityCheck_(); !other.empty()) {
      NoteEvent("programming refused: the ESC is not the one shown");
      refusal_ = other;
      result = std::move(other);
      return false;
    }
  }
  // From the first block on the ESC's firmware is being replaced: the record says so before it
  // goes out, so that an upgrade cut short is known the next time this ESC is seen.
  if (code == Code::FirmwareSection1) RecordPhase(UpgradePhase::Image1);
  timeLeft.StartSection(code == Code::FirmwareSection1 ? 1 : 2, clock_.TickMs());
  const auto acknowledged = [&](int blocks) {
    const int64_t ms = static_cast<int64_t>(timeLeft.Acknowledged(blocks, clock_.TickMs()));
    // Shown when the whole seconds change, not at every block; a rise of one second (the
    // measured pace wavering at a boundary) is not worth showing.
    const int64_t seconds = (ms + 999) / 1000;
    if (seconds < secondsShown_ || seconds > secondsShown_ + 1) {
      secondsShown_ = seconds;
      screen_.SetTimeLeft(ms);
    }
  };
  if (link_.SendBlocks(code, image.data(), static_cast<int>(image.size()), kSectionSettleMs,
                       acknowledged) == 0) {
    result = failText;
    return false;
  }
  return true;
}

void FirmwareUpgrade::RecordPhase(UpgradePhase phase) {
  if (phase == UpgradePhase::Image1)
    recordStartedAt_ = wallClock_ ? wallClock_() : static_cast<int64_t>(std::time(nullptr));
  records_.Write({state_.ControllerName, state_.FamilyTitle, recordVersionBefore_, recordLabel_,
                  phase, recordStartedAt_});
}

std::string FirmwareUpgrade::ProgramFirmware(const std::string& label) {
  if (!ControllerLampLit(screen_) || state_.FamilyTitle.empty() || state_.ControllerName.empty())
    return "USB Error";
  refusal_.clear();
  std::string result = "Error.";
  try {
    result = ProgramRelease(label, result);
  } catch (const std::exception&) {
    // A failed memory request outside the release pipeline (which reports its own as "Error."):
    // the sequence ends with the text it held.
  }
  screen_.SetProgressVisible(false);
  if (!result.empty()) awake_.reset();  // a failed transfer ends the upgrade
  screen_.SetTimeLeft(-1);
  return result;
}

std::string FirmwareUpgrade::ProgramRelease(const std::string& label, std::string result) {
  const ReleaseImages release = ReadReleaseImages(
      state_.DbPath, state_.ControllerName, state_.FamilyTitle, label,
      [&](const std::string& version) {
        state_.MessageKey = "upgrade_drive";
        ShowStatus(screen_, texts_.Message(state_.MessageKey) + "(Version " + version + ")...", 0);
      });
  if (!release.result.empty()) return release.result;

  // The settings are read once the release is known to be good, before anything is programmed.
  if (readSettingsFirst_) settingsBefore_ = settings_.read();
  NoteEvent("programming " + label + ": image 1 " + std::to_string(release.image1.size()) +
            " bytes, image 2 " + std::to_string(release.image2.size()) + " bytes");
  screen_.SetProgressMaximum(static_cast<int>(release.image1.size() + release.image2.size()));
  screen_.SetProgressPosition(0);
  screen_.SetProgressVisible(true);
  if (sleepGuard_ && !awake_)
    awake_ = sleepGuard_->Hold(
        FillIn(texts_.Lookup("sleep_upgrading", "Upgrading the ESC firmware to version %1"),
               release.version, {}),
        texts_.LangSection);
  const uint32_t start = clock_.TickMs();
  recordLabel_ = label;
  TimeLeftEstimate timeLeft(release.image1.size(), release.image2.size(), paceMsPerBlock_);
  const int64_t estimate = static_cast<int64_t>(
      EstimateTransferMs(release.image1.size(), release.image2.size(), paceMsPerBlock_));
  secondsShown_ = (estimate + 999) / 1000;
  screen_.SetTimeLeft(estimate);
  bool sent = ProgramPhase(Code::FirmwareSection1, release.image1, "Communicate Error.", true,
                           result, timeLeft);
  if (sent) {
    RecordPhase(UpgradePhase::Image2);
    sent = ProgramPhase(Code::FirmwareSection2, release.image2, "Program Error.", false, result,
                        timeLeft);
  }
  if (sent) {
    RecordPhase(UpgradePhase::Sent);
    result.clear();
    // The pace this link kept, for the next estimate.
    const uint64_t fixed = EstimateTransferMs(0, 0, 0);
    const uint64_t blocks =
        EstimateTransferMs(release.image1.size(), release.image2.size(), 1) - fixed;
    const uint64_t elapsed = clock_.TickMs() - start;
    if (blocks > 0 && elapsed > fixed)
      paceMsPerBlock_ = static_cast<uint32_t>(std::max<uint64_t>(1, (elapsed - fixed) / blocks));
  }
  NoteEvent("programming result: " + (result.empty() ? std::string("success") : result));
  return result;
}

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

std::string AboutDurationText(uint64_t ms, const LanguageTexts& texts) {
  const uint64_t seconds = (ms + 999) / 1000;
  if (seconds < 120)
    return FillIn(texts.Lookup("plan_seconds", "about %1 seconds"), std::to_string(seconds), {});
  return FillIn(texts.Lookup("plan_minutes", "about %1 minutes"),
                std::to_string((seconds + 59) / 60), {});
}

std::string TimeLeftText(uint64_t ms, const LanguageTexts& texts) {
  return FillIn(texts.Lookup("upgrade_time_left",
                             "Upgrading: %1 left. Keep the ESC powered and connected until it "
                             "is done."),
                AboutDurationText(ms, texts), {});
}

std::string FirmwareUpgrade::PlanQuestion(const UpgradeDecision& decision,
                                          const std::string& chosen) const {
  std::string text = decision.message;
  text +=
      "\n\n" + FillIn(texts_.Lookup("plan_now", "Now on the ESC: %1"), state_.DriverVersion, {});
  text += "\n" + FillIn(texts_.Lookup("plan_step1", "1. %1 (interim version)"),
                        VersionShown(decision.label), {});
  text += "\n" + FillIn(texts_.Lookup("plan_step2", "2. %1 (after a second question)"), chosen, {});
  const std::string duration = DurationText({decision.label, chosen});
  if (!duration.empty())
    text += "\n" + FillIn(texts_.Lookup("plan_time", "Both steps take %1."), duration, {});
  return text;
}

void FirmwareUpgrade::ShowFailure(const std::string& result) {
  state_.MessageKey = "upgrade_fail";
  const std::string message = texts_.Message(state_.MessageKey) + "(" + result + ")";
  screen_.SetStatusText(message);
  screen_.ShowInfoWindow(
      WithLogLine(message + "\n" + FailureAdvice(result), SaveLogAfterFailure("upgrade", texts_)));
}

void FirmwareUpgrade::OfferSettingsRestore(const SettingValues& before) {
  const std::optional<SettingValues> after = settings_.read();
  if (!after) {
    NoteEvent("settings after the upgrade could not be read");
    return;
  }
  std::string differences;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == (*after)[i]) continue;
    const int setting = static_cast<int>(i);
    differences += "\n" + std::string(kSettingLabels[i]) + ": " +
                   settings_.optionText(setting, before[i]) + " -> " +
                   settings_.optionText(setting, (*after)[i]);
  }
  if (differences.empty()) return;
  NoteEvent("settings changed by the upgrade:" + differences);
  if (!screen_.AskYesNo(texts_.Lookup("settings_restore",
                                      "The upgrade changed these settings of the ESC. Restore "
                                      "the settings it had before?") +
                        "\n" + differences))
    return;
  const bool restored = settings_.apply(before);
  NoteEvent(std::string("settings restore: ") + (restored ? "success" : "failed"));
  ShowStatus(screen_, texts_.Message(restored ? "setting_succ" : "setting_fail"), 1);
}

UpgradeOutcome FirmwareUpgrade::RunUpgradePath(const std::string& chosen, bool recovery) {
  // Each pass programs one step and confirms it on the ESC; a step through an interim version is
  // followed by a question whether to go on. The rules allow a path of a few steps at most.
  constexpr int kMostSteps = 4;
  UpgradeOutcome outcome;
  const auto ended = [&](UpgradeOutcome::Kind kind, std::string result) {
    outcome.kind = kind;
    outcome.result = std::move(result);
    return outcome;
  };
  std::optional<SettingValues> before;
  for (int step = 0; step < kMostSteps; ++step) {
    // Finishing an upgrade that was cut short: the rules allowed the change when it started, and
    // what the half-programmed ESC reports now says nothing about where it came from.
    const UpgradeDecision decision =
        recovery && step == 0
            ? UpgradeDecision{UpgradeAction::ProgramDirectly, {}, {}}
            : PlanUpgrade(dataFolder_ + kVersionControlFileName, texts_, state_.FamilyTitle,
                          state_.ControllerName, state_.DriverVersion, chosen);
    std::string label = chosen;
    switch (decision.action) {
      case UpgradeAction::ProgramDirectly:
        break;
      case UpgradeAction::Refuse:
        if (step > 0) state_.Connected = false;  // on an interim version: identify afresh
        screen_.ShowInformationBox(decision.message);
        return ended(UpgradeOutcome::Kind::Refused, decision.message);
      case UpgradeAction::AskInterim:
        if (step == 0 && !screen_.AskYesNo(PlanQuestion(decision, chosen)))
          return ended(UpgradeOutcome::Kind::Declined, {});
        label = decision.label;
        break;
    }

    // Every step reads the identity again after its first hello (identityCheck_): an ESC put on
    // the adaptor since it was identified, or during a question, is refused before any block.
    readSettingsFirst_ = step == 0 && settings_.read;  // kept across the upgrade
    settingsBefore_.reset();
    // The version before, as a record of this upgrade will say: for a recovery, the one the ESC
    // ran before the upgrade that was cut short.
    recordVersionBefore_ =
        recovery && step == 0 && unfinished_ ? unfinished_->versionBefore : state_.DriverVersion;
    const std::string result = ProgramFirmware(label);
    readSettingsFirst_ = false;
    outcome.label = label;
    outcome.steps.push_back({label, result});
    if (!refusal_.empty()) {
      // Nothing was sent to this ESC; the session dropped the old identity when another ESC
      // answered, so the next poll identifies it afresh.
      state_.MessageKey.clear();
      ShowStatus(screen_, refusal_, 2);
      return ended(UpgradeOutcome::Kind::Refused, refusal_);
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
                 2);
      return ended(UpgradeOutcome::Kind::Stopped, result);
    }
    if (!result.empty()) {
      ShowFailure(result);
      return ended(UpgradeOutcome::Kind::Failed, result);
    }
    if (step == 0) before = settingsBefore_;
    const std::string unconfirmed = ConfirmUpgrade(label);
    if (!unconfirmed.empty()) {
      state_.Connected = false;  // the next poll identifies the ESC afresh
      state_.MessageKey.clear();
      screen_.SetStatusText(unconfirmed);
      screen_.ShowInfoWindow(WithLogLine(unconfirmed, SaveLogAfterFailure("upgrade", texts_)));
      outcome.steps.back().result = unconfirmed;
      return ended(UpgradeOutcome::Kind::Failed, unconfirmed);
    }
    state_.DriverVersion = TrimControl(lastAnswer_.version);
    // Confirmed on the ESC: nothing is left unfinished.
    records_.Remove(state_.ControllerName, state_.FamilyTitle);
    unfinished_.reset();
    if (SameVersion(label, chosen)) {
      state_.MessageKey = "upgrade_succ";
      ShowStatus(screen_, texts_.Message(state_.MessageKey), 2);
      // Same family and controller: ConfirmUpgrade accepted no other.
      if (before) OfferSettingsRestore(*before);
      state_.Connected = false;  // the next poll identifies the ESC afresh
      return ended(UpgradeOutcome::Kind::Programmed, {});
    }
    // The interim version is confirmed: go on to the chosen one in the same command?
    const std::string goOn =
        FillIn(texts_.Lookup("plan_go_on",
                             "The ESC now runs the interim version %1 (confirmed). Go on to "
                             "version %2 now?"),
               state_.DriverVersion, chosen);
    if (!screen_.AskYesNo(goOn)) {
      state_.Connected = false;
      state_.MessageKey.clear();
      ShowStatus(screen_,
                 FillIn(texts_.Lookup("plan_stopped",
                                      "The ESC runs the interim version %1 (confirmed). Version "
                                      "%2 was not programmed."),
                        state_.DriverVersion, chosen),
                 2);
      return ended(UpgradeOutcome::Kind::Declined, {});
    }
  }
  state_.Connected = false;
  const std::string refusal = UpgradeRefusalText(state_.DriverVersion, chosen);
  screen_.ShowInfoWindow(WithLogLine(refusal, SaveLogAfterFailure("upgrade", texts_)));
  return ended(UpgradeOutcome::Kind::Failed, refusal);
}

UpgradeOutcome FirmwareUpgrade::btnUpdateFirmwareClick() {
  const std::string chosen = screen_.SoftwareText();
  const bool recovery =
      !chosen.empty() && unfinished_ && state_.Connected && SameVersion(unfinished_->label, chosen);
  return RunCommand(chosen, recovery);
}

UpgradeOutcome FirmwareUpgrade::RunCommand(const std::string& chosen, bool recovery) {
  UpgradeOutcome outcome;
  if (state_.DeviceAnswering || !state_.Connected) return outcome;
  state_.DeviceAnswering = true;
  screen_.SetWindowEnabled(false);
  if (!chosen.empty()) {
    if (recovery) NoteEvent("finishing the upgrade to " + chosen + " that did not finish");
    outcome = RunUpgradePath(chosen, recovery);
  }
  awake_.reset();
  state_.DeviceAnswering = false;
  if (ControllerLampLit(screen_)) screen_.SetButtonEnabled(Button::btnUpdateFirmware, true);
  screen_.SetWindowEnabled(true);
  return outcome;
}

void FirmwareUpgrade::Identified() {
  unfinished_.reset();
  offerDue_ = true;
  if (!state_.Connected) return;
  std::optional<UpgradeRecord> record = records_.Find(state_.ControllerName, state_.FamilyTitle);
  if (!record) return;
  if (ProgrammedVersionReported(record->label, state_.DriverVersion)) {
    // Both images had arrived: the ESC only came back late. A record of an upgrade cut short
    // stays (it may be another ESC of the same kind that already runs that release).
    if (record->phase == UpgradePhase::Sent) {
      NoteEvent("the ESC reports " + record->label + ": the recorded upgrade took");
      records_.Remove(state_.ControllerName, state_.FamilyTitle);
    }
    return;
  }
  NoteEvent("unfinished upgrade recorded for this ESC: " + record->label + ", " +
            UpgradePhaseName(record->phase));
  unfinished_ = std::move(record);
}

std::optional<UpgradeRecord> FirmwareUpgrade::UnfinishedUpgrade() const {
  if (!state_.Connected) return std::nullopt;
  return unfinished_;
}

std::string FirmwareUpgrade::UnfinishedUpgradeText() const {
  const std::optional<UpgradeRecord> record = UnfinishedUpgrade();
  if (!record) return {};
  std::string phase;
  switch (record->phase) {
    case UpgradePhase::Image1:
      phase = texts_.Lookup("unfinished_image1", "while image 1 was being written");
      break;
    case UpgradePhase::Image2:
      phase = texts_.Lookup("unfinished_image2", "while image 2 was being written");
      break;
    case UpgradePhase::Sent:
      phase = texts_.Lookup("unfinished_sent", "before the ESC was seen with the new version");
      break;
  }
  return FillInAll(
      texts_.Lookup("unfinished_upgrade",
                    "An upgrade of this ESC to version %1 did not finish (started %2 "
                    "on version %3; it stopped %4)."),
      {record->label, LocalTimeText(record->startedAt),
       record->versionBefore.empty() ? std::string("?") : record->versionBefore, phase});
}

bool FirmwareUpgrade::RecoveryOfferDue() {
  if (!offerDue_) return false;
  if (!state_.Connected || !ControllerLampLit(screen_) || state_.DeviceAnswering || state_.Polling)
    return false;
  offerDue_ = false;
  if (!unfinished_) return false;
  if (SelectRelease(unfinished_->label)) return true;
  NoteEvent("the catalogue does not list " + unfinished_->label + " for this ESC: no recovery");
  return false;
}

bool FirmwareUpgrade::SelectRelease(const std::string& label) {
  const int before = screen_.SoftwareIndex();
  for (int i = 0; i < screen_.SoftwareCount(); ++i) {
    screen_.SetSoftwareIndex(i);
    if (SameVersion(screen_.SoftwareText(), label)) return true;
  }
  screen_.SetSoftwareIndex(before);
  return false;
}

UpgradeOutcome FirmwareUpgrade::OfferRecovery() {
  if (!UnfinishedUpgrade() || state_.DeviceAnswering) return {};
  const std::string label = unfinished_->label;
  // No poll may come between the question and the answer: the answer is about this ESC.
  state_.DeviceAnswering = true;
  const bool yes = screen_.AskYesNo(
      UnfinishedUpgradeText() + "\n\n" +
      FillIn(texts_.Lookup("unfinished_offer",
                           "Program version %1 again now? Keep the ESC powered and connected "
                           "until it is done."),
             label, {}));
  state_.DeviceAnswering = false;
  if (!yes) {
    NoteEvent("finishing the upgrade declined");
    UpgradeOutcome declined;
    declined.kind = UpgradeOutcome::Kind::Declined;
    return declined;
  }
  return RecoverUpgrade();
}

UpgradeOutcome FirmwareUpgrade::RecoverUpgrade() {
  if (!UnfinishedUpgrade()) return {};
  // The catalogue's release of this ESC, chosen in the list as the user would.
  if (!SelectRelease(unfinished_->label)) return {};
  return RunCommand(screen_.SoftwareText(), true);
}

}  // namespace vestrel
