// The firmware upgrade: the programming sequence (catalogue release -> decoded package -> two
// hello-opened transfers, Programmer.cpp), the Upgrade command along the path the rules give with
// its questions and its result (UpgradeCommand.cpp), each step confirmed on the ESC
// (Confirmation.cpp), and the records of upgrades cut short with their recovery (Recovery.cpp).
// What each release means for the ESC is decided once, in upgrade/FirmwareList.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/Screen.h"
#include "core/SleepGuard.h"
#include "core/State.h"
#include "core/Texts.h"
#include "firmware/UpgradePolicy.h"
#include "link/CommandLink.h"
#include "upgrade/Confirmation.h"
#include "upgrade/FirmwareList.h"
#include "upgrade/TimeLeft.h"
#include "upgrade/UpgradeRecord.h"

namespace vestrel {

// The seven settings as values (option indexes), in setting order.
using SettingValues = std::array<int, kSettingListCount>;

// How the upgrade reaches the ESC's settings (the ESC session provides it).
struct SettingsAccess {
  // Reads the ESC's seven settings; nullopt when the read failed.
  std::function<std::optional<SettingValues>()> read;
  // Writes `values` and reads them back; true only when the ESC holds them.
  std::function<bool(const SettingValues&)> apply;
  // The name of a setting's option, as the window lists it.
  std::function<std::string(int setting, int value)> optionText;
};

// How the settings the ESC had before an upgrade came through it.
enum class SettingsKept {
  NotCompared,  // no step changed the firmware, or they could not be read before the first one
  Unchanged,    // read after the upgrade: as they were
  Restored,     // changed by the upgrade, written back and read back
  NotRestored,  // changed, and writing them back failed or was declined
  LeftChanged,  // changed, and left so as the command asked (vestrel-cli --no-restore)
  Unknown,      // a step changed the firmware, and the settings could not be read after it
};
// "unchanged", "restored", ... as the command line's JSON names them; "" for NotCompared.
const char* SettingsKeptName(SettingsKept kept);

// What the upgrade does with settings the firmware changed.
enum class RestoreSettings { Ask, Always, Never };
// What it does with a release older than the installed one.
enum class OlderRelease { Ask, Allow, Refuse };

// One Upgrade command.
struct UpgradeRequest {
  std::string label;  // the release chosen, byte for byte as the catalogue has it
  // Finish an upgrade cut short, outside the rules: the record `record` (its name), else the
  // newest that fits the ESC (with `label`, the newest for that release). Only on an explicit
  // request: a Yes to the offer, or vestrel-cli upgrade --recover.
  bool recover = false;
  std::string record;
  OlderRelease older = OlderRelease::Ask;
  bool again = true;  // program the installed release again; false: nothing to do
  RestoreSettings restore = RestoreSettings::Ask;
};

// What the Upgrade command did.
struct UpgradeOutcome {
  enum class Kind {
    NotRun,      // no identified ESC, an exchange runs, or no release chosen
    Current,     // the ESC already runs the release, and the request did not ask again
    Refused,     // the rules refuse the change, or another ESC answered (the message was shown)
    Declined,    // the first question was answered No: nothing was programmed
    PartWay,     // stopped on purpose after a confirmed interim step: the ESC runs `versionNow`
    Failed,      // programming failed or was not confirmed; `result` holds the text
    Programmed,  // programmed and confirmed: the ESC reports the chosen version
    Stopped,     // the user asked to stop (SessionState::StopRequested); `result` as Failed
  };
  struct Step {
    std::string label;   // the release programmed or tried
    std::string result;  // "" when programmed and confirmed, else the text saying why not
  };
  Kind kind = Kind::NotRun;
  std::string label;        // the last label programmed or tried
  std::string result;       // "" or the failure or refusal text
  std::vector<Step> steps;  // each release programmed or tried, in order
  std::string versionNow;   // what the ESC reported after the last confirmed step
  SettingsKept settings = SettingsKept::NotCompared;
  // Recovery asked for without saying which of several records: the candidates, newest first.
  std::vector<StoredUpgradeRecord> candidates;
};

class FirmwareUpgrade {
 public:
  // The upgrade reads the rules beside the catalogue in use (state.DbPath) anew for each decision.
  FirmwareUpgrade(CommandLink& link, Clock& clock, SessionState& state, Screen& screen,
                  const LanguageTexts& texts)
      : link_(link), clock_(clock), state_(state), screen_(screen), texts_(texts) {}

  // Programs the release with `label` into the ESC; "" on success, else the failing step's text.
  // Never throws; the database and all buffers are released on every path.
  std::string ProgramFirmware(const std::string& label);

  // Keeps the settings across an upgrade: without it they are not compared.
  void SetSettingsAccess(SettingsAccess access) { settings_ = std::move(access); }

  // Reads the ESC's identity again and compares it with the one shown: "" when it is the same
  // ESC, else the text to show instead (the ESC session provides it). Each step of an upgrade
  // calls it after its first hello, before any block is sent: another ESC put on the adaptor is
  // never programmed as the one shown.
  void SetIdentityCheck(std::function<std::string()> check) { identityCheck_ = std::move(check); }
  // Keeps the computer awake from the first block until the upgrade's result is decided; without
  // a guard nothing is held. The guard must outlive this object.
  void SetSleepGuard(SleepGuard* guard) { sleepGuard_ = guard; }

