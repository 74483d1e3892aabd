#include "upgrade/Programmer.h"

#include "upgrade/FirmwareList.h"

#include <array>

#include "core/DiagnosticLog.h"
#include "core/Text.h"
#include "esc/Identity.h"
#include "firmware/UpgradePolicy.h"
#include "link/Handshake.h"

namespace vestrel {

bool ProgrammedVersionReported(const std::string& label, const std::string& reported) {
  // The identification field holds 16 characters: a longer label is compared as far as it fits.
  return SameVersion(label, reported) || SameVersion(label.substr(0, kIdentityFieldSize), reported);
}

EscAnswer FirmwareUpgrade::IdentifyAgain() {
  const uint32_t start = clock_.TickMs();
  const auto inTime = [&] { return clock_.TickMs() - start < kConfirmWithinMs; };
  while (inTime()) {
    const Handshake hello = SendHello(link_, clock_, kHandshakePauseMs, inTime);
    if (hello == Handshake::WriteFailed) {
      // The adaptor is gone (a write fails only after the link's own retries): nobody will
      // answer, and the user must hear that rather than of a silent ESC.
      EscAnswer gone;
      gone.adaptorGone = true;
      return gone;
    }
    if (hello != Handshake::Answered) continue;
    std::array<uint8_t, CommandLink::kAssemblySize> buffer{};
    if (link_.ReceiveBlocks(Code::ReadIdentification, buffer.data()) == LinkResult::Success) {
      const EscIdentity identity = ParseIdentity(buffer.data());
      return {true, false, identity.DriverVersion, identity.ControllerName, identity.FamilyTitle};
    }
  }
  return {};
}

std::string FirmwareUpgrade::ConfirmUpgrade(const std::string& label, const std::string& before) {
  const EscAnswer answer = IdentifyAgain();
  awake_.reset();  // the ESC answered or never will: the upgrade's result is decided
  lastAnswer_ = answer;
  if (answer.adaptorGone) {
    NoteEvent("upgrade not confirmed: the adaptor went before the ESC identified itself again");
    return FillIn(texts_.Lookup("upgrade_adaptor_gone",
                                "The upgrade could not be confirmed: the adaptor was unplugged "
                                "after version %1 was programmed. Plug it back in and check the "
                                "version the ESC reports."),
                  {VersionShown(label)});
  }
  if (!answer.answered) {
    NoteEvent("upgrade not confirmed: no identification within " +
              std::to_string(kConfirmWithinMs) + " ms");
    return FillIn(texts_.Lookup("upgrade_no_answer",
                                "The upgrade could not be confirmed: the ESC did not answer "
                                "within %1 seconds after version %2 was programmed."),
                  {std::to_string(kConfirmWithinMs / 1000), label});
  }
  NoteEvent("identified after programming: " + answer.version);
  if (answer.controller == state_.ControllerName && answer.family == state_.FamilyTitle &&
      ProgrammedVersionReported(label, answer.version)) {
    // The answer would be the same had the old firmware stayed: it proves nothing.
    if (!ReleaseConfirmable(label, before))
      return FillIn(texts_.Lookup("upgrade_indistinct",
                                  "The upgrade could not be confirmed: version %1 and the version "
                                  "before, %2, begin with the same 16 characters, which is all "
                                  "the ESC reports of its version."),
                    {label, before});
    return {};
  }
  return FillIn(texts_.Lookup("upgrade_unconfirmed",
                              "The upgrade could not be confirmed: the ESC reports version %1, "
                              "not the programmed version %2."),
                {answer.version, label});
}

}  // namespace vestrel
