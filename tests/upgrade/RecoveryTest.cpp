// Upgrades cut short and finished later, and the time an upgrade has left, against the emulated
// ESC on virtual time. Each rig keeps its upgrade records in a scratch folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/EscRig.h"
#include "upgrade/UpgradeRecord.h"

namespace vestrel::testing {
namespace {

// Image 1 of each is 1024 bytes: 64 blocks and the closing one.
const Release kOld{"V1.00", "1.00", PatternBytes(1024, 10), PatternBytes(256, 11)};
const Release kMid{"V1.50", "1.50", PatternBytes(1024, 15), PatternBytes(256, 16)};
const Release kNew{"V2.00", "2.00", PatternBytes(1024, 20), PatternBytes(512, 21)};
constexpr uint32_t kImage1Blocks = 1024 / 16 + 1;
const std::vector<Release> kReleases{kOld, kMid, kNew};

// The rules list the three releases; any other version (a half-written firmware's) is refused.
const char kRules[] =
    "[AIRPLANE_ESC_HV EMU-60A]\n"
    "batch=1\n"
    "versionnum1=3\nversion1_1=V1.00\nversion1_2=V1.50\nversion1_3=V2.00\n";

constexpr int64_t kStarted = 1797342012;  // 2026-12-15T13:40:12Z
constexpr char kController[] = "EMU-60A";
constexpr char kFamily[] = "AIRPLANE_ESC_HV";

// An ESC that reports the label of the release whose images it received, on the rules above.
void Prepare(EscRig& rig) {
  rig.MakeCatalogue(kReleases);
  rig.WriteRules(kRules);
  rig.emulator->esc.onUpgrade = [](emu::EscModel& esc) {
    for (const Release& r : kReleases)
      if (esc.image1 == r.image1 && esc.image2 == r.image2) esc.driverVersion = r.label;
  };
  rig.upgrade.SetWallClock([] { return kStarted; });
}

void Choose(EscRig& rig, const std::string& label) {
  for (int i = 0; i < rig.screen.SoftwareCount(); ++i)
    if (rig.screen.software[static_cast<size_t>(i)] == label) rig.screen.SetSoftwareIndex(i);
  ASSERT_EQ(rig.screen.SoftwareText(), label);
}

void Reconnect(EscRig& rig) {
  rig.Plug();
  for (int i = 0; i < 5 && !rig.Ready(); ++i)
    rig.esc.PollConnection();
}

std::string UnfinishedText(const std::string& label, const std::string& before,
                           const std::string& stopped) {
  return "An upgrade of an ESC of this kind to version " + label + " did not finish (started " +
         LocalTimeText(kStarted) + " on version " + before + "; it stopped " + stopped + ").";
}

std::optional<UpgradeRecord> Newest(const UpgradeRecordStore& store) {
  const std::vector<StoredUpgradeRecord> all = store.Find(kController, kFamily);
  if (all.empty()) return std::nullopt;
  return all.front().record;
}

std::vector<UpgradeRecord> All(const UpgradeRecordStore& store) {
  std::vector<UpgradeRecord> records;
  for (const StoredUpgradeRecord& stored : store.Find(kController, kFamily))
    records.push_back(stored.record);
  return records;
}

// A stop the user asked for (the command line's confirmed Ctrl-C) ends the transfer at the next
// block and holds: it is reported as a stop, not as a failure of the link (no advice to upgrade
// again at once, no failure log), the record of the unfinished upgrade stays, and nothing makes
// the ESC count as connected again, not even the identity read that retries.
TEST(Recovery, AStopAskedForEndsTheTransferAndHolds) {
  EscRig rig(kFamily, kController, "V1.00");
  Prepare(rig);
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  Choose(rig, "V2.00");
  size_t blocksAtStop = 0;
  rig.screen.onTimeLeft = [&](int64_t) {
    if (rig.screen.ProgressPosition() > 160 && !rig.state.StopRequested) {
      rig.state.StopRequested = true;
      blocksAtStop = rig.emulator->hostReports();
    }
  };

  const UpgradeOutcome stopped = rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());

