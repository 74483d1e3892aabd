// The upgrade-path rules over arbitrary rules files: the decision must come quickly whatever
// counts the file claims, and it must be one of the three outcomes with its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/IniFile.h"
#include "firmware/UpgradePolicy.h"

using namespace vestrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const IniFile rules = IniFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const char* current : {"V1", "V2", "V3"}) {
    for (const char* chosen : {"V1", "V3", "V2@"}) {
      const UpgradeDecision decision = DecideUpgrade(rules, "AIRPLANE", "C60", current, chosen);
      switch (decision.action) {
        case UpgradeAction::ProgramDirectly:
          if (decision.label != chosen || !decision.message.empty()) std::abort();
          break;
        case UpgradeAction::Refuse:
          if (decision.message != UpgradeRefusalText(current, chosen) &&
              decision.message != InterimIsCurrentText({}, current, chosen))
            std::abort();
          break;
        case UpgradeAction::AskInterim:
          if (decision.label.empty() || decision.message != UpgradeInterimQuestion(current, chosen))
            std::abort();
          break;
      }
    }
  }
  return 0;
}
