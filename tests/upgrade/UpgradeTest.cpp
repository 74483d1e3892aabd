// The programming sequence and the Upgrade command against the emulated ESC on virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/EscRig.h"
#include "tools/CatalogueWriter.h"

namespace vestrel::testing {
namespace {

const Release kOld{"V1.00", "1.00", PatternBytes(1024, 10), PatternBytes(256, 11)};
const Release kNew{"V2.00", "2.00", PatternBytes(1024, 20), PatternBytes(256, 21)};
const Release kNewer{"V3.00", "3.00", PatternBytes(700, 30), PatternBytes(90, 31)};
const Release kHiddenInterim{"V2.50@", "2.50", PatternBytes(300, 40), PatternBytes(50, 41)};

// An ESC that, after a complete upgrade, reports the label of the release it received.
void ReportReceivedLabel(EscRig& rig, const std::vector<Release>& releases) {
  rig.emulator->esc.onUpgrade = [releases](emu::EscModel& esc) {
    for (const Release& r : releases)
      if (esc.image1 == r.image1 && esc.image2 == r.image2) esc.driverVersion = r.label;
  };
}

void Choose(EscRig& rig, const std::string& label) {
  for (int i = 0; i < rig.screen.SoftwareCount(); ++i)
    if (rig.screen.software[static_cast<size_t>(i)] == label) rig.screen.SetSoftwareIndex(i);
  ASSERT_EQ(rig.screen.SoftwareText(), label);
}

bool Holds(const EscRig& rig, const Release& r) {
  return rig.emulator->esc.image1 == r.image1 && rig.emulator->esc.image2 == r.image2;
}

TEST(Upgrade, WholeUpgradeProgramsBothImagesAndTheEscIsIdentifiedAfresh) {
  EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
  const std::vector<Release> releases{kOld, kNew};
  rig.MakeCatalogue(releases);
  ReportReceivedLabel(rig, releases);
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  Choose(rig, "V2.00");
  rig.screen.statusHistory.clear();

  rig.upgrade.btnUpdateFirmwareClick();

  EXPECT_TRUE(Holds(rig, kNew));
  EXPECT_EQ(rig.emulator->esc.upgrades, 1u);
  ASSERT_GE(rig.screen.statusHistory.size(), 2u);
  EXPECT_EQ(rig.screen.statusHistory.front(), "upgrade_drive(Version 2.00)...");
  EXPECT_EQ(rig.screen.status, "upgrade_succ");
  EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{"upgrade_succ"});
  EXPECT_EQ(rig.state.MessageKey, "upgrade_succ");
  EXPECT_FALSE(rig.state.Connected);
  EXPECT_FALSE(rig.state.DeviceAnswering);
  EXPECT_TRUE(rig.screen.WindowEnabled());
  EXPECT_FALSE(rig.screen.ProgressVisible());
  EXPECT_EQ(rig.screen.ProgressMaximum(), 1024 + 256);
  EXPECT_GE(rig.screen.ProgressPosition(), 1024 + 256);
  EXPECT_EQ(rig.screen.LampColour(Lamp::Shape2), Colour::DarkGreen);

