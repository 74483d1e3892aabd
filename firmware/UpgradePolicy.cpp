#include "firmware/UpgradePolicy.h"

#include "core/Text.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace vestrel {
namespace {

// A batch or position number as the rules write it: decimal digits without a leading zero, at
// least 1. Anything else (a leading zero, a sign, a blank) is not a key the rules would look up.
std::optional<int64_t> ParseNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 10 || digits.front() == '0') return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// "version<j>_<i>" (already in lower case) -> (j, i).
std::optional<std::pair<int64_t, int64_t>> ParseVersionKey(std::string_view key) {
  constexpr std::string_view kPrefix = "version";
  if (key.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  key.remove_prefix(kPrefix.size());
  const size_t underscore = key.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  const auto batch = ParseNumber(key.substr(0, underscore));
  const auto position = ParseNumber(key.substr(underscore + 1));
  if (!batch || !position) return std::nullopt;
  return std::make_pair(*batch, *position);
}

std::string Substitute(std::string text, const std::string& first, const std::string& second) {
  for (const auto& [mark, value] :
       {std::pair<std::string, std::string>{"%1", first}, {"%2", second}})
    if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

std::string Comparable(const std::string& label) {
  std::string text = TrimControl(label);
  if (!text.empty() && (text.back() == '@' || text.back() == '$')) text.pop_back();
  return TrimControl(text);
}

}  // namespace

bool SameVersion(const std::string& a, const std::string& b) {
  return Comparable(a) == Comparable(b);
}

std::string VersionShown(const std::string& label) {
  return Comparable(label);
}

std::string InterimIsCurrentText(const LanguageTexts& texts, const std::string& driverVersion,
                                 const std::string& chosen) {
  return Substitute(texts.Lookup("rules_interim_current",
                                 "The upgrade rules name the current version (%1) as the interim "
                                 "version on the way to the version (%2), which would never get "
                                 "there. Nothing was programmed."),
                    driverVersion, chosen);
}

std::string UpgradeRefusalText(const std::string& driverVersion, const std::string& chosen) {
  return "The current version (" + driverVersion + ") can not be updated to the version (" +
         chosen + ")!";
}

std::string UpgradeInterimQuestion(const std::string& driverVersion, const std::string& chosen) {
  return "The current version (" + driverVersion + ") can not be  updated to the version (" +
         chosen + ") directly, do you want to update it to the interim version?";
}

UpgradeDecision DecideUpgrade(const IniFile& rules, const std::string& familyTitle,
                              const std::string& controllerName, const std::string& driverVersion,
                              const std::string& chosen, const LanguageTexts& texts) {
  const std::string section = familyTitle + " " + controllerName;
  const int batchCount = rules.ReadInteger(section, "batch", 0);
  if (batchCount <= 0) return {UpgradeAction::ProgramDirectly, chosen, {}};

  // Batch j counts for j from 1 to N, and label i of it for i from 1 to versionnum<j>; a label
  // listed in several batches belongs to the lowest-numbered one. Walking the section's entries
  // gives the same answer as probing every j and i, without a loop over numbers that a damaged
  // file can make as large as it likes.
  std::unordered_map<int64_t, int> counts;
  const auto countOf = [&](int64_t batch) {
    auto it = counts.find(batch);
    if (it == counts.end())
      it =
          counts.emplace(batch, rules.ReadInteger(section, "versionnum" + std::to_string(batch), 0))
              .first;
    return it->second;
  };
  std::optional<int64_t> current;
  std::optional<int64_t> target;
  for (const auto& [key, value] : rules.Entries(section)) {
    const auto parsed = ParseVersionKey(key);
    if (!parsed) continue;
    const auto [batch, position] = *parsed;
    if (batch > batchCount || position > countOf(batch)) continue;
    if (value == driverVersion && (!current || batch < *current)) current = batch;
    if (value == chosen && (!target || batch < *target)) target = batch;
  }

  if (!current || !target)
    return {UpgradeAction::Refuse, {}, UpgradeRefusalText(driverVersion, chosen)};
  if (*current == *target) return {UpgradeAction::ProgramDirectly, chosen, {}};

  const std::string ruleKey = (*current > *target ? "down" : "up") + std::to_string(*current);
  const std::string interim = rules.ReadString(section, ruleKey, "");
  if (interim.empty())
    return {UpgradeAction::Refuse, {}, UpgradeRefusalText(driverVersion, chosen)};
  if (SameVersion(interim, driverVersion))
    return {UpgradeAction::Refuse, {}, InterimIsCurrentText(texts, driverVersion, chosen)};
  return {UpgradeAction::AskInterim, interim, UpgradeInterimQuestion(driverVersion, chosen)};
}

UpgradeRules LoadUpgradeRules(const std::string& path, const LanguageTexts& texts) {
  IniLoad status = IniLoad::Missing;
  UpgradeRules loaded{IniFile::Load(path, &status), {}};
  switch (status) {
    case IniLoad::Read:
    case IniLoad::Missing:
      break;
    case IniLoad::NotAFile:
      loaded.error = texts.Lookup("rules_not_file",
                                  "The upgrade rules (version_control.ini) are not a regular "
                                  "file. Nothing was programmed.");
      break;
    case IniLoad::Unreadable:
      loaded.error = texts.Lookup("rules_unreadable",
                                  "The upgrade rules (version_control.ini) cannot be read. "
                                  "Nothing was programmed.");
      break;
    case IniLoad::TooLarge:
      loaded.error = texts.Lookup("rules_too_large",
                                  "The upgrade rules (version_control.ini) are larger than 1 MB "
                                  "and were not read. Nothing was programmed.");
      break;
  }
  return loaded;
}

UpgradeDecision PlanUpgrade(const std::string& rulesPath, const LanguageTexts& texts,
                            const std::string& familyTitle, const std::string& controllerName,
                            const std::string& driverVersion, const std::string& chosen) {
  const UpgradeRules loaded = LoadUpgradeRules(rulesPath, texts);
  if (!loaded.error.empty()) return {UpgradeAction::Refuse, {}, loaded.error};
  return DecideUpgrade(loaded.rules, familyTitle, controllerName, driverVersion, chosen, texts);
}

FirmwareListPlan PlanFirmwareList(const UpgradeRules& rules, const std::string& familyTitle,
                                  const std::string& controllerName,
                                  const std::string& driverVersion,
                                  const std::vector<std::string>& labels) {
  FirmwareListPlan plan;
  int installed = -1;
  for (const std::string& label : labels) {
    FirmwareEntry entry{label, EntryKind::Refused, {}};
    if (SameVersion(label, driverVersion)) {
      entry.kind = EntryKind::Installed;
    } else if (rules.error.empty()) {
      const UpgradeDecision decision =
          DecideUpgrade(rules.rules, familyTitle, controllerName, driverVersion, label);
      switch (decision.action) {
        case UpgradeAction::ProgramDirectly:
          entry.kind = EntryKind::Direct;
          break;
        case UpgradeAction::AskInterim:
          // An interim version that is the entry itself takes one step, as a direct one does.
          if (!SameVersion(decision.label, label)) {
            entry.kind = EntryKind::ViaInterim;
            entry.interim = decision.label;
          } else {
            entry.kind = EntryKind::Direct;
          }
          break;
        case UpgradeAction::Refuse:
          break;
      }
    }
    const int index = static_cast<int>(plan.entries.size());
    if (entry.kind == EntryKind::Installed && installed < 0) installed = index;
    if (plan.preselected < 0 &&
        (entry.kind == EntryKind::Direct || entry.kind == EntryKind::ViaInterim))
      plan.preselected = index;
    plan.entries.push_back(std::move(entry));
  }
  if (plan.preselected < 0)
    plan.preselected = installed >= 0 ? installed : (labels.empty() ? -1 : 0);
  return plan;
}

}  // namespace vestrel
