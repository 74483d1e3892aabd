#include "upgrade/FirmwareList.h"

#include <algorithm>

#include "core/Text.h"
#include "esc/Identity.h"

namespace vestrel {

const char* ReleaseVerdictName(ReleaseVerdict verdict) {
  switch (verdict) {
    case ReleaseVerdict::Installed:
      return "installed";
    case ReleaseVerdict::Direct:
      return "direct";
    case ReleaseVerdict::ViaInterim:
      return "via";
    case ReleaseVerdict::Refused:
      return "refused";
    case ReleaseVerdict::Finishes:
      return "finishes";
  }
  return "refused";
}

const ReleaseChoice* FirmwareChoices::Find(const std::string& label) const {
  for (const ReleaseChoice& entry : entries)
    if (entry.label == label) return &entry;
  return nullptr;
}

const ReleaseChoice* FirmwareChoices::FindFinishing(const std::string& name) const {
  for (const ReleaseChoice& entry : entries)
    for (const StoredUpgradeRecord& stored : entry.records)
      if (stored.name == name) return &entry;
  return nullptr;
}

bool ReleaseConfirmable(const std::string& label, const std::string& before) {
  if (SameVersion(label, before)) return true;  // programmed again: the same answer is right
  return !SameVersion(label.substr(0, kIdentityFieldSize), before);
}

bool RecordFitsEsc(const UpgradeRecord& record, const UpgradeRules& rules, const EscFacts& esc) {
  if (record.controller != esc.controller || record.family != esc.family) return false;
  if (SameVersion(record.label, esc.driverVersion)) return false;
  if (SameVersion(record.versionBefore, esc.driverVersion)) return true;
  // A version the rules list is a working firmware of this kind: an ESC that reports one was not
  // left half-written. Without usable rules every version is possible.
  return !rules.error.empty() ||
         !RulesListVersion(rules.rules, esc.family, esc.controller, esc.driverVersion);
}

FirmwareChoices DecideFirmwareChoices(const UpgradeRules& rules, const EscFacts& esc,
                                      const std::vector<std::string>& labels,
                                      const std::vector<StoredUpgradeRecord>& records,
                                      const std::function<bool(const std::string&)>& inCatalogue,
                                      const LanguageTexts& texts) {
  FirmwareChoices choices;
  for (const StoredUpgradeRecord& stored : records) {
    if (stored.record.controller != esc.controller || stored.record.family != esc.family) continue;
    if (stored.record.phase == UpgradePhase::Sent &&
        SameVersion(stored.record.label, esc.driverVersion)) {
      choices.settled.push_back(stored);
      continue;
    }
    if (RecordFitsEsc(stored.record, rules, esc)) choices.recoverable.push_back(stored);
  }

  for (const std::string& label : labels) {
    ReleaseChoice entry;
    entry.label = label;
    entry.unconfirmable = !ReleaseConfirmable(label, esc.driverVersion);
    if (SameVersion(label, esc.driverVersion) && choices.installed < 0) {
      entry.verdict = ReleaseVerdict::Installed;
      choices.installed = static_cast<int>(choices.entries.size());
    } else {
      const UpgradeDecision decision =
          DecideUpgrade(rules, esc.family, esc.controller, esc.driverVersion, label, texts);
      switch (decision.action) {
        case UpgradeAction::ProgramDirectly:
          entry.verdict = ReleaseVerdict::Direct;
          break;
        case UpgradeAction::AskInterim:
          // An interim version that is the entry itself is one step, as a direct one is.
          if (SameVersion(decision.label, label)) {
            entry.verdict = ReleaseVerdict::Direct;
          } else {
            entry.verdict = ReleaseVerdict::ViaInterim;
            entry.interim = decision.label;
          }
          break;
        case UpgradeAction::Refuse:
          entry.verdict = ReleaseVerdict::Refused;
          entry.reason = decision.message;
          break;
      }
    }
    choices.entries.push_back(std::move(entry));
  }
  // The list runs from the highest key down: what comes after the installed release is older.
  for (size_t i = static_cast<size_t>(choices.installed + 1);
       choices.installed >= 0 && i < choices.entries.size(); ++i)
    choices.entries[i].older = true;

  // The releases of upgrades cut short, exactly as recorded: a hidden interim release is added to
  // the list for it, and "V3.00@" is never stood in for by "V3.00".
  for (const StoredUpgradeRecord& stored : choices.recoverable) {
    const std::string& label = stored.record.label;
    auto it = std::find_if(choices.entries.begin(), choices.entries.end(),
                           [&](const ReleaseChoice& entry) { return entry.label == label; });
    if (it == choices.entries.end()) {
      // An ESC the catalogue does not list has no list to add it to.
      if (labels.empty() || !inCatalogue || !inCatalogue(label)) continue;
      ReleaseChoice entry;
      entry.label = label;
      entry.hidden = true;
      choices.entries.push_back(std::move(entry));
      it = choices.entries.end() - 1;
    }
    it->verdict = ReleaseVerdict::Finishes;
    it->interim.clear();
    it->reason.clear();
    it->records.push_back(stored);
  }

  // Preselected: the release that finishes the newest upgrade cut short; else the newest release
  // the rules allow that is newer than the installed one; else the installed one; else the first.
  const auto count = static_cast<int>(choices.entries.size());
  for (int i = 0; i < count && choices.preselected < 0; ++i)
    if (choices.entries[static_cast<size_t>(i)].verdict == ReleaseVerdict::Finishes &&
        !choices.recoverable.empty() &&
        choices.entries[static_cast<size_t>(i)].records.front().name ==
            choices.recoverable.front().name)
      choices.preselected = i;
  for (int i = 0; i < count && choices.preselected < 0; ++i) {
    const ReleaseChoice& entry = choices.entries[static_cast<size_t>(i)];
    if (choices.installed >= 0 && i >= choices.installed) break;
    if (entry.hidden) continue;
    if (entry.verdict == ReleaseVerdict::Direct || entry.verdict == ReleaseVerdict::ViaInterim ||
        entry.verdict == ReleaseVerdict::Finishes)
      choices.preselected = i;
  }
  if (choices.preselected < 0) choices.preselected = choices.installed >= 0 ? choices.installed : 0;
  if (count == 0) choices.preselected = -1;
  return choices;
}

}  // namespace vestrel