  EXPECT_EQ(stopped.kind, UpgradeOutcome::Kind::Stopped);
  ASSERT_GT(blocksAtStop, 0u);
  EXPECT_LE(rig.emulator->hostReports(), blocksAtStop + 1) << "at most the block under way";
  EXPECT_EQ(rig.emulator->esc.upgrades, 0u);
  EXPECT_EQ(rig.screen.status.rfind("The upgrade was stopped as asked.", 0), 0u)
      << rig.screen.status;
  EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{rig.screen.status});
  EXPECT_FALSE(rig.state.Connected);
  const UpgradeRecordStore store(rig.StateFolder());
  ASSERT_TRUE(Newest(store).has_value());
  EXPECT_EQ(Newest(store)->label, "V2.00");
  EXPECT_FALSE(std::filesystem::exists(rig.StateFolder() + "logs"));
}

// The identity check reads once more after a failed read; a stop that lands while it does so is
// not undone by the second read succeeding.
TEST(Recovery, AStopDuringTheIdentityRetryIsNotUndone) {
  EscRig rig(kFamily, kController, "V1.00");
  Prepare(rig);
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  struct Case {
    const char* name;
    bool stop;
  } cases[] = {{"no stop: the second read restores the connection", false},
               {"a stop: it stays given up", true}};
  for (const Case& c : cases) {
    rig.state.StopRequested = false;
    rig.state.Connected = true;
    // The first read's request loses its answers; the stop comes with the retry's first answer.
    rig.emulator->faults.loseAnswers.insert(rig.emulator->hostReports() + 1);
    auto deliver = rig.emulator->sendInputReport;
    rig.emulator->sendInputReport = [&, deliver](std::vector<uint8_t> report, uint32_t delayMs) {
      if (c.stop && !rig.state.Connected) rig.state.StopRequested = true;
      deliver(std::move(report), delayMs);
    };
    const std::string result = rig.esc.CheckSameEsc();
    rig.emulator->sendInputReport = deliver;
    EXPECT_EQ(result.empty(), !c.stop) << c.name << ": " << result;
    EXPECT_EQ(rig.state.Connected, !c.stop) << c.name;
  }
}

TEST(Recovery, AnUpgradeCutShortInImage2IsOfferedAgainAndFinishedOnTheLabel) {
  EscRig rig(kFamily, kController, "V1.00");
  Prepare(rig);
  rig.emulator->esc.interruptedVersion = "BOOT-0.0";
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  EXPECT_FALSE(rig.upgrade.RecoveryOfferDue());  // nothing was cut short yet
  Choose(rig, "V2.00");
  rig.emulator->faults.unplugAfterBlock = kImage1Blocks + 10;

  const UpgradeOutcome cut = rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());

  EXPECT_EQ(cut.kind, UpgradeOutcome::Kind::Failed);
  EXPECT_EQ(rig.emulator->esc.upgrades, 0u);
  EXPECT_EQ(rig.emulator->esc.driverVersion, "BOOT-0.0");
  const UpgradeRecordStore store(rig.StateFolder());
  const UpgradeRecord recorded{kController,          kFamily, "V1.00", "V2.00", "V2.00",
                               UpgradePhase::Image2, kStarted};
  EXPECT_EQ(Newest(store), recorded);

  // Plugged in again, the ESC reports a version no rule lists.
  Reconnect(rig);
  ASSERT_TRUE(rig.Ready());
  EXPECT_EQ(rig.state.DriverVersion, "BOOT-0.0");
  const std::string unfinished =
      UnfinishedText("V2.00", "V1.00", "while image 2 was being written");
  ASSERT_EQ(rig.upgrade.UnfinishedUpgrades().size(), 1u);
  EXPECT_EQ(rig.upgrade.UnfinishedUpgrades()[0].record, recorded);
  EXPECT_EQ(rig.upgrade.UnfinishedUpgradeText(), unfinished);
  EXPECT_EQ(rig.stack.SituationNotice(),
            unfinished +
                " Choose the version marked \"finishes the upgrade cut short\" and press Upgrade "
                "to program it again.");

  // The offer comes once for this identification, with the release selected; No changes nothing.
  ASSERT_TRUE(rig.upgrade.RecoveryOfferDue());
  EXPECT_EQ(rig.screen.SoftwareText(), "V2.00");
  EXPECT_FALSE(rig.upgrade.RecoveryOfferDue());
  rig.screen.answers = {false};
  EXPECT_EQ(rig.upgrade.OfferRecovery().kind, UpgradeOutcome::Kind::Declined);
  const std::string offer = unfinished +
                            "\n\nProgram version V2.00 again now? Keep the ESC powered and "
                            "connected until it is done.";
  EXPECT_EQ(rig.screen.questions, std::vector<std::string>{offer});
  EXPECT_EQ(rig.emulator->esc.upgrades, 0u);
  EXPECT_EQ(Newest(store), recorded);

  // Any other release is up to the rules, which list nothing the ESC reports now.
  Choose(rig, "V1.50");
  EXPECT_EQ(rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText()).kind,
            UpgradeOutcome::Kind::Refused);
  EXPECT_EQ(rig.screen.informationBoxes,
            std::vector<std::string>{
                "The current version (BOOT-0.0) can not be updated to the version (V1.50)!"});
  EXPECT_EQ(Newest(store), recorded);

  // The entry that finishes it asks the offer again; Yes programs the recorded release outside
  // the rules, and it is confirmed like any upgrade.
  Choose(rig, "V2.00");
  rig.screen.infoWindows.clear();
  rig.screen.questions.clear();
  rig.screen.answers = {true};
  const UpgradeOutcome finished = rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());
  EXPECT_EQ(rig.screen.questions, std::vector<std::string>{offer});
  EXPECT_EQ(finished.kind, UpgradeOutcome::Kind::Programmed);
  EXPECT_EQ(rig.emulator->esc.upgrades, 1u);
  EXPECT_EQ(rig.emulator->esc.image1, kNew.image1);
  EXPECT_EQ(rig.emulator->esc.image2, kNew.image2);
  EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{UpgradeSucceeded(kNew.label)});
  EXPECT_EQ(Newest(store), std::nullopt);

  rig.esc.PollConnection();
  ASSERT_TRUE(rig.Ready());
  EXPECT_EQ(rig.state.DriverVersion, "V2.00");
  EXPECT_TRUE(rig.upgrade.UnfinishedUpgrades().empty());
  EXPECT_FALSE(rig.upgrade.RecoveryOfferDue());
  EXPECT_EQ(rig.stack.SituationNotice(), "");
}

