// The firmware upgrade: the programming sequence (catalogue release -> decoded package -> two
// hello-opened transfers) and the Upgrade command with the upgrade-path rules.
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
#include "firmware/UpgradeRecord.h"
#include "link/CommandLink.h"

namespace vestrel {

// How long the ESC has to answer and identify itself after programming before the upgrade is
// called unconfirmed. An ESC restarts into its new firmware in well under a second; ten seconds
// leaves room for a slow restart and a busy adaptor while telling the user promptly.
inline constexpr uint32_t kConfirmWithinMs = 10000;

// The ESC's identity as read again after programming; `answered` false when it did not answer.
struct EscAnswer {
  bool answered = false;
  std::string version;
  std::string controller;
  std::string family;
};

// The time a transfer of two sections of these sizes takes at `paceMsPerBlock` per 16-byte block.
// Before any transfer has been measured the pace is kNominalBlockMs: what one block's report and
// acknowledgement take on a full-speed USB adaptor with a flash write on the ESC.
inline constexpr uint32_t kNominalBlockMs = 12;
uint64_t EstimateTransferMs(size_t image1Bytes, size_t image2Bytes, uint32_t paceMsPerBlock);

// About how long the transfer of one release has left: the blocks still to send at the pace the
// link has kept in this transfer, plus the settle waits and the hello still to come. Until a few
// blocks of a transfer have been acknowledged the pace is `priorPaceMsPerBlock` (what the last
// transfer measured, or kNominalBlockMs).
class TimeLeftEstimate {
 public:
  TimeLeftEstimate(size_t image1Bytes, size_t image2Bytes, uint32_t priorPaceMsPerBlock);
  // Section 1 or 2 starts sending its blocks at `nowMs`.
  void StartSection(int section, uint32_t nowMs);
  // `acknowledged` blocks of the current section have been acknowledged by `nowMs`: the time left
  // until the ESC holds both images, in ms.
  uint64_t Acknowledged(int acknowledged, uint32_t nowMs);
  uint32_t PaceMsPerBlock() const { return pace_; }

  // Blocks measured before the pace of this transfer is trusted over the prior one.
  static constexpr int kMeasuredBlocks = 4;

 private:
  uint64_t blocks_[2];
  uint32_t pace_;
  int section_ = 1;
  uint32_t sectionStart_ = 0;
};

// "about 40 seconds", "about 3 minutes", in the language of `texts`.
std::string AboutDurationText(uint64_t ms, const LanguageTexts& texts);
// What the window says during an upgrade that has about `ms` left.
std::string TimeLeftText(uint64_t ms, const LanguageTexts& texts);

// Whether the version the ESC reports is the programmed label: blanks at either end and a
// trailing "@" or "$" of a hidden label do not count, nor what the 16-character field cuts off.
bool ProgrammedVersionReported(const std::string& label, const std::string& reported);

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

// What the Upgrade command did.
struct UpgradeOutcome {
  enum class Kind {
    NotRun,      // no identified ESC, an exchange runs, or no release chosen
    Refused,     // the rules refuse the change, or another ESC answered (the message was shown)
    Declined,    // a question about the interim version was answered No
    Failed,      // programming failed or was not confirmed; `result` holds the text
    Programmed,  // programmed and confirmed: the ESC reports the chosen version
    Stopped      // the user asked to stop (SessionState::StopRequested); `result` as Failed
  };
  struct Step {
    std::string label;   // the release programmed or tried
    std::string result;  // "" when programmed and confirmed, else the text saying why not
  };
  Kind kind = Kind::NotRun;
  std::string label;        // the last label programmed or tried
  std::string result;       // "" or the failure text
  std::vector<Step> steps;  // each release programmed or tried, in order
};

class FirmwareUpgrade {
 public:
  FirmwareUpgrade(CommandLink& link, Clock& clock, SessionState& state, Screen& screen,
                  const LanguageTexts& texts, std::string dataFolder)
      : link_(link),
        clock_(clock),
        state_(state),
        screen_(screen),
        texts_(texts),
        dataFolder_(std::move(dataFolder)) {}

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

