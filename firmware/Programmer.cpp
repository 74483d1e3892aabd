#include "firmware/Programmer.h"

#include <exception>
#include <vector>

#include "core/DiagnosticLog.h"
#include "core/IniFile.h"
#include "firmware/Catalogue.h"
#include "firmware/Package.h"
#include "firmware/UpgradePolicy.h"

namespace vestrel {
namespace {

constexpr int kHelloTries = 10;
constexpr uint32_t kAttemptPauseMs = 50;
constexpr uint32_t kSectionSettleMs = 1000;

void Note(const std::string& text) {
  if (DiagnosticLog* log = ActiveDiagnosticLog()) log->Event(text);
}

}  // namespace

bool FirmwareUpgrade::ProgramPhase(uint8_t code, const std::vector<uint8_t>& image,
                                   const char* failText, std::string& result) {
  for (int tries = 0;;) {
    WaitMs(clock_, kAttemptPauseMs);
    if (tries >= kHelloTries || !state_.Connected || !state_.DeviceAnswering) return false;
    if (link_.SendCommand(Code::Hello) == 0) {
      result = "Connect Error.";
      return false;
    }
    if (link_.WaitAck(Code::HelloAnswer, 10) != 0) {
      result = "Return Error.";
      ++tries;
      continue;
    }
    if (link_.SendBlocks(code, image.data(), static_cast<int>(image.size()), kSectionSettleMs) ==
        0) {
      result = failText;
      return false;
    }
    return true;
  }
}

std::string FirmwareUpgrade::ProgramFirmware(const std::string& label) {
  if (!LampLit() || state_.FamilyTitle.empty() || state_.ControllerName.empty()) return "USB Error";
  std::string result = "Error.";
  try {
    result = ProgramRelease(label, result);
  } catch (const std::exception&) {
    // A failed memory request while decoding: the sequence ends with the text it held.
  }
  screen_.SetProgressVisible(false);
  return result;
}

std::string FirmwareUpgrade::ProgramRelease(const std::string& label, std::string result) {
  // The package belongs to the query's statement, so it is decrypted while the row is open.
  std::vector<uint8_t> content;
  std::string decryptResult = PackageResult::kError;
  const std::string queryResult = QueryProgram(
      state_.DbPath, state_.ControllerName, state_.FamilyTitle, label,
      [&](const std::string& version, std::span<const uint8_t> package) {
        state_.MessageKey = "upgrade_drive";
        ShowStatus(screen_, texts_.Message(state_.MessageKey) + "(Version " + version + ")...", 0);
        decryptResult = DecryptPackageContent(package, version, content);
      });
  if (!queryResult.empty()) return queryResult;
  if (!decryptResult.empty()) return decryptResult;

  DecodedPackage decoded = DecodeContent(content);
  content.clear();
  content.shrink_to_fit();
  if (!decoded.result.empty()) return decoded.result;

  Note("programming " + label + ": image 1 " + std::to_string(decoded.image1.size()) +
       " bytes, image 2 " + std::to_string(decoded.image2.size()) + " bytes");
  screen_.SetProgressMaximum(static_cast<int>(decoded.image1.size() + decoded.image2.size()));
  screen_.SetProgressPosition(0);
  screen_.SetProgressVisible(true);
  if (ProgramPhase(Code::FirmwareSection1, decoded.image1, "Communicate Error.", result) &&
      ProgramPhase(Code::FirmwareSection2, decoded.image2, "Program Error.", result))
    result.clear();
  Note("programming result: " + (result.empty() ? std::string("success") : result));
  return result;
}

UpgradeOutcome FirmwareUpgrade::btnUpdateFirmwareClick() {
  UpgradeOutcome outcome;
  if (state_.DeviceAnswering || !state_.Connected) return outcome;
  state_.DeviceAnswering = true;
  screen_.SetWindowEnabled(false);

  std::string chosen = screen_.SoftwareText();
  if (!chosen.empty()) {
    const IniFile rules = IniFile::Load(dataFolder_ + kVersionControlFileName);
    const UpgradeDecision decision = DecideUpgrade(rules, state_.FamilyTitle, state_.ControllerName,
                                                   state_.DriverVersion, chosen);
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
  if (LampLit()) screen_.SetButtonEnabled(Button::btnUpdateFirmware, true);
  screen_.SetWindowEnabled(true);
  return outcome;
}

}  // namespace vestrel
