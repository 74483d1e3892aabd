// The window's firmware list, vestrel-cli's `firmware --json` and what the upgrade then does, over
// catalogues, rules files, records of upgrades cut short and ESC answers: all three come from the
// one decision, and for each entry the upgrade does what the list says of it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "tests/support/EscRig.h"
#include "upgrade/FirmwareList.h"
#include "upgrade/UpgradeRecord.h"

namespace vestrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kFamily[] = "AIRPLANE_ESC_HV";
constexpr char kController[] = "EMU-60A";
constexpr int64_t kStarted = 1797342012;

const Release kV1{"V1.00", "1.00", PatternBytes(320, 1), PatternBytes(96, 2)};
const Release kV2{"V2.00", "2.00", PatternBytes(320, 3), PatternBytes(96, 4)};
const Release kV25{"V2.50@", "2.50", PatternBytes(320, 5), PatternBytes(96, 6)};
const Release kV3{"V3.00", "3.00", PatternBytes(320, 7), PatternBytes(96, 8)};
const std::vector<Release> kReleases{kV1, kV2, kV25, kV3};
// A label longer than the 16 characters the ESC reports of its version, and its predecessor.
const Release kBuild1{"V3.10-beta-build-1", "3.10", PatternBytes(320, 9), PatternBytes(96, 10)};
const Release kBuild2{"V3.10-beta-build-2", "3.10", PatternBytes(320, 11), PatternBytes(96, 12)};

// Batch 1 holds V1.00 and leaves upwards through the hidden V2.50@; batch 2 has no way down.
const std::string kRules =
    "[AIRPLANE_ESC_HV EMU-60A]\nbatch=2\nversionnum1=1\nversion1_1=V1.00\nup1=V2.50@\n"
    "versionnum2=3\nversion2_1=V2.00\nversion2_2=V2.50@\nversion2_3=V3.00\n";

using MakeRules = std::function<void(const std::string& path)>;
MakeRules Text(const std::string& bytes) {
  return [bytes](const std::string& path) { std::ofstream(path, std::ios::binary) << bytes; };
}

struct Case {
  const char* name;
  std::string current;  // what the ESC reports
  MakeRules rules;      // makes version_control.ini beside the catalogue
  std::vector<UpgradeRecord> records;
  std::vector<Release> releases = kReleases;
  bool link = false;  // the case is about a symbolic link
};

std::vector<Case> Cases() {
  std::string utf16 = "\xFF\xFE";
  for (char c : kRules)
    utf16 += std::string{c, '\0'};
  const auto record = [](const std::string& before, const std::string& label,
                         const std::string& target) {
    return UpgradeRecord{kController,          kFamily, before, label, target,
                         UpgradePhase::Image1, kStarted};
  };
  return {
      {"normal rules", "V1.00", Text(kRules), {}},
      {"rules after a byte order mark", "V1.00", Text("\xEF\xBB\xBF" + kRules), {}},
      {"rules in UTF-16", "V1.00", Text(utf16), {}},
      {"rules over 1 MB", "V1.00", Text(kRules + std::string(kIniFileSizeLimit, ';')), {}},
#ifndef _WIN32  // Windows has no FIFOs in its file system
      {"a FIFO", "V1.00", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, {}},
#endif
      {"a folder", "V1.00", [](const std::string& p) { fs::create_directory(p); }, {}},
      {"a dangling link",
       "V1.00",
       [](const std::string& p) { fs::create_symlink(p + ".gone", p); },
       {},
       kReleases,
       true},
      {"no rules file", "V1.00", [](const std::string&) {}, {}},
      {"the newest installed", "V3.00", Text(kRules), {}},
      {"a record of this ESC", "BOOT", Text(kRules), {record("V1.00", "V3.00", "V3.00")}},
      {"a record of another ESC of that kind",
       "V2.00",
       Text(kRules),
       {record("V1.00", "V3.00", "V3.00")}},
      {"a record of a hidden interim step",
       "BOOT",
       Text(kRules),
       {record("V1.00", "V2.50@", "V3.00")}},
      {"a label longer than the ESC reports",
       "V3.10-beta-build",
       [](const std::string&) {},
       {},
       {kBuild1, kBuild2}},
  };
}

// A rig as the case sets it up: the catalogue, the rules beside it, the records, an ESC that
// reports what it received (as far as its 16 characters go).
void Prepare(EscRig& rig, const Case& c) {
  rig.MakeCatalogue(c.releases);
  c.rules(rig.folder.Folder() + "version_control.ini");
  const UpgradeRecordStore store(rig.StateFolder());
  for (const UpgradeRecord& r : c.records)
    ASSERT_TRUE(store.Write(store.NewName(r), r));
  rig.emulator->esc.onUpgrade = [releases = c.releases](emu::EscModel& esc) {
    for (const Release& r : releases)
      if (esc.image1 == r.image1 && esc.image2 == r.image2)
        esc.driverVersion = r.label.substr(0, 16);
  };
  rig.upgrade.SetWallClock([] { return kStarted + 60; });
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
}