// A record is written before the first hello of each step and says how far programming got. A
// failure before any block touched nothing on the ESC: its record goes again. A record already
// there (another ESC of this kind cut short earlier) stays exactly as it was on every path: an
// upgrade removes its own record and no other.
TEST(Recovery, WhatIsRecordedDependsOnHowFarTheUpgradeGot) {
  const UpgradeRecord earlier{kController,          kFamily, "V1.00", "V1.50", "V1.50",
                              UpgradePhase::Image1, 100};
  const auto now = [](UpgradePhase phase) {
    return UpgradeRecord{kController, kFamily, "V1.00", "V2.00", "V2.00", phase, kStarted};
  };
  struct Case {
    const char* name;
    std::function<void(EscRig&)> arrange;
    std::vector<UpgradeRecord> after;
    UpgradeOutcome::Kind kind;
  };
  const std::vector<Case> cases = {
      {"confirmed", [](EscRig&) {}, {earlier}, UpgradeOutcome::Kind::Programmed},
      {"the release cannot be read",
       [](EscRig& rig) {
         // No rules, so that nothing but the catalogue stands in the way.
         std::filesystem::remove(rig.folder.Folder() + "version_control.ini");
         rig.screen.AddSoftware("V9.99");
         Choose(rig, "V9.99");
       },
       {earlier},
       UpgradeOutcome::Kind::Failed},
      {"no answer to the hello before image 1",
       [](EscRig& rig) { rig.emulator->faults.noAnswer = true; },
       {earlier},
       UpgradeOutcome::Kind::Failed},
      {"unplugged during image 1",
       [](EscRig& rig) { rig.emulator->faults.unplugAfterBlock = 10; },
       {now(UpgradePhase::Image1), earlier},
       UpgradeOutcome::Kind::Failed},
      {"unplugged during image 2",
       [](EscRig& rig) { rig.emulator->faults.unplugAfterBlock = kImage1Blocks + 1; },
       {now(UpgradePhase::Image2), earlier},
       UpgradeOutcome::Kind::Failed},
      {"both images sent, the ESC not seen with the new version",
       [](EscRig& rig) { rig.emulator->esc.onUpgrade = nullptr; },
       {now(UpgradePhase::Sent), earlier},
       UpgradeOutcome::Kind::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EscRig rig(kFamily, kController, "V1.00");
    Prepare(rig);
    const UpgradeRecordStore store(rig.StateFolder());
    ASSERT_TRUE(store.Write(store.NewName(earlier), earlier));
    rig.Connect();
    ASSERT_TRUE(rig.Ready());
    Choose(rig, "V2.00");
    c.arrange(rig);

    EXPECT_EQ(rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText()).kind, c.kind);

    EXPECT_EQ(All(store), c.after);
  }
}

