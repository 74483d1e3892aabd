// The upgrade-path rules of version_control.ini: which version changes are allowed directly, which
// must pass an interim version first, and which are refused.
//
// One section per kind of device, named FamilyTitle + " " + ControllerName. "batch" is the number
// N of batches; batch j lists "versionnum<j>" labels as "version<j>_<i>"; "up<j>" and "down<j>"
// name the interim label for leaving batch j towards a higher or a lower batch (missing or empty:
// refused). A label listed in several batches belongs to the lowest-numbered one. The format for
// catalogue maintainers is described in docs/version-control.md.
#pragma once

#include <string>

#include "core/IniFile.h"

namespace vestrel {

inline constexpr const char* kVersionControlFileName = "version_control.ini";

enum class UpgradeAction {
  ProgramDirectly,  // program `label` (the chosen label) without a question
  Refuse,           // show `message` with an OK button; nothing is programmed
  AskInterim,       // ask `message` (Yes/No); on Yes program `label` (the interim label)
};

struct UpgradeDecision {
  UpgradeAction action = UpgradeAction::ProgramDirectly;
  std::string label;
  std::string message;
};

// The rules for a change of the ESC from `driverVersion` to the label `chosen`. No section, or a
// batch count that is not above 0, means no rules: the change is direct.
//
// In a section with rules, a label that no batch lists has no batch to compare. Such a change is
// refused (with the usual refusal text), whichever side is missing: the rules are a list of the
// versions the maintainer has vetted, and a version outside it could otherwise be reached, or be
// left, without the interim step the maintainer requires. An interim label must therefore itself
// be listed, in the batch it leads into.
UpgradeDecision DecideUpgrade(const IniFile& rules, const std::string& familyTitle,
                              const std::string& controllerName, const std::string& driverVersion,
                              const std::string& chosen);

// The two message texts.
std::string UpgradeRefusalText(const std::string& driverVersion, const std::string& chosen);
std::string UpgradeInterimQuestion(const std::string& driverVersion, const std::string& chosen);

}  // namespace vestrel
