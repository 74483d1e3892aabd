// The programming sequence and the Upgrade command against the emulated ESC on virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

// An ESC that, after a complete upgrade, reports the label of the release it received;
// `programmed`, when given, records each version it took on, in order.
void ReportReceivedLabel(EscRig& rig, const std::vector<Release>& releases,
                         std::vector<std::string>* programmed = nullptr) {
  rig.emulator->esc.onUpgrade = [releases, programmed](emu::EscModel& esc) {
    for (const Release& r : releases)
      if (esc.image1 == r.image1 && esc.image2 == r.image2) esc.driverVersion = r.label;
    if (programmed) programmed->push_back(esc.driverVersion);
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

  rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());

  EXPECT_TRUE(Holds(rig, kNew));
  EXPECT_EQ(rig.emulator->esc.upgrades, 1u);
  ASSERT_GE(rig.screen.statusHistory.size(), 2u);
  EXPECT_EQ(rig.screen.statusHistory.front(), "upgrade_drive(Version 2.00)...");
  EXPECT_EQ(rig.screen.status, "upgrade_succ");
  EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{UpgradeSucceeded("V2.00")});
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

// The result is decided once the ESC has identified itself again after programming.
TEST(Upgrade, TheResultWaitsForTheEscToReportTheProgrammedVersion) {
  const Release kLong{"V2.00-long-label-x", "2.00", PatternBytes(512, 50), PatternBytes(64, 51)};
  struct Case {
    const char* name;
    std::string chosen;
    // What the ESC does once both images arrived.
    std::function<void(emu::Emulator&)> afterUpgrade;
    std::string message;
  };
  const std::string notConfirmed = "The upgrade could not be confirmed: the ESC reports version ";
  const std::vector<Case> cases = {
      {"the new version took", "V2.00", [](emu::Emulator& e) { e.esc.driverVersion = "V2.00"; },
       UpgradeSucceeded("V2.00")},
      {"hidden-label mark and blanks do not count", "V2.00",
       [](emu::Emulator& e) { e.esc.driverVersion = " V2.00$ "; }, UpgradeSucceeded("V2.00")},
      // The version said is the one the ESC reports, not the label chosen.
      {"a label longer than the field, as far as it fits", kLong.label,
       [](emu::Emulator& e) { e.esc.driverVersion = "V2.00-long-label"; },
       UpgradeSucceeded("V2.00-long-label")},
      {"stays on the old version", "V2.00", [](emu::Emulator&) {},
       notConfirmed + "V1.00, not the programmed version V2.00."},
      {"reports something else", "V2.00", [](emu::Emulator& e) { e.esc.driverVersion = "V2.0"; },
       notConfirmed + "V2.0, not the programmed version V2.00."},
      {"another controller answers", "V2.00",
       [](emu::Emulator& e) {
         e.esc.driverVersion = "V2.00";
         e.esc.controllerName = "EMU-30A";
       },
       notConfirmed + "V2.00, not the programmed version V2.00."},
      {"silent after programming", "V2.00", [](emu::Emulator& e) { e.escPresent = false; },
       "The upgrade could not be confirmed: the ESC did not answer within 10 seconds after "
       "version V2.00 was programmed."},
  };
  for (const auto& c : cases) {
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
    rig.MakeCatalogue({kOld, kNew, kLong});
    emu::Emulator* emulator = rig.emulator.get();
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    Choose(rig, c.chosen);
    uint32_t programmedAt = 0;
    rig.emulator->esc.onUpgrade = [emulator, &c, &rig, &programmedAt](emu::EscModel&) {
      programmedAt = rig.clock.TickMs();
      c.afterUpgrade(*emulator);
    };

    rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());

    EXPECT_EQ(rig.emulator->esc.upgrades, 1u) << c.name;
    EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{c.message}) << c.name;
    EXPECT_EQ(rig.screen.status, FirstLine(c.message)) << c.name;
    EXPECT_FALSE(rig.state.DeviceAnswering) << c.name;
    EXPECT_TRUE(rig.screen.WindowEnabled()) << c.name;
    if (!rig.emulator->escPresent) {
      // Given up once the bound has passed, not long after.
      EXPECT_GE(rig.clock.TickMs() - programmedAt, kConfirmWithinMs) << c.name;
      EXPECT_LT(rig.clock.TickMs() - programmedAt, kConfirmWithinMs + 3000) << c.name;
    }
    rig.esc.PollConnection();  // the next poll leaves the decided message alone
    EXPECT_EQ(rig.screen.status, rig.emulator->escPresent ? FirstLine(c.message) : "") << c.name;
  }
}