  // ---- The firmware list -----------------------------------------------------------------------
  // An ESC was identified and the catalogue's list of its releases (`labels`, newest first) is
  // shown: the records are looked up, the list decided and its marks and preselection shown, and
  // the recovery offer becomes due.
  void Identified(const std::vector<std::string>& labels);
  // The decision for the ESC identified last (empty before one was).
  const FirmwareChoices& Choices() const { return choices_; }
  // The rules file the decisions read, and whether it is there.
  std::string RulesPath() const;

  // The Upgrade button with the entry `label` chosen in the list: the release that finishes an
  // upgrade cut short asks whether to finish it; any other goes the way the rules give.
  UpgradeOutcome btnUpdateFirmwareClick(const std::string& label);
  // The Upgrade command: the rules, the questions, each step programmed and confirmed, the
  // settings kept, and the closing message.
  UpgradeOutcome Upgrade(const UpgradeRequest& request);

  // ---- Upgrades that did not finish ------------------------------------------------------------
  // Where upgrades under way are recorded; without it (or with an empty folder) none are.
  void SetRecordStore(UpgradeRecordStore store) { records_ = std::move(store); }
  const UpgradeRecordStore& RecordStore() const { return records_; }
  // The wall clock of the records (seconds since 1970); std::time unless a test sets another.
  void SetWallClock(std::function<int64_t()> now) { wallClock_ = std::move(now); }
  // The records of upgrades cut short that fit the identified ESC, newest first.
  std::vector<StoredUpgradeRecord> UnfinishedUpgrades() const;
  // The notice about them: which release, since when, how far it got; "" when there is none.
  std::string UnfinishedUpgradeText() const;
  // True once per identification, when the window should offer the recovery now: the ESC is
  // identified and listed, no exchange runs, and the catalogue has a recorded release.
  bool RecoveryOfferDue();
  // The offer: with one record, whether to program its release again (Yes finishes it); with
  // several, which are there and how to choose one.
  UpgradeOutcome OfferRecovery();

 private:
  // Hello and identification again, for at most kConfirmWithinMs.
  EscAnswer IdentifyAgain();
  // "" when the ESC identifies itself again with `label` after running `before`, else the text
  // saying why the upgrade could not be confirmed.
  std::string ConfirmUpgrade(const std::string& label, const std::string& before);
  // The whole path: the questions, each step programmed and confirmed, the settings, the message.
  UpgradeOutcome RunUpgradePath(const UpgradeRequest& request, const StoredUpgradeRecord* record);
  // The Upgrade command's frame around RunUpgradePath: flags, window, button.
  UpgradeOutcome RunCommand(const UpgradeRequest& request);
  // Shows the list's marks and preselection for choices_.
  void ShowChoices();
  // Decides the list again for the version the ESC reports now.
  void DecideAgain();
  // The record to finish for `request`; null (and `outcome` says why) when none applies.
  const StoredUpgradeRecord* RecordToFinish(const UpgradeRequest& request,
                                            UpgradeOutcome& outcome) const;
  // Asks whether to finish the upgrade of `stored`; Yes runs it.
  UpgradeOutcome AskToFinish(const StoredUpgradeRecord& stored);
  // Records how far the upgrade of recordLabel_ got, in recordName_; false when it could not be
  // written (why in `why`).
  bool RecordPhase(UpgradePhase phase, std::string* why = nullptr);
  // The interim question with the plan on its own lines.
  std::string PlanQuestion(const UpgradeDecision& decision, const std::string& chosen) const;
  // About how long programming `labels` one after another takes; "" when a release cannot be read.
  std::string DurationText(const std::vector<std::string>& labels) const;
  // "upgrade_fail(result)" in the status line; the message window adds a line of advice.
  void ShowFailure(const std::string& result);
  std::string FailureAdvice(const std::string& result) const;
  // Once the path ends after a step changed the firmware: the settings compared with `before`,
  // restored as `restore` says; what came of it.
  SettingsKept KeepSettings(const std::optional<SettingValues>& before, RestoreSettings restore,
                            bool readable);
  std::string ProgramRelease(const std::string& label, std::string result);
  // One hello-opened transfer of `image` with `code`; false ends the sequence. With
  // `checkIdentity` the identity is checked between the hello and the first block.
  bool ProgramPhase(uint8_t code, const std::vector<uint8_t>& image, const char* failText,
                    bool checkIdentity, std::string& result, TimeLeftEstimate& timeLeft);

  CommandLink& link_;
  Clock& clock_;
  SessionState& state_;
  Screen& screen_;
  const LanguageTexts& texts_;
  EscAnswer lastAnswer_;
  SettingsAccess settings_;
  std::function<std::string()> identityCheck_;
  std::string refusal_;  // why the identity check stopped the last ProgramFirmware, if it did
  bool readSettingsFirst_ = false;               // read them before this transfer
  std::optional<SettingValues> settingsBefore_;  // as read before the first transfer
  uint32_t paceMsPerBlock_ = kNominalBlockMs;    // measured by each transfer
  SleepGuard* sleepGuard_ = nullptr;
  std::unique_ptr<SleepLock> awake_;  // held from the first block until the result is decided
  int64_t secondsShown_ = -1;         // the time left last shown, in whole seconds

  std::vector<std::string> labels_;  // the catalogue's list for the ESC identified last
  FirmwareChoices choices_;
  UpgradeRecordStore records_{std::string()};
  std::function<int64_t()> wallClock_;
  bool offerDue_ = false;
  // The record of the step being programmed: its file, and what it says.
  std::string recordName_;
  UpgradeRecord record_;
  bool transferStarted_ = false;  // the current step sent its first block
};

}  // namespace vestrel