  // Notes each entry of the firmware list just shown (`labels`, in the list's order) with what the
  // rules make of it, and selects the newest entry the rules allow; the release of an unfinished
  // upgrade of this ESC (see Identified, which runs first) is noted as such and selected instead.
  void MarkFirmwareList(const std::vector<std::string>& labels);

  // The Upgrade command: rules, programming, and the closing message. Choosing the release of an
  // unfinished upgrade of this ESC (UnfinishedUpgrade) programs it again without the rules.
  UpgradeOutcome btnUpdateFirmwareClick();

  // ---- Upgrades that did not finish ------------------------------------------------------------
  // Where upgrades under way are recorded; without it (or with an empty folder) none are.
  void SetRecordStore(UpgradeRecordStore store) { records_ = std::move(store); }
  const UpgradeRecordStore& RecordStore() const { return records_; }
  // The wall clock of the records (seconds since 1970); std::time unless a test sets another.
  void SetWallClock(std::function<int64_t()> now) { wallClock_ = std::move(now); }
  // An ESC was identified: its record is looked up, and the offer becomes due.
  void Identified();
  // The record of an upgrade of the identified ESC that did not finish: same controller and
  // family, and the ESC does not report the recorded release. A record of an upgrade whose images
  // both arrived is removed once the ESC reports that release (it took, only late).
  std::optional<UpgradeRecord> UnfinishedUpgrade() const;
  // The notice about it: which release, since when, how far it got; "" when there is none.
  std::string UnfinishedUpgradeText() const;
  // True once per identification, when the window should offer the recovery now: the ESC is
  // identified and listed, no exchange runs, and the catalogue has the recorded release.
  bool RecoveryOfferDue();
  // Asks whether to program the recorded release again; Yes runs RecoverUpgrade.
  UpgradeOutcome OfferRecovery();
  // Programs the recorded release again whatever version the ESC reports now (the rules allowed
  // the change when it started), confirmed on the ESC like any upgrade. NotRun when no record
  // applies or the catalogue does not list the release for this ESC.
  UpgradeOutcome RecoverUpgrade();

 private:
  // Hello and identification again, for at most kConfirmWithinMs.
  EscAnswer IdentifyAgain();
  // "" when the ESC identifies itself again with `label`, else the text saying why the upgrade
  // could not be confirmed.
  std::string ConfirmUpgrade(const std::string& label);
  // The whole path to `chosen`: the rules, each step programmed and confirmed, the questions and
  // the closing message.
  UpgradeOutcome RunUpgradePath(const std::string& chosen, bool recovery);
  // The Upgrade command's frame around RunUpgradePath: flags, window, button.
  UpgradeOutcome RunCommand(const std::string& chosen, bool recovery);
  // Records how far the upgrade of recordLabel_ got (a record of the start is written just
  // before the first block goes out).
  void RecordPhase(UpgradePhase phase);
  // Selects the catalogue's entry for `label` in the firmware list; false (selection unchanged)
  // when the list has none.
  bool SelectRelease(const std::string& label);
  // The interim question with the plan on its own lines.
  std::string PlanQuestion(const UpgradeDecision& decision, const std::string& chosen) const;
  // About how long programming `labels` one after another takes; "" when a release cannot be read.
  std::string DurationText(const std::vector<std::string>& labels) const;
  // "upgrade_fail(result)" in the status line; the message window adds a line of advice.
  void ShowFailure(const std::string& result);
  std::string FailureAdvice(const std::string& result) const;
  // After a confirmed upgrade: the settings compared with `before`, and the offer to restore them.
  void OfferSettingsRestore(const SettingValues& before);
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
  std::string dataFolder_;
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

  UpgradeRecordStore records_{std::string()};
  std::function<int64_t()> wallClock_;
  std::optional<UpgradeRecord> unfinished_;  // of the ESC identified last
  bool offerDue_ = false;
  std::string recordLabel_;          // the release being programmed
  std::string recordVersionBefore_;  // what the ESC ran before it
  int64_t recordStartedAt_ = 0;
};

}  // namespace vestrel