// The adaptor pulled out once the ESC has both images: the upgrade cannot be confirmed, and the
// message says the adaptor went, at once, rather than that the ESC stayed silent for 10 seconds.
TEST(Upgrade, AnAdaptorPulledOutBeforeTheConfirmationIsNamedNotTakenForASilentEsc) {
  EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
  rig.MakeCatalogue({kOld, kNew});
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  Choose(rig, "V2.00");
  uint32_t programmedAt = 0;
  emu::Emulator* emulator = rig.emulator.get();
  rig.emulator->esc.onUpgrade = [&](emu::EscModel& esc) {
    esc.driverVersion = "V2.00";
    programmedAt = rig.clock.TickMs();
    // Gone right after the next report of the tool: the last block was acknowledged.
    emulator->faults.unplugAfter = emulator->hostReports() + 1;
  };

  const UpgradeOutcome outcome = rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());

  ASSERT_EQ(rig.emulator->esc.upgrades, 1u);
  const std::string gone =
      "The upgrade could not be confirmed: the adaptor was unplugged after version V2.00 was "
      "programmed. Plug it back in and check the version the ESC reports.";
  EXPECT_EQ(outcome.kind, UpgradeOutcome::Kind::Failed);
  ASSERT_EQ(rig.screen.infoWindows.size(), 1u);
  EXPECT_EQ(FirstLine(rig.screen.infoWindows[0]), gone);
  EXPECT_EQ(rig.screen.status, gone);
  // Said once the writes to the adaptor have failed, long before the ESC's 10 seconds are up.
  EXPECT_LT(rig.clock.TickMs() - programmedAt, kConfirmWithinMs / 2);
  EXPECT_FALSE(rig.state.DeviceAnswering);
}

// Host frames of the firmware sections (codes 12 and 4), whatever became of them.
size_t FirmwareFramesSent(const EscRig& rig) {
  size_t n = 0;
  for (const auto& f : rig.emulator->Frames(emu::Exchange::Dir::Host))
    n += f.size() > 1 && (f[1] == 12 || f[1] == 4);
  return n;
}

