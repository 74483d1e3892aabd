// The one decision about the firmware list of an identified ESC: what each release of the
// catalogue means for it under the rules of that catalogue, which one is preselected, and which
// upgrades cut short it may finish. The window's list, vestrel-cli's `firmware` and the Upgrade
// command all act on this decision; none of them works out a verdict of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/Texts.h"
#include "firmware/UpgradePolicy.h"
#include "upgrade/UpgradeRecord.h"

namespace vestrel {

enum class ReleaseVerdict {
  Installed,   // the version the ESC runs now
  Direct,      // programmed without a question about the path
  ViaInterim,  // reached through `interim` first
  Refused,     // the rules refuse the change, or the rules cannot be used (`reason` says which)
  Finishes,    // finishes an upgrade of this ESC cut short (`records`), outside the rules
};

// "installed", "direct", "via", "refused", "finishes": the verdict as vestrel-cli's JSON names it.
const char* ReleaseVerdictName(ReleaseVerdict verdict);

struct ReleaseChoice {
  std::string label;  // the catalogue's label, byte for byte
  ReleaseVerdict verdict = ReleaseVerdict::Direct;
  // A lower key than the installed release: programmed only after a question that says so.
  bool older = false;
  // A release the list never shows (its label ends in "@" or "$"), there only to finish an
  // upgrade cut short in its interim step.
  bool hidden = false;
  // The ESC reports 16 characters of its version: this release and the installed version begin
  // with the same 16, so whether it took cannot be told from the ESC's answer.
  bool unconfirmable = false;
  std::string interim;                       // ViaInterim: the interim label
  std::string reason;                        // Refused: the text saying why
  std::vector<StoredUpgradeRecord> records;  // Finishes: the records it finishes, newest first
};

// What the decision rests on: the identified ESC.
struct EscFacts {
  std::string family;
  std::string controller;
  std::string driverVersion;
};

struct FirmwareChoices {
  std::vector<ReleaseChoice> entries;  // the catalogue's list (newest first), then hidden ones
  int preselected = -1;                // -1 only for an empty list
  int installed = -1;                  // the entry the ESC runs, -1 when none is
  // Records of this kind of ESC that fit the one identified, newest first, whether or not the
  // catalogue holds their release.
  std::vector<StoredUpgradeRecord> recoverable;
  // Records whose release the ESC now reports after both images had arrived: the upgrade took,
  // only late; they are done with.
  std::vector<StoredUpgradeRecord> settled;

  // The entry for `label` (byte for byte); null when the list has none.
  const ReleaseChoice* Find(const std::string& label) const;
  // The entry finishing the record `name`; null when none does.
  const ReleaseChoice* FindFinishing(const std::string& name) const;
};

// Whether the record of an upgrade cut short may be finished on this ESC: the same kind, and the
// ESC reports the version it ran before that upgrade, or a version no rule lists (what a
// half-written ESC reports), and not the recorded release itself.
bool RecordFitsEsc(const UpgradeRecord& record, const UpgradeRules& rules, const EscFacts& esc);

// Whether an ESC that runs `before` and reports 16 characters could tell `label` from it.
bool ReleaseConfirmable(const std::string& label, const std::string& before);

// The decision. `labels` are the catalogue's visible releases of this ESC, newest (highest key)
// first; `records` the records of its kind, newest first; `inCatalogue` says whether the
// catalogue holds a release of that exact label for this ESC (hidden ones included).
FirmwareChoices DecideFirmwareChoices(const UpgradeRules& rules, const EscFacts& esc,
                                      const std::vector<std::string>& labels,
                                      const std::vector<StoredUpgradeRecord>& records,
                                      const std::function<bool(const std::string&)>& inCatalogue,
                                      const LanguageTexts& texts);

}  // namespace vestrel