// At identification: offered while the record fits the ESC (it reports the version before, or a
// version no rule lists) and the catalogue has the release; a record of an upgrade whose images
// both arrived goes once the ESC reports that release (it only came back late).
TEST(Recovery, TheOfferFollowsWhatTheIdentifiedEscReports) {
  struct Case {
    const char* name;
    std::string label;
    UpgradePhase phase;
    std::string reported;
    bool unfinished;  // the ESC is told about
    bool offered;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"cut short, reports nothing sensible", "V2.00", UpgradePhase::Image2, "BOOT", true, true,
       true},
      {"cut short in image 1, reports the old version", "V2.00", UpgradePhase::Image1, "V1.00",
       true, true, true},
      {"sent, reports the old version", "V2.00", UpgradePhase::Sent, "V1.00", true, true, true},
      {"sent, reports the release: it took", "V2.00", UpgradePhase::Sent, "V2.00", false, false,
       false},
      {"cut short, yet reports the release (another ESC of the kind?)", "V2.00",
       UpgradePhase::Image2, "V2.00$ ", false, false, true},
      {"another ESC of the kind on another version the rules list", "V2.00", UpgradePhase::Image2,
       "V1.50", false, false, true},
      {"a release the catalogue no longer lists", "V9.99", UpgradePhase::Image2, "BOOT", true,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EscRig rig(kFamily, kController, c.reported);
    Prepare(rig);
    const UpgradeRecordStore store(rig.StateFolder());
    const UpgradeRecord record{kController, kFamily, "V1.00", c.label, c.label, c.phase, kStarted};
    ASSERT_TRUE(store.Write(store.NewName(record), record));
    rig.Connect();
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(!rig.upgrade.UnfinishedUpgrades().empty(), c.unfinished);
    // The firmware list marks the release that finishes the upgrade and selects it.
    const auto entry = std::find(rig.screen.software.begin(), rig.screen.software.end(), c.label);
    if (c.offered) {
      ASSERT_NE(entry, rig.screen.software.end());
      const size_t at = static_cast<size_t>(entry - rig.screen.software.begin());
      ASSERT_LT(at, rig.screen.softwareNotes.size());
      EXPECT_EQ(rig.screen.softwareNotes[at], " (finishes the upgrade cut short)");
      EXPECT_EQ(rig.screen.SoftwareText(), c.label);
    }
    EXPECT_EQ(std::count(rig.screen.softwareNotes.begin(), rig.screen.softwareNotes.end(),
                         " (finishes the upgrade cut short)"),
              c.offered ? 1 : 0);
    EXPECT_EQ(rig.stack.SituationNotice().find("did not finish") != std::string::npos,
              c.unfinished);
    EXPECT_EQ(rig.upgrade.RecoveryOfferDue(), c.offered);
    EXPECT_EQ(!store.Find(kController, kFamily).empty(), c.kept);
    // The recovery runs only where it was offered.
    if (!c.offered) {
      UpgradeRequest recover;
      recover.recover = true;
      EXPECT_EQ(rig.upgrade.Upgrade(recover).kind, UpgradeOutcome::Kind::NotRun);
    }
    EXPECT_EQ(rig.emulator->esc.upgrades, 0u);
  }
}