// The ESC is read again after each step's first hello: another ESC put on the adaptor since it
// was identified, or while a question was open, is refused before any firmware block and is
// identified afresh by the next poll. A read before the blocks (the identity, the settings kept
// across the upgrade) that loses one report is made once more.
TEST(Upgrade, TheEscIsReadAgainBeforeAnyFirmwareBlock) {
  const std::string rules =
      "[AIRPLANE_ESC_HV EMU-60A]\n"
      "batch=2\n"
      "versionnum1=1\nversion1_1=V1.00\nup1=V2.50@\n"
      "versionnum2=3\nversion2_1=V2.00\nversion2_2=V3.00\nversion2_3=V2.50@\n";
  const auto otherEsc = [](const char* controller, const char* family) {
    return [controller, family](EscRig& r) {
      r.emulator->faults.otherEsc =
          emu::OtherEsc{r.emulator->hostReports() + 1, "V2.00", controller, family};
    };
  };
  struct Case {
    const char* name;
    std::string current;
    std::string chosen;
    std::function<void(EscRig&)> beforeCommand;
    std::function<void(EscRig&)> atSecondQuestion;  // the user swaps ESCs meanwhile
    std::vector<std::string> programmed;            // labels the ESC received, in order
    std::string shown;                              // the last message
    std::string controllerAfter;                    // what the next poll identifies ("": no check)
  };
  const std::vector<Case> cases = {
      {"another controller of the same family",
       "V2.00",
       "V3.00",
       otherEsc("EMU-OTHER", "AIRPLANE_ESC_HV"),
       nullptr,
       {},
       "esc_changed",
       "EMU-OTHER"},
      {"another ESC of a compact family",
       "V2.00",
       "V3.00",
       otherEsc("EMU-40A", "AIRPLANE"),
       nullptr,
       {},
       "esc_changed",
       "EMU-40A"},
      {"the same model on another version",
       "V2.00",
       "V3.00",
       [](EscRig& r) { r.emulator->esc.driverVersion = "V2.01"; },
       nullptr,
       {},
       "esc_changed",
       "EMU-60A"},
      {"the identity cannot be read",
       "V2.00",
       "V3.00",
       [](EscRig& r) { r.emulator->esc.refuseRequest = [](uint8_t code) { return code == 7; }; },
       nullptr,
       {},
       "esc_unconfirmed",
       ""},
      {"another ESC while the go-on question is open",
       "V1.00",
       "V3.00",
       nullptr,
       otherEsc("EMU-OTHER", "AIRPLANE_ESC_HV"),
       {"V2.50@"},
       "esc_changed",
       "EMU-OTHER"},
      {"one report of the identity lost",
       "V2.00",
       "V3.00",
       [](EscRig& r) { r.LoseBlocks(7, 1); },
       nullptr,
       {"V3.00"},
       UpgradeSucceeded("V3.00"),
       "EMU-60A"},
      {"two reads of the identity fail",
       "V2.00",
       "V3.00",
       [](EscRig& r) { r.LoseBlocks(7, 2); },
       nullptr,
       {},
       "esc_unconfirmed",
       ""},
      {"one report of the settings read before programming lost",
       "V2.00",
       "V3.00",
       [](EscRig& r) { r.LoseBlocks(9, 1); },
       nullptr,
       {"V3.00"},
       UpgradeSucceeded("V3.00"),
       "EMU-60A"},
  };
  const std::vector<Release> releases{kOld, kNew, kNewer, kHiddenInterim};
  for (const auto& c : cases) {
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", c.current);
    rig.MakeCatalogue(releases);
    rig.WriteRules(rules);
    std::vector<std::string> programmed;
    ReportReceivedLabel(rig, releases, &programmed);
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    Choose(rig, c.chosen);
    rig.screen.answers = {true, true};
    size_t firmwareFramesBefore = 0;
    rig.screen.onQuestion = [&](const std::string& question) {
      if (rig.screen.questions.size() != 2 || !c.atSecondQuestion) return;
      ASSERT_NE(question.find("Go on to version V3.00"), std::string::npos) << c.name;
      firmwareFramesBefore = FirmwareFramesSent(rig);
      c.atSecondQuestion(rig);
    };
    const std::vector<uint8_t> image1 = rig.emulator->esc.image1;
    if (c.beforeCommand) c.beforeCommand(rig);
    rig.emulator->ClearRecord();

    const UpgradeOutcome outcome = rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());

    EXPECT_EQ(programmed, c.programmed) << c.name;
    ASSERT_FALSE(rig.screen.infoWindows.empty()) << c.name;
    EXPECT_EQ(rig.screen.infoWindows.back(), c.shown) << c.name;
    EXPECT_EQ(rig.screen.status, FirstLine(c.shown)) << c.name;
    EXPECT_FALSE(rig.state.DeviceAnswering) << c.name;
    EXPECT_TRUE(rig.screen.WindowEnabled()) << c.name;
    if (FirstLine(c.shown) == "upgrade_succ") {
      EXPECT_EQ(outcome.kind, UpgradeOutcome::Kind::Programmed) << c.name;
      EXPECT_TRUE(Holds(rig, kNewer)) << c.name;
    } else {
      // Refused after the hello: not one firmware block went out after the swap.
      EXPECT_EQ(outcome.kind, UpgradeOutcome::Kind::Refused) << c.name;
      EXPECT_EQ(outcome.result, c.shown) << c.name;
      EXPECT_EQ(FirmwareFramesSent(rig), firmwareFramesBefore) << c.name;
      if (c.programmed.empty()) {
        EXPECT_EQ(rig.emulator->esc.upgrades, 0u) << c.name;
        EXPECT_EQ(rig.emulator->esc.image1, image1) << c.name;
      }
    }
    if (!c.controllerAfter.empty()) {
      rig.esc.PollConnection();
      EXPECT_TRUE(rig.state.Connected) << c.name;
      EXPECT_EQ(rig.state.ControllerName, c.controllerAfter) << c.name;
    }
  }
}

// File > Open catalogue looks the data files up again: the upgrade still checks the ESC as before.
TEST(Upgrade, AfterTheDataFilesAreLookedUpAgainAnotherEscIsStillRefused) {
  EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V2.00");
  rig.MakeCatalogue({kOld, kNew, kNewer});
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  rig.stack.ReloadDataFiles();
  // The ESC is identified afresh, through every step of a connection, before anything is enabled.
  EXPECT_FALSE(rig.state.Connected);
  EXPECT_FALSE(rig.screen.ButtonEnabled(Button::btnUpdateFirmware));
  rig.esc.PollConnection();
  ASSERT_TRUE(rig.Ready());
  Choose(rig, "V3.00");
  rig.emulator->faults.otherEsc =
      emu::OtherEsc{rig.emulator->hostReports() + 1, "V2.00", "EMU-OTHER", "AIRPLANE_ESC_HV"};
  rig.emulator->ClearRecord();

  const UpgradeOutcome outcome =
      rig.stack.Upgrade().btnUpdateFirmwareClick(rig.screen.SoftwareText());

  EXPECT_EQ(outcome.kind, UpgradeOutcome::Kind::Refused);
  EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{"esc_changed"});
  EXPECT_EQ(FirmwareFramesSent(rig), 0u);
  EXPECT_EQ(rig.emulator->esc.upgrades, 0u);
}

