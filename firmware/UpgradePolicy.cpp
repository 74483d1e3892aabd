/*
 * Decides whether an ESC may change from its current version to a chosen label directly, only
 * through an interim label, or not at all, using one section of the version_control.ini rules per
 * kind of device. LoadUpgradeRules finds the file beside the catalogue, checks that it is a
 * readable regular UTF-8 file within the size limit, and otherwise records an error. DecideUpgrade
 * then refuses on that error, or locates the batches of both labels with FindBatches and reads the
 * "up<j>" or "down<j>" rule of the current batch. SameVersion compares labels, while Unambiguous
 * prepares them for display.
 */
#include "firmware/UpgradePolicy.h"

#include "core/Paths.h"
#include "core/Text.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace vestrel {
namespace {

// A batch or position number as the rules write it: decimal digits without a leading zero, at
// least 1. Anything else (a leading zero, a sign, a blank) is not a key the rules would look up.
std::optional<int64_t> ParseNumber(std::string_view digits) {
  // Ten digits at most keep the value below 10^10, far inside int64_t, so the loop cannot
  // overflow. A leading '0' also rejects "0" itself, so every accepted number is at least 1: "12"
  // gives 12, while "012" and "0" give nothing.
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
  // "version3_12" gives (3, 12). "versionnum3" fails here because no underscore follows the
  // prefix, so the count keys never pass for labels. "version3_1_2" fails later, because "1_2" is
  // not all digits.
  const size_t underscore = key.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  const auto batch = ParseNumber(key.substr(0, underscore));
  const auto position = ParseNumber(key.substr(underscore + 1));
  if (!batch || !position) return std::nullopt;
  return std::make_pair(*batch, *position);
}

// Only the first occurrence of each mark is replaced, "%1" before "%2". A text without either mark
// comes back unchanged.
std::string Substitute(std::string text, const std::string& first, const std::string& second) {
  for (const auto& [mark, value] :
       {std::pair<std::string, std::string>{"%1", first}, {"%2", second}})
    if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// Trimming both before and after the mark is dropped also removes a blank between label and mark:
// "16.7 @ " becomes "16.7 @", then "16.7 ", then "16.7".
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
  return Unambiguous(Comparable(label));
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
  return "The current version (" + Unambiguous(driverVersion) +
         ") can not be updated to the version (" + Unambiguous(chosen) + ")!";
}

std::string UpgradeInterimQuestion(const std::string& driverVersion, const std::string& chosen) {
  return "The current version (" + Unambiguous(driverVersion) +
         ") can not be  updated to the version (" + Unambiguous(chosen) +
         ") directly, do you want to update it to the interim version?";
}

namespace {

// The batches of `first` and `second` in the section (lowest-numbered wins), as the rules count
// them: batch j for j from 1 to N, label i of it for i from 1 to versionnum<j>.
struct Batches {
  std::optional<int64_t> first;
  std::optional<int64_t> second;
};
// counts caches versionnum<j> per batch, so each count is read once, however many entries name
// that batch.
Batches FindBatches(const IniFile& rules, const std::string& section, int batchCount,
                    const std::string& first, const std::string& second) {
  // Walking the section's entries gives the same answer as probing every j and i, without a loop
  // over numbers that a damaged file can make as large as it likes.
  std::unordered_map<int64_t, int> counts;
  const auto countOf = [&](int64_t batch) {
    auto it = counts.find(batch);
    if (it == counts.end())
      it =
          counts.emplace(batch, rules.ReadInteger(section, "versionnum" + std::to_string(batch), 0))
              .first;
    return it->second;
  };
  Batches found;
  for (const auto& [key, value] : rules.Entries(section)) {
    const auto parsed = ParseVersionKey(key);
    if (!parsed) continue;
    const auto [batch, position] = *parsed;
    // An entry beyond the section's "batch", or beyond its batch's versionnum<j>, is not part of
    // the rules. With versionnum1=2, "version1_3" is ignored.
    if (batch > batchCount || position > countOf(batch)) continue;
    // Values are compared byte for byte here, not with SameVersion. A label listed in batches 2
    // and 1 keeps 1.
    if (value == first && (!found.first || batch < *found.first)) found.first = batch;
    if (value == second && (!found.second || batch < *found.second)) found.second = batch;
  }
  return found;
}

std::string SectionOf(const std::string& familyTitle, const std::string& controllerName) {
  return familyTitle + " " + controllerName;
}

}  // namespace

bool SectionHasRules(const IniFile& rules, const std::string& familyTitle,
                     const std::string& controllerName) {
  // A "batch" that is missing, zero or negative counts as no rules.
  return rules.ReadInteger(SectionOf(familyTitle, controllerName), "batch", 0) > 0;
}

bool RulesListVersion(const IniFile& rules, const std::string& familyTitle,
                      const std::string& controllerName, const std::string& label) {
  const std::string section = SectionOf(familyTitle, controllerName);
  const int batchCount = rules.ReadInteger(section, "batch", 0);
  if (batchCount <= 0) return false;
  // Both labels are the same, so either field answers; first is read.
  return FindBatches(rules, section, batchCount, label, label).first.has_value();
}

UpgradeDecision DecideUpgrade(const IniFile& rules, const std::string& familyTitle,
                              const std::string& controllerName, const std::string& driverVersion,
                              const std::string& chosen, const LanguageTexts& texts) {
  const std::string section = SectionOf(familyTitle, controllerName);
  const int batchCount = rules.ReadInteger(section, "batch", 0);
  // With no rules, the chosen label itself is programmed.
  if (batchCount <= 0) return {UpgradeAction::ProgramDirectly, chosen, {}};
  const Batches batches = FindBatches(rules, section, batchCount, driverVersion, chosen);
  const std::optional<int64_t>& current = batches.first;
  const std::optional<int64_t>& target = batches.second;
  // A label that no batch lists, on either side, refuses the change.
  if (!current || !target)
    return {UpgradeAction::Refuse, {}, UpgradeRefusalText(driverVersion, chosen)};
  if (*current == *target) return {UpgradeAction::ProgramDirectly, chosen, {}};

  // The key names the batch being left: a current batch of 2 and a target of 4 read "up2", while a
  // current batch of 3 and a target of 1 read "down3".
  const std::string ruleKey = (*current > *target ? "down" : "up") + std::to_string(*current);
  const std::string interim = rules.ReadString(section, ruleKey, "");
  // A missing or empty rule means this direction out of the batch is refused.
  if (interim.empty())
    return {UpgradeAction::Refuse, {}, UpgradeRefusalText(driverVersion, chosen)};
  // The interim label is returned as written and is not checked against the batches here. Only a
  // match with the current version is caught, because that would repeat forever.
  if (SameVersion(interim, driverVersion))
    return {UpgradeAction::Refuse, {}, InterimIsCurrentText(texts, driverVersion, chosen)};
  return {UpgradeAction::AskInterim, interim, UpgradeInterimQuestion(driverVersion, chosen)};
}

UpgradeDecision DecideUpgrade(const UpgradeRules& rules, const std::string& familyTitle,
                              const std::string& controllerName, const std::string& driverVersion,
                              const std::string& chosen, const LanguageTexts& texts) {
  // An unusable file refuses every change, even for a device that has no section in it.
  if (!rules.error.empty()) return {UpgradeAction::Refuse, {}, rules.error};
  return DecideUpgrade(rules.rules, familyTitle, controllerName, driverVersion, chosen, texts);
}

std::string RulesPathFor(const std::string& catalogue) {
  // Only '/' counts as a separator: "/data/settings.db3" gives "/data/version_control.ini", and a
  // bare "settings.db3" gives "version_control.ini".
  const size_t slash = catalogue.find_last_of('/');
  return (slash == std::string::npos ? std::string() : catalogue.substr(0, slash + 1)) +
         kVersionControlFileName;
}

UpgradeRules LoadUpgradeRules(const std::string& path, const LanguageTexts& texts) {
  namespace fs = std::filesystem;
  UpgradeRules loaded;
  loaded.path = path;
  // Returns a copy carrying the error, with present still false and rules empty. The path fills
  // "%1".
  const auto refuse = [&](const char* key, const char* english) {
    loaded.error = Substitute(texts.Lookup(key, english), path, {});
    return loaded;
  };
  std::error_code error;
  const fs::path file = FsPath(path);
  // symlink_status looks at the link itself, so a link to nothing exists here but fails the check
  // after fs::status and gets its own message.
  const fs::file_status link = fs::symlink_status(file, error);
  // A file the tool may not even look at is one it cannot read, not one that is not there.
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
    return refuse("rules_unreadable",
                  "The upgrade rules (%1) cannot be read. Nothing was programmed.");
  // No file, or a path through something that is not a folder, means no rules: error stays empty
  // and present stays false.
  if (!fs::exists(link)) return loaded;  // no rules
  const fs::file_status status = fs::status(file, error);
  if (!fs::exists(status))
    return refuse("rules_dangling",
                  "The upgrade rules (%1) are a link to a file that is not there. Nothing was "
                  "programmed.");
  if (!fs::is_regular_file(status))
    return refuse("rules_not_file",
                  "The upgrade rules (%1) are not a regular file. Nothing was programmed.");
  // When file_size fails, the size check is skipped, and the error still refuses the file after
  // the read attempt.
  const uintmax_t size = fs::file_size(file, error);
  if (!error && size > kIniFileSizeLimit)
    return refuse("rules_too_large",
                  "The upgrade rules (%1) are larger than 1 MB and were not read. Nothing was "
                  "programmed.");
  std::ifstream in(file, std::ios::binary);
  std::string bytes;
  if (in) {
    // One byte past the limit is read, so a file that grew after file_size is still caught by the
    // size check after the read.
    bytes.resize(kIniFileSizeLimit + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
  }
  if (error || !in.is_open() || in.bad())
    return refuse("rules_unreadable",
                  "The upgrade rules (%1) cannot be read. Nothing was programmed.");
  if (bytes.size() > kIniFileSizeLimit)
    return refuse("rules_too_large",
                  "The upgrade rules (%1) are larger than 1 MB and were not read. Nothing was "
                  "programmed.");
  // Labels are compared byte for byte: text in another encoding (UTF-16 as some editors save)
  // would match nothing and so refuse or allow the wrong changes.
  if (!IsUtf8Text(bytes))
    return refuse("rules_not_text",
                  "The upgrade rules (%1) are not UTF-8 or ASCII text (saved as UTF-16?). "
                  "Nothing was programmed.");
  loaded.rules = IniFile::Parse(bytes);
  // present is set only after every check has passed and the bytes are parsed.
  loaded.present = true;
  return loaded;
}

}  // namespace vestrel