// A record lets nobody skip the rules: a plain upgrade of an ESC the record fits still goes
// through the interim version with its question. Only the explicit recovery programs outside the
// rules, and only the recorded release.
TEST(Recovery, APlainUpgradeAlwaysAppliesTheRules) {
  const char rules[] =
      "[AIRPLANE_ESC_HV EMU-60A]\nbatch=2\nversionnum1=1\nversion1_1=V1.00\nup1=V1.50\n"
      "versionnum2=2\nversion2_1=V1.50\nversion2_2=V2.00\n";
  EscRig rig(kFamily, kController, "V1.00");
  Prepare(rig);
  rig.WriteRules(rules);
  const UpgradeRecordStore store(rig.StateFolder());
  // Another ESC of this kind on V1.00 was cut short on its way to V2.00.
  const UpgradeRecord other{kController,          kFamily,       "V1.00", "V2.00", "V2.00",
                            UpgradePhase::Image2, kStarted - 600};
  ASSERT_TRUE(store.Write(store.NewName(other), other));
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  ASSERT_EQ(rig.upgrade.UnfinishedUpgrades().size(), 1u);  // it fits: the same version before

  rig.screen.answers = {false};
  UpgradeRequest plain;
  plain.label = "V2.00";
  EXPECT_EQ(rig.upgrade.Upgrade(plain).kind, UpgradeOutcome::Kind::Declined);
  ASSERT_EQ(rig.screen.questions.size(), 1u);
  EXPECT_EQ(rig.screen.questions[0].rfind(
                "The current version (V1.00) can not be  updated to the version (V2.00) "
                "directly",
                0),
            0u)
      << rig.screen.questions[0];
  EXPECT_EQ(rig.emulator->esc.upgrades, 0u);
  EXPECT_EQ(All(store), std::vector<UpgradeRecord>{other});
}

// An upgrade cut short in its interim step, whose interim release is hidden and has a visible
// namesake: the recovery programs the recorded (hidden) release, then offers to go on along the
// plan to the release that upgrade was going to.
TEST(Recovery, AnInterimStepCutShortIsFinishedAndTheRestOffered) {
  const Release hiddenMid{"V1.50@", "1.50", PatternBytes(1024, 55), PatternBytes(256, 56)};
  const std::vector<Release> releases{kOld, kMid, hiddenMid, kNew};
  const char rules[] =
      "[AIRPLANE_ESC_HV EMU-60A]\nbatch=2\nversionnum1=1\nversion1_1=V1.00\nup1=V1.50@\n"
      "versionnum2=2\nversion2_1=V1.50@\nversion2_2=V2.00\n";
  EscRig rig(kFamily, kController, "V1.00");
  rig.MakeCatalogue(releases);
  rig.WriteRules(rules);
  rig.emulator->esc.onUpgrade = [&](emu::EscModel& esc) {
    for (const Release& r : releases)
      if (esc.image1 == r.image1 && esc.image2 == r.image2) esc.driverVersion = r.label;
  };
  rig.upgrade.SetWallClock([] { return kStarted; });
  rig.emulator->esc.interruptedVersion = "BOOT-0.0";
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  Choose(rig, "V2.00");
  rig.screen.answers = {true};  // the plan through the interim version
  rig.emulator->faults.unplugAfterBlock = 20;
  EXPECT_EQ(rig.upgrade.btnUpdateFirmwareClick("V2.00").kind, UpgradeOutcome::Kind::Failed);
  const UpgradeRecordStore store(rig.StateFolder());
  ASSERT_EQ(All(store).size(), 1u);
  EXPECT_EQ(All(store)[0].label, "V1.50@");
  EXPECT_EQ(All(store)[0].target, "V2.00");

  rig.emulator->faults.unplugAfterBlock = 0;
  Reconnect(rig);
  ASSERT_TRUE(rig.Ready());
  // The hidden release is in the list for it, shown without its mark by the window.
  const FirmwareChoices& choices = rig.upgrade.Choices();
  const ReleaseChoice* entry = choices.Find("V1.50@");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->verdict, ReleaseVerdict::Finishes);
  EXPECT_TRUE(entry->hidden);
  EXPECT_EQ(choices.Find("V1.50")->verdict, ReleaseVerdict::Refused);  // its namesake

  ASSERT_TRUE(rig.upgrade.RecoveryOfferDue());
  rig.screen.questions.clear();
  rig.screen.answers = {true, true};  // finish it, then go on to V2.00
  const UpgradeOutcome outcome = rig.upgrade.OfferRecovery();
  EXPECT_EQ(outcome.kind, UpgradeOutcome::Kind::Programmed);
  ASSERT_EQ(outcome.steps.size(), 2u);
  EXPECT_EQ(outcome.steps[0].label, "V1.50@");
  EXPECT_EQ(outcome.steps[1].label, "V2.00");
  ASSERT_EQ(rig.screen.questions.size(), 2u);
  EXPECT_EQ(rig.screen.questions[1],
            "The ESC runs version V1.50 (confirmed). The upgrade cut short was on its way to "
            "version V2.00: go on to it now?");
  EXPECT_EQ(rig.emulator->esc.upgrades, 2u);
  EXPECT_EQ(rig.emulator->esc.image1, kNew.image1);
  EXPECT_TRUE(All(store).empty());
}

