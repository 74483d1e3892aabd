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
#include <vector>

#include "core/IniFile.h"
#include "core/Texts.h"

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
//
// An interim label that is the ESC's current version (blanks at either end and a trailing "@" or
// "$" aside) would be programmed again and again without ever reaching the chosen one: such a rule
// is refused with its own message, in the language of `texts`.
UpgradeDecision DecideUpgrade(const IniFile& rules, const std::string& familyTitle,
                              const std::string& controllerName, const std::string& driverVersion,
                              const std::string& chosen, const LanguageTexts& texts = {});

// The rules of the catalogue in use: the version_control.ini in the folder that holds that
// catalogue, read anew for each decision. No file means no rules. A file that is there but cannot
// be used (not a regular file, a link to nothing, unreadable, too large, not UTF-8 or ASCII text)
// is no reason to drop the rules it may hold: `error` then says so, in the language of `texts`,
// and every change is refused until it is mended.
struct UpgradeRules {
  std::string path;      // the file looked for
  bool present = false;  // the file was there and was read
  IniFile rules;
  std::string error;  // "" when the rules (or their absence) can be used
};
UpgradeRules LoadUpgradeRules(const std::string& path, const LanguageTexts& texts);
// The rules file that goes with the catalogue at `catalogue` (a path to settings.db3).
std::string RulesPathFor(const std::string& catalogue);

// The decision of DecideUpgrade under `rules`, or a refusal with the reason they cannot be used.
UpgradeDecision DecideUpgrade(const UpgradeRules& rules, const std::string& familyTitle,
                              const std::string& controllerName, const std::string& driverVersion,
                              const std::string& chosen, const LanguageTexts& texts);

// Whether the section of this kind of ESC has rules, and whether they list `label` in a batch.
bool SectionHasRules(const IniFile& rules, const std::string& familyTitle,
                     const std::string& controllerName);
bool RulesListVersion(const IniFile& rules, const std::string& familyTitle,
                      const std::string& controllerName, const std::string& label);

// The same version for the purpose of a rule: blanks and control characters at either end, and one
// trailing "@" or "$" of a hidden label, do not count.
bool SameVersion(const std::string& a, const std::string& b);
// A label as the user reads it: without the mark that keeps a release out of the list, and with
// its control characters escaped (core/Text.h Unambiguous). For showing only, never to compare.
std::string VersionShown(const std::string& label);

// The two message texts.
std::string UpgradeRefusalText(const std::string& driverVersion, const std::string& chosen);
std::string UpgradeInterimQuestion(const std::string& driverVersion, const std::string& chosen);
// The refusal of a rule whose interim version is the current one.
std::string InterimIsCurrentText(const LanguageTexts& texts, const std::string& driverVersion,
                                 const std::string& chosen);

}  // namespace vestrel
