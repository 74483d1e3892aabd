#include "upgrade/Programmer.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/DiagnosticLog.h"
#include "core/Text.h"
#include "firmware/Release.h"
#include "link/Handshake.h"

namespace vestrel {
namespace {

// The result texts of the hello before each section, by how it failed. A hello given up before
// any try went unanswered keeps the text held.
constexpr HandshakeTexts kSectionHello{"Connect Error.", "Return Error."};

}  // namespace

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
  // From the first block on the ESC's firmware is being replaced (the record of this step was
  // written before its first hello).
  if (code == Code::FirmwareSection1) transferStarted_ = true;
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
                       acknowledged) == LinkResult::Failure) {
    result = failText;
    return false;
  }
  return true;
}

bool FirmwareUpgrade::RecordPhase(UpgradePhase phase, std::string* why) {
  if (recordName_.empty()) return false;
  record_.phase = phase;
  return records_.Write(recordName_, record_, why);
}

std::string FirmwareUpgrade::ProgramFirmware(const std::string& label) {
  if (!ControllerLampLit(screen_) || state_.FamilyTitle.empty() || state_.ControllerName.empty())
    return "USB Error";
  refusal_.clear();
  transferStarted_ = false;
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
        ShowStatus(screen_, texts_.Message(state_.MessageKey) + "(Version " + version + ")...",
                   StatusMode::Line);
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
               {release.version}),
        texts_.LangSection);
  const uint32_t start = clock_.TickMs();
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

}  // namespace vestrel
