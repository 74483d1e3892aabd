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
    NotRun,     // no identified ESC, an exchange runs, or no release chosen
    Refused,    // the rules refuse the change, or another ESC answered (the message was shown)
    Declined,   // a question about the interim version was answered No
    Failed,     // programming failed or was not confirmed; `result` holds the text
    Programmed  // programmed and confirmed: the ESC reports the chosen version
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
  // rules make of it, and selects the newest entry the rules allow.
  void MarkFirmwareList(const std::vector<std::string>& labels);

  // The Upgrade command: rules, programming, and the closing message.
  UpgradeOutcome btnUpdateFirmwareClick();

 private:
  // Hello and identification again, for at most kConfirmWithinMs.
  EscAnswer IdentifyAgain();
  // "" when the ESC identifies itself again with `label`, else the text saying why the upgrade
  // could not be confirmed.
  std::string ConfirmUpgrade(const std::string& label);
  // The whole path to `chosen`: the rules, each step programmed and confirmed, the questions and
  // the closing message.
  UpgradeOutcome RunUpgradePath(const std::string& chosen);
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
                    bool checkIdentity, std::string& result);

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
};

}  // namespace vestrel