  rig.esc.PollConnection();  // the next tick identifies the ESC with its new version
  EXPECT_TRUE(rig.Ready());
  EXPECT_EQ(rig.state.DriverVersion, "V2.00");
  EXPECT_EQ(rig.screen.DeviceMenuItem(1), "ESC Driver Version 2.00");
  EXPECT_EQ(rig.screen.status, "upgrade_succ");  // no warning: the new version took
}

TEST(Upgrade, AnEscThatStaysOnTheOldVersionIsReported) {
  EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
  rig.MakeCatalogue({kOld, kNew});
  rig.Connect();
  Choose(rig, "V2.00");
  rig.upgrade.btnUpdateFirmwareClick();
  ASSERT_EQ(rig.screen.status, "upgrade_succ");
  rig.esc.PollConnection();
  EXPECT_EQ(rig.screen.status,
            "Upgrade not confirmed: the ESC reports version V1.00 instead of V2.00.");
  rig.esc.PollConnection();
  EXPECT_EQ(rig.screen.status,
            "Upgrade not confirmed: the ESC reports version V1.00 instead of V2.00.");
}

struct PolicyCase {
  const char* name;
  std::string current;
  std::string chosen;
  bool rules;
  std::vector<bool> answers;
  std::string programmed;  // label of the release the ESC ends up holding; "" none
  std::string question;
  std::string refusal;
};

TEST(Upgrade, UpgradePathRulesDecideWhatIsProgrammed) {
  const std::string rules =
      "[AIRPLANE_ESC_HV EMU-60A]\n"
      "batch=2\n"
      "versionnum1=1\nversion1_1=V1.00\nup1=V2.50@\n"
      "versionnum2=3\nversion2_1=V2.00\nversion2_2=V3.00\nversion2_3=V2.50@\n";
  const std::string ask13 =
      "The current version (V1.00) can not be  updated to the version (V3.00) directly, do you "
      "want to update it to the interim version?";
  const std::vector<PolicyCase> cases = {
      {"interim, yes", "V1.00", "V3.00", true, {true}, "V2.50@", ask13, ""},
      {"interim, no", "V1.00", "V3.00", true, {false}, "", ask13, ""},
      {"same batch", "V2.00", "V3.00", true, {}, "V3.00", "", ""},
      {"refused",
       "V3.00",
       "V1.00",
       true,
       {},
       "",
       "",
       "The current version (V3.00) can not be updated to the version (V1.00)!"},
      {"no rules file", "V1.00", "V3.00", false, {}, "V3.00", "", ""},
      {"after the interim, direct", "V2.50@", "V3.00", true, {}, "V3.00", "", ""},
  };
  const std::vector<Release> releases{kOld, kNew, kNewer, kHiddenInterim};
  for (const auto& c : cases) {
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", c.current);
    rig.MakeCatalogue(releases);
    if (c.rules) rig.WriteRules(rules);
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    ASSERT_EQ(rig.screen.software, (std::vector<std::string>{"V3.00", "V2.00", "V1.00"})) << c.name;
    Choose(rig, c.chosen);
    for (bool a : c.answers)
      rig.screen.answers.push_back(a);
    rig.emulator->ClearRecord();

    rig.upgrade.btnUpdateFirmwareClick();

    EXPECT_EQ(rig.screen.questions, c.question.empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{c.question})
        << c.name;
    EXPECT_EQ(rig.screen.informationBoxes,
              c.refusal.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.refusal})
        << c.name;
    if (c.programmed.empty()) {
      EXPECT_EQ(rig.emulator->esc.upgrades, 0u) << c.name;
      EXPECT_TRUE(rig.emulator->Frames(emu::Exchange::Dir::Host).empty()) << c.name;
      EXPECT_TRUE(rig.screen.infoWindows.empty()) << c.name;
      EXPECT_TRUE(rig.state.Connected) << c.name;
    } else {
      for (const Release& r : releases) {
        if (r.label == c.programmed) {
          EXPECT_TRUE(Holds(rig, r)) << c.name;
        }
      }
      EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{"upgrade_succ"}) << c.name;
    }
    EXPECT_TRUE(rig.screen.WindowEnabled()) << c.name;
    EXPECT_FALSE(rig.state.DeviceAnswering) << c.name;
  }
}

TEST(ProgramFirmware, ResultTextsBeforeTheTransfer) {
  EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
  rig.MakeCatalogue({kOld, kNew});
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  rig.state.DeviceAnswering = true;
  rig.screen.status = "earlier";

  EXPECT_EQ(rig.upgrade.ProgramFirmware("V9.99"), "Program not found.");
  EXPECT_EQ(rig.screen.status, "earlier");

  rig.screen.lamps[0] = Colour::DarkGreen;
  EXPECT_EQ(rig.upgrade.ProgramFirmware("V2.00"), "USB Error");
  EXPECT_EQ(rig.screen.status, "earlier");
  rig.screen.lamps[0] = Colour::Lime;

  const std::string path = rig.state.DbPath;
  rig.state.DbPath = rig.folder.Folder() + "missing.db3";
  EXPECT_EQ(rig.upgrade.ProgramFirmware("V2.00"), "Open Database Fail.");
  rig.state.DbPath = path;

  rig.state.Connected = false;  // given up before any hello went unanswered
  EXPECT_EQ(rig.upgrade.ProgramFirmware("V2.00"), "Error.");
  EXPECT_FALSE(rig.screen.ProgressVisible());
  EXPECT_EQ(rig.emulator->esc.blocksReceived, 0u);
}