struct PolicyCase {
  const char* name;
  std::string current;
  std::string chosen;
  bool rules;
  std::vector<bool> answers;
  std::string programmed;  // label of the release the ESC ends up holding; "" none
  std::vector<std::string> questions;
  std::string refusal;
  std::vector<std::string> upgrades;  // labels programmed, in order
  std::string closing;                // the closing message; "" none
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
  // The question keeps its text and adds the plan: 25 + 52 blocks at the nominal pace (924 ms)
  // and, per step, two sections' settle time and hello (4200 ms): about 6 seconds.
  const std::string plan13 = ask13 +
                             "\n\nNow on the ESC: V1.00\n1. V2.50 (interim version)\n2. V3.00 "
                             "(after a second question)\nBoth steps take about 6 seconds.";
  const std::string goOn =
      "The ESC now runs the interim version V2.50 (confirmed). Go on to version V3.00 now?";
  const std::string stopped =
      "The ESC runs the interim version V2.50 (confirmed). Version V3.00 was not programmed.";
  const std::vector<PolicyCase> cases = {
      {"the whole path in one go",
       "V1.00",
       "V3.00",
       true,
       {true, true},
       "V3.00",
       {plan13, goOn},
       "",
       {"V2.50@", "V3.00"},
       UpgradeSucceeded("V3.00")},
      {"no at the second question",
       "V1.00",
       "V3.00",
       true,
       {true, false},
       "V2.50@",
       {plan13, goOn},
       "",
       {"V2.50@"},
       stopped},
      {"no at the first question", "V1.00", "V3.00", true, {false}, "", {plan13}, "", {}, ""},
      {"same batch",
       "V2.00",
       "V3.00",
       true,
       {},
       "V3.00",
       {},
       "",
       {"V3.00"},
       UpgradeSucceeded("V3.00")},
      {"refused",
       "V3.00",
       "V1.00",
       true,
       {},
       "",
       {},
       "The current version (V3.00) can not be updated to the version (V1.00)!",
       {},
       ""},
      {"no rules file",
       "V1.00",
       "V3.00",
       false,
       {},
       "V3.00",
       {},
       "",
       {"V3.00"},
       UpgradeSucceeded("V3.00")},
      {"after the interim, direct",
       "V2.50@",
       "V3.00",
       true,
       {},
       "V3.00",
       {},
       "",
       {"V3.00"},
       UpgradeSucceeded("V3.00")},
  };
  const std::vector<Release> releases{kOld, kNew, kNewer, kHiddenInterim};
  for (const auto& c : cases) {
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", c.current);
    rig.MakeCatalogue(releases);
    if (c.rules) rig.WriteRules(rules);
    std::vector<std::string> programmed;
    ReportReceivedLabel(rig, releases, &programmed);
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    ASSERT_EQ(rig.screen.software, (std::vector<std::string>{"V3.00", "V2.00", "V1.00"})) << c.name;
    Choose(rig, c.chosen);
    for (bool a : c.answers)
      rig.screen.answers.push_back(a);
    rig.emulator->ClearRecord();

    rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());

    EXPECT_EQ(rig.screen.questions, c.questions) << c.name;
    EXPECT_EQ(programmed, c.upgrades) << c.name;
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
      EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{c.closing}) << c.name;
      rig.esc.PollConnection();  // identified afresh on the version it holds
      EXPECT_EQ(rig.state.DriverVersion, c.programmed) << c.name;
    }
    EXPECT_TRUE(rig.screen.WindowEnabled()) << c.name;
    EXPECT_FALSE(rig.state.DeviceAnswering) << c.name;
  }
}