// A state folder others may write to is not the user's own: a record planted there is never
// obeyed, and an upgrade that cannot keep its record says so and asks before the first block.
TEST(Recovery, RecordsInAFolderOthersCanWriteToAreNotUsed) {
  EscRig rig(kFamily, kController, "V1.00");
  Prepare(rig);
  const std::string open = rig.folder.Folder() + "open/";
  std::filesystem::create_directories(open);
  std::filesystem::permissions(open, std::filesystem::perms::all);
  const UpgradeRecordStore planted(open);
  const UpgradeRecord record{kController,          kFamily, "V1.00", "V2.00", "V2.00",
                             UpgradePhase::Image1, kStarted};
  ASSERT_TRUE(planted.Write(planted.NewName(record), record));
  rig.stack.SetStateFolder(open);
  const std::string named = open.substr(0, open.size() - 1);  // as the message names it
  EXPECT_NE(rig.stack.StateFolderProblem().find(named), std::string::npos)
      << rig.stack.StateFolderProblem();
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  EXPECT_TRUE(rig.upgrade.UnfinishedUpgrades().empty());
  EXPECT_FALSE(rig.upgrade.RecoveryOfferDue());

  rig.screen.answers = {false};
  EXPECT_EQ(rig.upgrade.btnUpdateFirmwareClick("V2.00").kind, UpgradeOutcome::Kind::Declined);
  ASSERT_EQ(rig.screen.questions.size(), 1u);
  EXPECT_EQ(rig.screen.questions[0].rfind("The record of this upgrade cannot be kept (", 0), 0u)
      << rig.screen.questions[0];
  EXPECT_NE(rig.screen.questions[0].find(named), std::string::npos);
  EXPECT_EQ(rig.emulator->esc.upgrades, 0u);
  EXPECT_EQ(rig.emulator->esc.image1, std::vector<uint8_t>{});
}

// The time left shown during an upgrade comes from the blocks still to send at the pace the link
// keeps, measured as it goes: on a fast and on a slow link it tracks the time the transfer really
// still took, which no fixed pace could do for both.
TEST(TimeLeft, TheEstimateFollowsTheLinksMeasuredPace) {
  const Release big{"V3.00", "3.00", PatternBytes(4000, 30), PatternBytes(2000, 31)};
  for (const uint32_t answerDelayMs : {0u, 40u}) {
    SCOPED_TRACE("answer delay " + std::to_string(answerDelayMs));
    EscRig rig(kFamily, kController, "V1.00");
    rig.MakeCatalogue({kOld, big});
    rig.Connect();
    ASSERT_TRUE(rig.Ready());
    Choose(rig, "V3.00");
    rig.emulator->faults.answerDelayMs = answerDelayMs;
    std::vector<std::pair<uint32_t, int64_t>> shown;  // (tick, time left)
    rig.screen.onTimeLeft = [&](int64_t ms) { shown.emplace_back(rig.clock.TickMs(), ms); };

    rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());

    EXPECT_EQ(rig.emulator->esc.upgrades, 1u);
    ASSERT_GE(shown.size(), 3u);
    // Hidden once programming ended; that moment is when the time left reached zero.
    ASSERT_EQ(shown.back().second, -1);
    const uint32_t start = shown.front().first;
    const uint32_t end = shown.back().first;
    ASSERT_GT(end, start);
    // Shown as the whole seconds change, not at every one of the 377 blocks.
    EXPECT_LE(shown.size(), (end - start) / 1000 + 6);
    int checked = 0;
    for (size_t i = 1; i + 1 < shown.size(); ++i) {
      const auto [tick, estimate] = shown[i];
      ASSERT_GE(estimate, 0);
      if (tick - start < (end - start) / 10) continue;  // the pace is still being measured
      const double actual = end - tick;
      EXPECT_NEAR(static_cast<double>(estimate), actual, actual * 0.1 + 300)
          << "at " << tick - start << " ms of " << end - start;
      ++checked;
    }
    EXPECT_GE(checked, 2);
  }
}

}  // namespace
}  // namespace vestrel::testing