TEST(ProgramFirmware, ADamagedPackageIsNeverSent) {
  EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
  rig.MakeCatalogue({kOld});
  authoring::CatalogueWriter writer;
  ASSERT_EQ(writer.Open(rig.folder.Folder() + "settings.db3"), "");
  EncodeOptions bad;
  bad.capitalDigest1 = true;
  ASSERT_EQ(writer.AddRelease("AIRPLANE_ESC_HV", "EMU-60A", "V2.00", "2.00", kNew.image1,
                              kNew.image2, std::nullopt, bad),
            "");
  EncodeOptions bad2;
  bad2.digest2 = "00000000000000000000000000000000";
  ASSERT_EQ(writer.AddRelease("AIRPLANE_ESC_HV", "EMU-60A", "V2.01", "2.01", kNew.image1,
                              kNew.image2, std::nullopt, bad2),
            "");
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  Choose(rig, "V2.00");
  rig.upgrade.btnUpdateFirmwareClick();
  EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{"upgrade_fail(Hash1 Error.)"});
  Choose(rig, "V2.01");
  rig.upgrade.btnUpdateFirmwareClick();
  EXPECT_EQ(rig.screen.infoWindows.back(), "upgrade_fail(Hash2 Error.)");
  EXPECT_EQ(rig.emulator->esc.blocksReceived, 0u);
  EXPECT_TRUE(rig.state.Connected);
}

TEST(ProgramFirmware, FailuresDuringTheTransfer) {
  struct Case {
    const char* name;
    uint32_t afterReports;  // host reports of this upgrade before the fault
    bool unplug;            // else: every answer from then on is lost
    std::string expected;
  };
  // Phase 1: hello, 64 full blocks and an empty closing block (66 reports); phase 2 starts with
  // its hello as report 67.
  const std::vector<Case> cases = {
      {"unplug during image 1", 20, true, "Communicate Error."},
      {"unplug during image 2", 70, true, "Program Error."},
      {"no hello answer in phase 2", 66, false, "Return Error."},
      {"unplug before the first hello", 0, true, "Connect Error."},
  };
  for (const auto& c : cases) {
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
    rig.MakeCatalogue({kOld, kNew});
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    Choose(rig, "V2.00");
    const uint32_t before = rig.emulator->hostReports();
    if (c.unplug && c.afterReports == 0) {
      rig.Unplug();
    } else if (c.unplug) {
      rig.emulator->faults.unplugAfter = before + c.afterReports;
    } else {
      for (uint32_t r = before + c.afterReports + 1; r < before + c.afterReports + 200; ++r)
        rig.emulator->faults.loseAnswers.insert(r);
    }
    rig.upgrade.btnUpdateFirmwareClick();
    EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{"upgrade_fail(" + c.expected + ")"})
        << c.name;
    EXPECT_FALSE(rig.screen.ProgressVisible()) << c.name;
    EXPECT_EQ(rig.emulator->esc.upgrades, 0u) << c.name;
    EXPECT_TRUE(rig.screen.WindowEnabled()) << c.name;
  }
}

// Whatever the faults, success is claimed only when the ESC holds both images exactly.
TEST(ProgramFirmware, NoFalseSuccessUnderRandomFaults) {
  int successes = 0;
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
    rig.MakeCatalogue({kOld, kNewer});
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << seed;
    Choose(rig, "V3.00");
    emu::RandomFaults random;
    random.seed = seed;
    random.refuseWrite = 0.02;
    random.dropReport = 0.03;
    random.loseAnswer = 0.03;
    random.lateAnswer = 0.05;
    random.maxDelayMs = 400;
    random.refuseBlock = 0.03;
    rig.emulator->faults.random = random;
    rig.upgrade.btnUpdateFirmwareClick();
    ASSERT_EQ(rig.screen.infoWindows.size(), 1u) << seed;
    if (rig.screen.infoWindows[0] == "upgrade_succ") {
      ++successes;
      EXPECT_TRUE(Holds(rig, kNewer)) << seed;
    } else {
      EXPECT_EQ(rig.screen.infoWindows[0].rfind("upgrade_fail(", 0), 0u) << seed;
    }
  }
  EXPECT_GT(successes, 0);
}

}  // namespace
}  // namespace vestrel::testing