// An upgrade that puts the ESC back on factory settings: the difference is listed and, on Yes,
// the settings from before are written and read back.
TEST(Upgrade, SettingsAreKeptAcrossAnUpgrade) {
  const emu::Settings own = {1, 0, 0, 0, 2, 2, 0};  // brake On, timing High
  const std::string question =
      "The upgrade changed these settings of the ESC. Restore the settings it had before?\n"
      "\nBrake Mode: On -> Off\nTiming Mode: High -> Middle";
  struct Case {
    const char* name;
    bool factoryReset;  // the new firmware starts from factory settings
    std::vector<bool> answers;
    std::vector<std::string> questions;
    std::vector<std::string> messages;
    emu::Settings held;        // what the ESC holds at the end
    bool reloadFirst = false;  // the data files were looked up again (File > Open catalogue)
  };
  const std::vector<Case> cases = {
      {"reset, restored",
       true,
       {true},
       {question},
       {UpgradeSucceeded("V2.00"), "setting_succ"},
       own},
      {"reset, restored, after the data files were looked up again",
       true,
       {true},
       {question},
       {UpgradeSucceeded("V2.00"), "setting_succ"},
       own,
       true},
      {"reset, left",
       true,
       {false},
       {question},
       {UpgradeSucceeded("V2.00")},
       emu::kFactorySettings},
      {"kept by the firmware: no question", false, {}, {}, {UpgradeSucceeded("V2.00")}, own},
  };
  for (const auto& c : cases) {
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
    rig.MakeCatalogue({kOld, kNew});
    rig.emulator->esc.SetSettings(own);
    rig.emulator->esc.onUpgrade = [&c](emu::EscModel& esc) {
      esc.driverVersion = "V2.00";
      if (c.factoryReset) esc.SetSettings(esc.factorySettings);
    };
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    if (c.reloadFirst) {
      // The ESC is identified afresh after the data files were looked up again.
      rig.stack.ReloadDataFiles();
      rig.esc.PollConnection();
      ASSERT_TRUE(rig.Ready()) << c.name;
    }
    Choose(rig, "V2.00");
    for (bool a : c.answers)
      rig.screen.answers.push_back(a);

    rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());

    EXPECT_EQ(rig.screen.questions, c.questions) << c.name;
    EXPECT_EQ(rig.screen.infoWindows, c.messages) << c.name;
    EXPECT_EQ(rig.emulator->esc.CurrentSettings(), c.held) << c.name;
    EXPECT_EQ(rig.emulator->esc.settingsWrites.size(),
              c.answers == std::vector<bool>{true} ? 1u : 0u)
        << c.name;
  }
}

// The list the window shows after identification: notes beside the entries and the preselection.
TEST(Upgrade, TheFirmwareListTellsTheTruth) {
  const std::string rules =
      "[AIRPLANE_ESC_HV EMU-60A]\nbatch=2\nversionnum1=1\nversion1_1=V1.00\nup1=V2.00\n"
      "versionnum2=2\nversion2_1=V2.00\nversion2_2=V3.00\n";
  struct Case {
    std::string current;
    std::vector<std::string> notes;
    std::string preselected;
  };
  const std::vector<Case> cases = {
      {"V1.00", {" (via V2.00)", "", " (installed)"}, "V3.00"},
      // The newest installed: the older entries say so, and none is preselected over it.
      {"V3.00", {" (installed)", " (older)", " (refused by the upgrade rules)"}, "V3.00"},
  };
  for (const auto& c : cases) {
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", c.current);
    rig.MakeCatalogue({kOld, kNew, kNewer});
    rig.WriteRules(rules);
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.current;
    EXPECT_EQ(rig.screen.software, (std::vector<std::string>{"V3.00", "V2.00", "V1.00"}));
    rig.screen.softwareNotes.resize(rig.screen.software.size());
    EXPECT_EQ(rig.screen.softwareNotes, c.notes) << c.current;
    EXPECT_EQ(rig.screen.SoftwareText(), c.preselected) << c.current;
  }

  // An interim release kept out of the list is named as the user reads it, without its mark.
  EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
  rig.MakeCatalogue({kOld, kNew, kNewer, kHiddenInterim});
  rig.WriteRules(
      "[AIRPLANE_ESC_HV EMU-60A]\nbatch=2\nversionnum1=1\nversion1_1=V1.00\nup1=V2.50@\n"
      "versionnum2=3\nversion2_1=V2.00\nversion2_2=V3.00\nversion2_3=V2.50@\n");
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  EXPECT_EQ(rig.screen.software, (std::vector<std::string>{"V3.00", "V2.00", "V1.00"}));
  rig.screen.softwareNotes.resize(rig.screen.software.size());
  EXPECT_EQ(rig.screen.softwareNotes,
            (std::vector<std::string>{" (via V2.50)", " (via V2.50)", " (installed)"}));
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
  rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());
  const std::string checkCatalogue =
      "\nCheck the catalogue (settings.db3): replace it with a fresh copy, then upgrade again. "
      "Nothing was sent to the ESC.";
  EXPECT_EQ(rig.screen.infoWindows,
            std::vector<std::string>{"upgrade_fail(Hash1 Error.)" + checkCatalogue});
  EXPECT_EQ(rig.screen.status, "upgrade_fail(Hash1 Error.)");
  Choose(rig, "V2.01");
  rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());
  EXPECT_EQ(rig.screen.infoWindows.back(), "upgrade_fail(Hash2 Error.)" + checkCatalogue);
  EXPECT_EQ(rig.emulator->esc.blocksReceived, 0u);
  EXPECT_TRUE(rig.state.Connected);
}

