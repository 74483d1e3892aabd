#include "firmware/Programmer.h"

#include <exception>
#include <vector>

#include "core/DiagnosticLog.h"
#include "core/IniFile.h"
#include "firmware/Release.h"
#include "firmware/UpgradePolicy.h"
#include "link/Handshake.h"

namespace vestrel {
namespace {

constexpr uint32_t kSectionSettleMs = 1000;

// The result texts of the hello before each section, by how it failed. A hello given up before
// any try went unanswered keeps the text held.
constexpr HandshakeTexts kSectionHello{"Connect Error.", "Return Error."};

}  // namespace

bool FirmwareUpgrade::ProgramPhase(uint8_t code, const std::vector<uint8_t>& image,
                                   const char* failText, std::string& result) {
  const Handshake hello = SendHello(link_, clock_, kHandshakePauseMs,
                                    [&] { return state_.Connected && state_.DeviceAnswering; });
  if (!HandshakeAnswered(hello, kSectionHello, result)) return false;
  if (link_.SendBlocks(code, image.data(), static_cast<int>(image.size()), kSectionSettleMs) == 0) {
    result = failText;
    return false;
  }
  return true;
}

std::string FirmwareUpgrade::ProgramFirmware(const std::string& label) {
  if (!ControllerLampLit(screen_) || state_.FamilyTitle.empty() || state_.ControllerName.empty())
    return "USB Error";
  std::string result = "Error.";
  try {
    result = ProgramRelease(label, result);
  } catch (const std::exception&) {
    // A failed memory request outside the release pipeline (which reports its own as "Error."):
    // the sequence ends with the text it held.
  }
  screen_.SetProgressVisible(false);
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

  NoteEvent("programming " + label + ": image 1 " + std::to_string(release.image1.size()) +
            " bytes, image 2 " + std::to_string(release.image2.size()) + " bytes");
  screen_.SetProgressMaximum(static_cast<int>(release.image1.size() + release.image2.size()));
  screen_.SetProgressPosition(0);
  screen_.SetProgressVisible(true);
  if (ProgramPhase(Code::FirmwareSection1, release.image1, "Communicate Error.", result) &&
      ProgramPhase(Code::FirmwareSection2, release.image2, "Program Error.", result))
    result.clear();
  NoteEvent("programming result: " + (result.empty() ? std::string("success") : result));
  return result;
}

UpgradeOutcome FirmwareUpgrade::btnUpdateFirmwareClick() {
  UpgradeOutcome outcome;
  if (state_.DeviceAnswering || !state_.Connected) return outcome;
  state_.DeviceAnswering = true;
  screen_.SetWindowEnabled(false);

  std::string chosen = screen_.SoftwareText();
  if (!chosen.empty()) {
    const UpgradeDecision decision =
        PlanUpgrade(dataFolder_ + kVersionControlFileName, texts_, state_.FamilyTitle,
                    state_.ControllerName, state_.DriverVersion, chosen);
    switch (decision.action) {
      case UpgradeAction::ProgramDirectly:
        break;
      case UpgradeAction::Refuse:
        screen_.ShowInformationBox(decision.message);
        chosen.clear();
        outcome.kind = UpgradeOutcome::Kind::Refused;
        break;
      case UpgradeAction::AskInterim:
        chosen = screen_.AskYesNo(decision.message) ? decision.label : std::string();
        if (chosen.empty()) outcome.kind = UpgradeOutcome::Kind::Declined;
        break;
    }
  }

  if (chosen.empty()) {
    state_.DeviceAnswering = false;
  } else {
    const std::string result = ProgramFirmware(chosen);
    state_.DeviceAnswering = false;
    outcome.label = chosen;
    outcome.result = result;
    outcome.kind = result.empty() ? UpgradeOutcome::Kind::Programmed : UpgradeOutcome::Kind::Failed;
    if (result.empty()) {
      state_.Connected = false;  // the next poll identifies the ESC afresh
      state_.UpgradeVerifyLabel = chosen;
      state_.MessageKey = "upgrade_succ";
      ShowStatus(screen_, texts_.Message(state_.MessageKey), 2);
    } else {
      state_.MessageKey = "upgrade_fail";
      ShowStatus(screen_, texts_.Message(state_.MessageKey) + "(" + result + ")", 2);
    }
  }
  if (ControllerLampLit(screen_)) screen_.SetButtonEnabled(Button::btnUpdateFirmware, true);
  screen_.SetWindowEnabled(true);
  return outcome;
}

}  // namespace vestrel