TEST(OneDecision, TheListTheCommandLineAndTheUpgradeAgree) {
  std::set<std::string> seen;  // what the table covered
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    if (c.link && !LinksCanBeMade()) continue;
    EscRig rig(kFamily, kController, c.current);
    Prepare(rig, c);
    const FirmwareChoices choices = rig.upgrade.Choices();
    ASSERT_FALSE(choices.entries.empty());
    ASSERT_EQ(rig.screen.software.size(), choices.entries.size());
    rig.screen.softwareNotes.resize(rig.screen.software.size());
    const cli::FirmwareListing cli =
        cli::RenderFirmwareList(choices, rig.texts, [](const std::string& s) { return s; });
    ASSERT_EQ(static_cast<size_t>(cli.json.size()), choices.entries.size());

    for (size_t i = 0; i < choices.entries.size(); ++i) {
      const ReleaseChoice& entry = choices.entries[i];
      SCOPED_TRACE(entry.label);
      seen.insert(ReleaseVerdictName(entry.verdict));
      if (entry.older) seen.insert("older");
      if (entry.unconfirmable) seen.insert("unconfirmable");
      if (entry.hidden) seen.insert("hidden");
      // The window's list.
      const std::string& note = rig.screen.softwareNotes[i];
      EXPECT_EQ(rig.screen.software[i], entry.label);
      EXPECT_EQ(note.find("(installed)") != std::string::npos,
                entry.verdict == ReleaseVerdict::Installed);
      EXPECT_EQ(note.find("(via ") != std::string::npos,
                entry.verdict == ReleaseVerdict::ViaInterim);
      EXPECT_EQ(note.find("(refused by the upgrade rules)") != std::string::npos,
                entry.verdict == ReleaseVerdict::Refused);
      EXPECT_EQ(note.find("(finishes the upgrade cut short)") != std::string::npos,
                entry.verdict == ReleaseVerdict::Finishes);
      EXPECT_EQ(note.find("(older)") != std::string::npos,
                entry.older && entry.verdict != ReleaseVerdict::Refused &&
                    entry.verdict != ReleaseVerdict::Finishes);
      // vestrel-cli firmware --json.
      const QJsonObject json = cli.json[static_cast<qsizetype>(i)].toObject();
      EXPECT_EQ(json["label"].toString().toStdString(), entry.label);
      EXPECT_EQ(json["rule"].toString().toStdString(), ReleaseVerdictName(entry.verdict));
      EXPECT_EQ(json["older"].toBool(), entry.older);
      EXPECT_EQ(json["confirmable"].toBool(), !entry.unconfirmable);
      EXPECT_EQ(json["preselected"].toBool(), static_cast<int>(i) == choices.preselected);

      // What the upgrade does with it, as vestrel-cli asks (Yes to every question, no older
      // release without --allow-older), on an ESC set up the same way.
      EscRig again(kFamily, kController, c.current);
      Prepare(again, c);
      again.screen.answers = {true, true, true, true};
      UpgradeRequest request;
      request.label = entry.label;
      request.again = false;
      request.older = OlderRelease::Refuse;
      request.restore = RestoreSettings::Always;
      if (entry.verdict == ReleaseVerdict::Finishes) {
        request.recover = true;
        request.record = entry.records.front().name;
      }
      const UpgradeOutcome outcome = again.upgrade.Upgrade(request);
      switch (entry.verdict) {
        case ReleaseVerdict::Installed:
          EXPECT_EQ(outcome.kind, UpgradeOutcome::Kind::Current);
          EXPECT_EQ(again.emulator->esc.upgrades, 0u);
          break;
        case ReleaseVerdict::Refused:
          EXPECT_EQ(outcome.kind, UpgradeOutcome::Kind::Refused);
          // The reason its list gave (the same, but for the rig's own folder).
          ASSERT_NE(again.upgrade.Choices().Find(entry.label), nullptr);
          EXPECT_EQ(again.screen.informationBoxes,
                    std::vector<std::string>{again.upgrade.Choices().Find(entry.label)->reason});
          EXPECT_EQ(again.emulator->esc.upgrades, 0u);
          break;
        case ReleaseVerdict::Direct:
          if (entry.older) {
            EXPECT_EQ(outcome.kind, UpgradeOutcome::Kind::Refused);
            EXPECT_EQ(again.emulator->esc.upgrades, 0u);
          } else if (entry.unconfirmable) {
            EXPECT_EQ(outcome.kind, UpgradeOutcome::Kind::Failed);
            EXPECT_NE(outcome.result.find("begin with the same 16 characters"), std::string::npos)
                << outcome.result;
          } else {
            EXPECT_EQ(outcome.kind, UpgradeOutcome::Kind::Programmed);
            ASSERT_EQ(outcome.steps.size(), 1u);
            EXPECT_EQ(outcome.steps[0].label, entry.label);
          }
          break;
        case ReleaseVerdict::ViaInterim:
          EXPECT_EQ(outcome.kind, UpgradeOutcome::Kind::Programmed);
          ASSERT_EQ(outcome.steps.size(), 2u);
          EXPECT_EQ(outcome.steps[0].label, entry.interim);
          EXPECT_EQ(outcome.steps[1].label, entry.label);
          break;
        case ReleaseVerdict::Finishes:
          EXPECT_EQ(outcome.kind, UpgradeOutcome::Kind::Programmed);
          ASSERT_FALSE(outcome.steps.empty());
          EXPECT_EQ(outcome.steps[0].label, entry.records.front().record.label);
          EXPECT_EQ(outcome.steps.back().label, entry.records.front().record.target);
          break;
      }
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"installed", "direct", "via", "refused", "finishes",
                                         "older", "unconfirmable", "hidden"}));
}

}  // namespace
}  // namespace vestrel::testing