TEST(ProgramFirmware, FailuresDuringTheTransfer) {
  struct Case {
    const char* name;
    uint32_t afterReports;  // host reports of this upgrade before the fault
    bool unplug;            // else: every answer from then on is lost
    std::string expected;
    std::string advice;  // the line the message window adds
  };
  const std::string again =
      "Keep the ESC powered and connected and upgrade again at once; do not fly with it until an "
      "upgrade has succeeded.";
  // After the reads, phase 1: hello, 64 full blocks and an empty closing block (66 reports, the
  // identity read after the hello not counted); phase 2 starts with its hello as report 67.
  const std::vector<Case> cases = {
      {"unplug during image 1", 20, true, "Communicate Error.", again},
      {"unplug during image 2", 70, true, "Program Error.", again},
      {"no hello answer in phase 2", 66, false, "Return Error.",
       "Check the ESC's battery and lead, wait for the lamp, then upgrade again."},
      {"unplug before the first hello", 0, true, "Connect Error.",
       "Plug the adaptor back in, wait for the lamp, then upgrade again."},
  };
  for (const auto& c : cases) {
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
    rig.MakeCatalogue({kOld, kNew});
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    Choose(rig, "V2.00");
    // The upgrade first reads the settings it keeps, and reads the identity again after the
    // first hello; the blocks' reports follow those reads (counted as the test makes them).
    uint32_t before = rig.emulator->hostReports();
    rig.state.DeviceAnswering = true;
    ASSERT_EQ(rig.esc.ReadSettings(), "") << c.name;
    rig.state.DeviceAnswering = false;
    before += 2 * (rig.emulator->hostReports() - before);
    const uint32_t beforeIdentity = rig.emulator->hostReports();
    ASSERT_EQ(rig.esc.CheckSameEsc(), "") << c.name;
    before += 2 * (rig.emulator->hostReports() - beforeIdentity);
    if (c.unplug && c.afterReports == 0) {
      rig.Unplug();
    } else if (c.unplug) {
      rig.emulator->faults.unplugAfter = before + c.afterReports;
    } else {
      for (uint32_t r = before + c.afterReports + 1; r < before + c.afterReports + 200; ++r)
        rig.emulator->faults.loseAnswers.insert(r);
    }
    rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());
    EXPECT_EQ(rig.screen.infoWindows,
              std::vector<std::string>{"upgrade_fail(" + c.expected + ")\n" + c.advice})
        << c.name;
    EXPECT_EQ(rig.screen.status, "upgrade_fail(" + c.expected + ")") << c.name;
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
    ReportReceivedLabel(rig, {kOld, kNewer});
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
    rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());
    ASSERT_GE(rig.screen.infoWindows.size(), 1u) << seed;
    // A second message only says the settings could not be read after the upgrade.
    if (rig.screen.infoWindows.size() > 1) {
      ASSERT_EQ(rig.screen.infoWindows.size(), 2u) << seed;
      EXPECT_EQ(rig.screen.infoWindows[1].rfind("The ESC's settings could not be read", 0), 0u)
          << seed;
    }
    if (rig.screen.infoWindows[0] == UpgradeSucceeded(kNewer.label)) {
      ++successes;
      EXPECT_TRUE(Holds(rig, kNewer)) << seed;
    } else if (rig.screen.infoWindows[0] == "esc_unconfirmed") {
      // The identity could not be read again before the first block: nothing was sent.
      EXPECT_EQ(FirmwareFramesSent(rig), 0u) << seed;
      EXPECT_EQ(rig.emulator->esc.upgrades, 0u) << seed;
    } else {
      // A failed transfer, or one whose result the faults kept from being confirmed.
      const std::string& shown = rig.screen.infoWindows[0];
      EXPECT_TRUE(shown.rfind("upgrade_fail(", 0) == 0 ||
                  shown.rfind("The upgrade could not be confirmed", 0) == 0)
          << seed << ": " << shown;
    }
  }
  EXPECT_GT(successes, 0);
}

