// The firmware upgrade: the programming sequence (catalogue release -> decoded package -> two
// hello-opened transfers) and the Upgrade command with the upgrade-path rules.
#pragma once

#include <string>

#include "core/Clock.h"
#include "core/Screen.h"
#include "core/State.h"
#include "core/Texts.h"
#include "link/CommandLink.h"

namespace vestrel {

// What the Upgrade command did.
struct UpgradeOutcome {
  enum class Kind {
    NotRun,     // no identified ESC, an exchange runs, or no release chosen
    Refused,    // the rules refuse the change (the message was shown)
    Declined,   // the question about the interim version was answered No
    Failed,     // programming failed; `result` holds the failing step's text
    Programmed  // programmed; the next identification confirms the version
  };
  Kind kind = Kind::NotRun;
  std::string label;   // the label programmed or tried (the interim one after a Yes)
  std::string result;  // "" or the failure text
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

  // The Upgrade command: rules, programming, and the closing message.
  UpgradeOutcome btnUpdateFirmwareClick();

 private:
  std::string ProgramRelease(const std::string& label, std::string result);
  // One hello-opened transfer of `image` with `code`; false ends the sequence.
  bool ProgramPhase(uint8_t code, const std::vector<uint8_t>& image, const char* failText,
                    std::string& result);

  CommandLink& link_;
  Clock& clock_;
  SessionState& state_;
  Screen& screen_;
  const LanguageTexts& texts_;
  std::string dataFolder_;
};

}  // namespace vestrel
