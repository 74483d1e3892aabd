/*
 * Keeps the firmware list and the recovery of upgrades cut short in step with the identified ESC.
 * Identified stores the catalogue's labels and calls DecideAgain, which rebuilds choices_ from the
 * rules, the stored records and a catalogue lookup, then ShowChoices marks the list.
 * RecoveryOfferDue turns true at most once per identification, and OfferRecovery then either asks
 * about a single release through AskToFinish or tells the user to pick from the list. AskToFinish
 * and RecordToFinish both work from the records held in choices_ entries, so a Yes reaches Upgrade
 * with the record named.
 */
#include "upgrade/Programmer.h"

#include <algorithm>
#include <utility>

#include "core/DiagnosticLog.h"
#include "core/Text.h"
#include "esc/CommandScope.h"
#include "firmware/Catalogue.h"
#include "firmware/UpgradePolicy.h"

namespace vestrel {

std::string FirmwareUpgrade::RulesPath() const {
  // The rules that go with the catalogue in use, and no others.
  return state_.DbPath.empty() ? std::string() : RulesPathFor(state_.DbPath);
}

void FirmwareUpgrade::Identified(const std::vector<std::string>& labels) {
  // labels_ must be stored before DecideAgain, which reads it; offerDue_ is raised here and
  // lowered only by RecoveryOfferDue.
  labels_ = labels;
  offerDue_ = true;
  DecideAgain();
  for (const StoredUpgradeRecord& stored : choices_.settled) {
    // Both images had arrived: the ESC only came back late.
    NoteEvent("the ESC reports " + stored.record.label + ": the recorded upgrade took");
    // Removed from the store, so the next records_.Find no longer returns it and it never becomes
    // recoverable again.
    records_.Remove(stored.name);
  }
  for (const StoredUpgradeRecord& stored : choices_.recoverable)
    NoteEvent("unfinished upgrade that fits this ESC: " + stored.record.label + ", " +
              UpgradePhaseName(stored.record.phase) + " (" + stored.name + ")");
}

void FirmwareUpgrade::DecideAgain() {
  // Reset first: when the ESC is disconnected or has no list, the decision is left empty rather
  // than holding the previous ESC's entries.
  choices_ = {};
  if (!state_.Connected || labels_.empty()) return;
  const EscFacts esc{state_.FamilyTitle, state_.ControllerName, state_.DriverVersion};
  // The lookup lambda captures these copies by reference, so it queries with the path and names as
  // they stood when the decision began.
  const std::string dbPath = state_.DbPath;
  const std::string controller = state_.ControllerName;
  const std::string family = state_.FamilyTitle;
  choices_ = DecideFirmwareChoices(
      LoadUpgradeRules(RulesPath(), texts_), esc, labels_,
      records_.Find(state_.ControllerName, state_.FamilyTitle),
      [&](const std::string& label) {
        // A release counts as held only when QueryProgram returns an empty text; any returned text
        // means it is not there.
        return QueryProgram(dbPath, controller, family, label, nullptr).empty();
      },
      texts_);
  ShowChoices();
}

void FirmwareUpgrade::ShowChoices() {
  // With no entries the list on screen is left as it was.
  if (choices_.entries.empty()) return;
  screen_.ClearSoftware();
  for (const ReleaseChoice& entry : choices_.entries)
    screen_.AddSoftware(entry.label);
  for (size_t i = 0; i < choices_.entries.size(); ++i) {
    const ReleaseChoice& entry = choices_.entries[i];
    std::string note;
    // Marks are joined in order, each trimmed and led by a space, e.g. an installed release that
    // cannot be confirmed gets " (installed) (cannot be confirmed)".
    const auto add = [&](const std::string& text) { note += " " + TrimControl(text); };
    switch (entry.verdict) {
      case ReleaseVerdict::Installed:
        add(texts_.Lookup("fw_installed", " (installed)"));
        break;
      case ReleaseVerdict::Direct:
        break;
      case ReleaseVerdict::ViaInterim:
        add(FillIn(texts_.Lookup("fw_via", " (via %1)"), {VersionShown(entry.interim)}));
        break;
      case ReleaseVerdict::Refused:
        add(texts_.Lookup("fw_refused", " (refused by the upgrade rules)"));
        break;
      case ReleaseVerdict::Finishes:
        add(texts_.Lookup("fw_unfinished", " (finishes the upgrade cut short)"));
        break;
    }
    // The older mark is not added to refused or finishing entries; a ViaInterim entry below the
    // installed one shows both its via mark and the older mark.
    if (entry.older && entry.verdict != ReleaseVerdict::Refused &&
        entry.verdict != ReleaseVerdict::Finishes)
      add(texts_.Lookup("fw_older", " (older)"));
    if (entry.unconfirmable && entry.verdict != ReleaseVerdict::Refused)
      add(texts_.Lookup("fw_unconfirmable", " (cannot be confirmed)"));
    if (!note.empty()) screen_.SetSoftwareNote(static_cast<int>(i), note);
  }
  // preselected is -1 only for an empty list, which returned above, so a real index is passed
  // here.
  screen_.SetSoftwareIndex(choices_.preselected);
}

std::vector<StoredUpgradeRecord> FirmwareUpgrade::UnfinishedUpgrades() const {
  // While disconnected nothing is reported, even if choices_ still holds records.
  if (!state_.Connected) return {};
  return choices_.recoverable;
}

std::string FirmwareUpgrade::UnfinishedUpgradeText() const {
  const std::vector<StoredUpgradeRecord> unfinished = UnfinishedUpgrades();
  std::string text;
  for (const StoredUpgradeRecord& stored : unfinished) {
    const UpgradeRecord* record = &stored.record;
    std::string phase;
    switch (record->phase) {
      case UpgradePhase::Image1:
        phase = texts_.Lookup("unfinished_image1", "while image 1 was being written");
        break;
      case UpgradePhase::Image2:
        phase = texts_.Lookup("unfinished_image2", "while image 2 was being written");
        break;
      case UpgradePhase::Sent:
        phase = texts_.Lookup("unfinished_sent", "before the ESC was seen with the new version");
        break;
    }
    if (!text.empty()) text += "\n";
    text += FillIn(
        texts_.Lookup("unfinished_upgrade",
                      "An upgrade of an ESC of this kind to version %1 did not finish "
                      "(started %2 on version %3; it stopped %4)."),
        {VersionShown(record->label), LocalTimeText(record->startedAt),
         record->versionBefore.empty() ? std::string("?") : VersionShown(record->versionBefore),
         phase});
  }
  return text;
}

bool FirmwareUpgrade::RecoveryOfferDue() {
  if (!offerDue_) return false;
  if (!state_.Connected || !ControllerLampLit(screen_) || state_.DeviceAnswering || state_.Polling)
    return false;
  // Lowered before looking at the entries, so the offer is not repeated for this identification
  // even when no entry can finish a record.
  offerDue_ = false;
  for (const ReleaseChoice& entry : choices_.entries)
    if (entry.verdict == ReleaseVerdict::Finishes) return true;
  if (!choices_.recoverable.empty())
    NoteEvent("the catalogue does not hold the release of an upgrade cut short: no recovery");
  return false;
}

const StoredUpgradeRecord* FirmwareUpgrade::RecordToFinish(const UpgradeRequest& request,
                                                           UpgradeOutcome& outcome) const {
  std::vector<const StoredUpgradeRecord*> fitting;
  for (const ReleaseChoice& entry : choices_.entries)
    for (const StoredUpgradeRecord& stored : entry.records)
      if ((request.record.empty() || stored.name == request.record) &&
          (request.label.empty() || SameVersion(stored.record.label, request.label) ||
           stored.record.label == request.label))
        fitting.push_back(&stored);
  // Newest first by start time; the stable sort keeps list order for records started in the same
  // second.
  std::stable_sort(fitting.begin(), fitting.end(), [](const auto* a, const auto* b) {
    return a->record.startedAt > b->record.startedAt;
  });
  if (fitting.empty()) {
    outcome.kind = UpgradeOutcome::Kind::NotRun;
    outcome.result =
        choices_.recoverable.empty()
            ? texts_.Lookup("cli_nothing_to_recover",
                            "No unfinished upgrade is recorded for this ESC.")
            : texts_.Lookup("unfinished_not_in_catalogue",
                            "The catalogue does not hold the release of the upgrade cut short.");
    return nullptr;
  }
  // Several releases fit and none was named: the user chooses.
  if (request.label.empty() && request.record.empty() && fitting.size() > 1 &&
      fitting.front()->record.label != fitting.back()->record.label) {
    outcome.kind = UpgradeOutcome::Kind::Refused;
    outcome.result = texts_.Lookup("unfinished_choose",
                                   "Several upgrades cut short fit this ESC: choose the one to "
                                   "finish.");
    for (const StoredUpgradeRecord* stored : fitting)
      outcome.candidates.push_back(*stored);
    return nullptr;
  }
  return fitting.front();
}

UpgradeOutcome FirmwareUpgrade::AskToFinish(const StoredUpgradeRecord& stored) {
  // A default outcome (NotRun) when another command holds the ESC.
  if (!CommandScope::MayStart(state_)) return {};
  // No poll may come between the question and the answer: the answer is about this ESC.
  state_.DeviceAnswering = true;
  const bool yes = screen_.AskYesNo(
      UnfinishedUpgradeText() + "\n\n" +
      FillIn(texts_.Lookup("unfinished_offer",
                           "Program version %1 again now? Keep the ESC powered and connected "
                           "until it is done."),
             {VersionShown(stored.record.label)}));
  // Cleared before Upgrade, which starts its own command.
  state_.DeviceAnswering = false;
  if (!yes) {
    NoteEvent("finishing the upgrade declined");
    UpgradeOutcome declined;
    declined.kind = UpgradeOutcome::Kind::Declined;
    return declined;
  }
  UpgradeRequest request;
  request.recover = true;
  request.record = stored.name;
  // No label is set, so RecordToFinish picks the record by its name alone.
  return Upgrade(request);
}

UpgradeOutcome FirmwareUpgrade::OfferRecovery() {
  const std::vector<StoredUpgradeRecord> unfinished = UnfinishedUpgrades();
  if (unfinished.empty() || state_.DeviceAnswering) return {};
  // The entry holding the newest record; oneRelease turns false if any other entry also finishes a
  // record.
  const ReleaseChoice* entry = choices_.FindFinishing(unfinished.front().name);
  bool oneRelease = true;
  for (const ReleaseChoice& other : choices_.entries)
    if (other.verdict == ReleaseVerdict::Finishes && &other != entry) oneRelease = false;
  if (entry && oneRelease) return AskToFinish(entry->records.front());
  // Several releases: the list holds an entry for each, and the user picks one.
  screen_.ShowInformationBox(UnfinishedUpgradeText() + "\n\n" +
                             texts_.Lookup("unfinished_pick",
                                           "Choose the version to finish in the firmware list "
                                           "(marked \"finishes the upgrade cut short\") and "
                                           "press Upgrade."));
  // Nothing ran: the outcome stays NotRun and the choice is left to the list and the Upgrade
  // button.
  return {};
}

}  // namespace vestrel