// When the sleep lock was taken or released, and how far the upgrade had got by then.
struct LockEvent {
  std::string what;  // "taken: <why>" or "released"
  uint32_t blocks;   // data blocks the ESC had received
  size_t messages;   // closing messages and boxes shown
  size_t questions;  // questions asked
  uint32_t tick;     // the clock
};

// A sleep guard that records its lock instead of asking the system for one.
class RecordingSleepGuard : public SleepGuard {
 public:
  RecordingSleepGuard(EscRig& rig, std::vector<LockEvent>& events) : rig_(rig), events_(events) {}
  std::unique_ptr<SleepLock> Hold(const std::string& why, const std::string&) override {
    Note("taken: " + why);
    return std::make_unique<Lock>(*this);
  }

 private:
  struct Lock : SleepLock {
    explicit Lock(RecordingSleepGuard& g) : guard(g) {}
    ~Lock() override { guard.Note("released"); }
    RecordingSleepGuard& guard;
  };
  void Note(std::string what) {
    events_.push_back({std::move(what), rig_.emulator->esc.blocksReceived,
                       rig_.screen.infoWindows.size() + rig_.screen.informationBoxes.size(),
                       rig_.screen.questions.size(), rig_.clock.TickMs()});
  }
  EscRig& rig_;
  std::vector<LockEvent>& events_;
};

// The computer is kept awake from before the first block until the result is decided, and let
// go before the closing message on every path.
TEST(Upgrade, TheSleepLockIsHeldFromTheFirstBlockUntilTheResultIsDecided) {
  struct Case {
    const char* name;
    std::string chosen;
    // Called with the ordinal of each data block the ESC receives, before it acts on it.
    std::function<void(EscRig&, uint32_t block)> duringTransfer;
    std::function<void(emu::EscModel&)> afterUpgrade;
    bool reloadFirst;  // the data files are looked up again before the upgrade
    bool taken;        // else nothing was sent and no lock was asked for
    bool allBlocks;    // the ESC received the whole release before the lock went
    std::string closing;
  };
  const auto unplugAt = [](uint32_t at) {
    return [at](EscRig& rig, uint32_t block) {
      if (block == at) rig.emulator->faults.unplugAfter = rig.emulator->hostReports();
    };
  };
  const auto none = [](EscRig&, uint32_t) {};
  const auto reportNew = [](emu::EscModel& esc) { esc.driverVersion = "V2.00"; };
  const auto stayOld = [](emu::EscModel&) {};
  const std::string again =
      "\nKeep the ESC powered and connected and upgrade again at once; do not fly with it until "
      "an upgrade has succeeded.";
  // Image 1 of V2.00 is 64 blocks and its closing block; image 2 starts at block 66.
  const std::vector<Case> cases = {
      {"success", "V2.00", none, reportNew, false, true, true, UpgradeSucceeded("V2.00")},
      {"success after the data files were looked up again", "V2.00", none, reportNew, true, true,
       true, UpgradeSucceeded("V2.00")},
      {"unplug during image 1", "V2.00", unplugAt(20), reportNew, false, true, false,
       "upgrade_fail(Communicate Error.)" + again},
      {"unplug during image 2", "V2.00", unplugAt(70), reportNew, false, true, false,
       "upgrade_fail(Program Error.)" + again},
      {"stopped between two blocks", "V2.00",
       [](EscRig& rig, uint32_t block) {
         if (block == 30) rig.state.Connected = false;
       },
       reportNew, false, true, false, "upgrade_fail(Communicate Error.)" + again},
      {"not confirmed", "V2.00", none, stayOld, false, true, true,
       "The upgrade could not be confirmed: the ESC reports version V1.00, not the programmed "
       "version V2.00."},
      {"damaged package", "V2.01", none, reportNew, false, false, false,
       "upgrade_fail(Hash1 Error.)\nCheck the catalogue (settings.db3): replace it with a fresh "
       "copy, then upgrade again. Nothing was sent to the ESC."},
  };
  for (const auto& c : cases) {
    std::vector<LockEvent> events;  // outlives the rig, whose stack holds the guard
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
    rig.MakeCatalogue({kOld, kNew});
    authoring::CatalogueWriter writer;
    ASSERT_EQ(writer.Open(rig.folder.Folder() + "settings.db3"), "") << c.name;
    EncodeOptions damaged;
    damaged.capitalDigest1 = true;
    ASSERT_EQ(writer.AddRelease("AIRPLANE_ESC_HV", "EMU-60A", "V2.01", "2.01", kNew.image1,
                                kNew.image2, std::nullopt, damaged),
              "")
        << c.name;
    rig.stack.SetSleepGuard(std::make_unique<RecordingSleepGuard>(rig, events));
    uint32_t programmedAt = 0;
    rig.emulator->esc.onUpgrade = [&](emu::EscModel& esc) {
      programmedAt = rig.clock.TickMs();
      c.afterUpgrade(esc);
    };
    const auto refuse = rig.emulator->esc.refuseReceivedBlock;
    rig.emulator->esc.refuseReceivedBlock = [&](uint32_t block) {
      c.duringTransfer(rig, block);
      return refuse(block);
    };
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    if (c.reloadFirst) {
      rig.stack.ReloadDataFiles();
      rig.esc.PollConnection();
      ASSERT_TRUE(rig.Ready()) << c.name;
    }
    Choose(rig, c.chosen);

    rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());

    EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{c.closing}) << c.name;
    if (!c.taken) {
      EXPECT_TRUE(events.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(events.size(), 2u) << c.name;
    EXPECT_EQ(events[0].what, "taken: Upgrading the ESC firmware to version 2.00") << c.name;
    EXPECT_EQ(events[0].blocks, 0u) << c.name;
    EXPECT_EQ(events[1].what, "released") << c.name;
    EXPECT_EQ(events[1].messages, 0u) << c.name;  // not held while a message waits for the user
    const uint32_t received = rig.emulator->esc.blocksReceived;
    EXPECT_EQ(events[1].blocks, received) << c.name;  // held until the last block
    if (c.allBlocks) {
      EXPECT_GT(received, (kNew.image1.size() + kNew.image2.size()) / 16) << c.name;
      // Held while the ESC restarted and identified itself again.
      EXPECT_GT(events[1].tick, programmedAt) << c.name;
    } else {
      EXPECT_GT(received, 0u) << c.name;
      EXPECT_LT(received, (kNew.image1.size() + kNew.image2.size()) / 16) << c.name;
      EXPECT_EQ(rig.emulator->esc.upgrades, 0u) << c.name;
    }
  }
}

// On the way through an interim version the lock is held for each step and let go while the
// question whether to go on waits for the user.
TEST(Upgrade, TheSleepLockIsLetGoBetweenTheStepsOfAPath) {
  std::vector<LockEvent> events;
  EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
  const std::vector<Release> releases{kOld, kNew, kNewer, kHiddenInterim};
  rig.MakeCatalogue(releases);
  rig.WriteRules(
      "[AIRPLANE_ESC_HV EMU-60A]\nbatch=2\nversionnum1=1\nversion1_1=V1.00\nup1=V2.50@\n"
      "versionnum2=2\nversion2_1=V2.50@\nversion2_2=V3.00\n");
  ReportReceivedLabel(rig, releases);
  rig.stack.SetSleepGuard(std::make_unique<RecordingSleepGuard>(rig, events));
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  Choose(rig, "V3.00");
  rig.screen.answers = {true, true};

  rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());

  ASSERT_TRUE(Holds(rig, kNewer));
  ASSERT_EQ(rig.screen.questions.size(), 2u);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].what, "taken: Upgrading the ESC firmware to version 2.50");
  EXPECT_EQ(events[1].what, "released");
  EXPECT_EQ(events[2].what, "taken: Upgrading the ESC firmware to version 3.00");
  EXPECT_EQ(events[3].what, "released");
  // Taken after the plan question, let go before the question whether to go on, taken again
  // after it.
  EXPECT_EQ(events[0].questions, 1u);
  EXPECT_EQ(events[1].questions, 1u);
  EXPECT_EQ(events[2].questions, 2u);
  // Each step held from its first block to its last.
  const uint32_t interimBlocks = events[1].blocks;
  EXPECT_EQ(events[2].blocks, interimBlocks);
  EXPECT_GT(interimBlocks, events[0].blocks);
  EXPECT_EQ(events[3].blocks, rig.emulator->esc.blocksReceived);
  EXPECT_GT(events[3].blocks, interimBlocks);
}

}  // namespace
}  // namespace vestrel::testing
