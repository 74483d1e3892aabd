// A firmware upgrade from the window: pick a label in cbSoftware, click Upgrade, watch the status
// line and the progress bar during the transfer, and see the ESC come back with the new version.
// The emulated ESC reports the label of the catalogue release whose images it received.
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <optional>

#include "app/LampShape.h"
#include "core/State.h"
#include "emulator/CatalogueLookup.h"
#include "tests/e2e/WindowRig.h"
#include "upgrade/UpgradeRecord.h"

namespace vestrel::testing {
namespace {

// Section 1 not a whole number of blocks, section 2 exactly 32 blocks.
const Release kV210{"V2.10", "2.10", PatternBytes(2000, 21), PatternBytes(512, 22)};
const Release kV220{"V2.20", "2.20", PatternBytes(2000, 23), PatternBytes(512, 24)};
const Release kV300Hidden{"V3.00@", "3.00", PatternBytes(1500, 25), PatternBytes(300, 26)};
const Release kV310{"V3.10", "3.10", PatternBytes(2100, 27), PatternBytes(400, 28)};

const char kRules[] =
    "[AIRPLANE EMU-40A]\n"
    "batch=2\n"
    "versionnum1=2\nversion1_1=V2.10\nversion1_2=V2.20\nup1=V3.00@\n"
    "versionnum2=2\nversion2_1=V3.00@\nversion2_2=V3.10\n";

// What the window showed each time the ESC answered a firmware block.
struct Sample {
  bool progressVisible;
  int progressValue;
  QString status;
  QString notice;
  int pollInterval;
};

class UpgradeTest : public WindowTest {
 protected:
  void SetUpEsc(const std::string& version) {
    SetEsc("AIRPLANE", "EMU-40A", version);
    MakeCatalogue({kV210, kV220, kV300Hidden, kV310});
    WriteData(QStringLiteral("version_control.ini"), kRules);
    emu::ReportReleaseLabelAfterUpgrade(emulator->esc, DataFile(QStringLiteral("settings.db3")),
                                        [this](const std::string& line) { notes.push_back(line); });
    Plug();
    Start();
    ASSERT_TRUE(WaitFor([&] { return Ready(); }));
    ASSERT_EQ(frm->State().DriverVersion, version);
    WatchTransfers();
  }

  // Looks at the window whenever the ESC answers a firmware block (inside the transfer). Again
  // after each Plug: plugging connects the emulator afresh.
  void WatchTransfers() {
    auto deliver = emulator->sendInputReport;
    emulator->sendInputReport = [this, deliver](std::vector<uint8_t> report, uint32_t delayMs) {
      const auto& last = emulator->exchanges;
      if (last.size() >= 2 && last[last.size() - 2].frame.size() > 4) {
        const uint8_t code = last[last.size() - 2].frame[1];
        if (code == 12 || code == 4)
          samples.push_back({Progress()->isVisible(), Progress()->value(), Status()->text(),
                             frm->NoticeText(), PollTimer()->interval()});
      }
      deliver(std::move(report), delayMs);
    };
  }

  void PickSoftware(const QString& label) {
    // An entry shows its label, then what the upgrade rules make of it, if anything.
    QComboBox* software = Combo("cbSoftware");
    int index = -1;
    for (int i = 0; i < software->count() && index < 0; ++i)
      if (software->itemText(i) == label || software->itemText(i).startsWith(label + " ("))
        index = i;
    ASSERT_GE(index, 0) << label.toStdString();
    Choose(software, index);
  }

  QTimer* PollTimer() const { return frm->findChild<QTimer*>(QStringLiteral("Timer1")); }

  bool Holds(const Release& r) const {
    return emulator->esc.image1 == r.image1 && emulator->esc.image2 == r.image2;
  }

  // The window identifies the ESC afresh and shows `label`'s version in the Device menu.
  void ExpectReidentifiedAs(const std::string& label, const QString& menuText) {
    EXPECT_TRUE(WaitFor([&] {
      return Ready() && frm->State().DriverVersion == label &&
             DeviceMenuTexts().value(1) == menuText;
    })) << "DriverVersion "
        << frm->State().DriverVersion;
    EXPECT_EQ(Status()->text(), "upgrade_succ");  // no warning: the new version took
  }

  std::vector<std::string> notes;
  std::vector<Sample> samples;
};

TEST_F(UpgradeTest, UpgradeFromTheWindowProgramsTheReleaseAndTheEscComesBackWithIt) {
  SetUpEsc("V2.10");
  PickSoftware("V2.20");
  Click(Button("btnUpdateFirmware"));

  EXPECT_TRUE(Holds(kV220));
  EXPECT_EQ(emulator->esc.upgrades, 1u);
  // During the transfer: the drive status and the progress bar, growing to both images' size.
  ASSERT_FALSE(samples.empty());
  for (const Sample& s : samples) {
    EXPECT_TRUE(s.progressVisible);
    EXPECT_EQ(s.status, "upgrade_drive(Version 2.20)...");
  }
  EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
    return a.progressValue < b.progressValue;
  }));
  EXPECT_LT(samples.front().progressValue, samples.back().progressValue);
  EXPECT_EQ(Progress()->maximum(), 2000 + 512);
  // The poll timer, which has nothing to do while the command runs, ticks slowly meanwhile, and
  // is back at its pace once it has ended.
  EXPECT_EQ(samples.back().pollInterval, TfrmMain::kPollIntervalBusyMs);
  EXPECT_TRUE(PollTimer()->isActive());
  EXPECT_EQ(PollTimer()->interval(), TfrmMain::kPollIntervalMs);
  // After it: the bar hidden, the result on the status line and in the message window.
  EXPECT_FALSE(Progress()->isVisible());
  EXPECT_EQ(Status()->text(), "upgrade_succ");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].className, "TfrmInfo");
  EXPECT_EQ(shown[0].text, "upgrade_succ\nThe ESC now reports version V2.20.");
  EXPECT_TRUE(frm->isEnabled());

  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("release V2.20"), std::string::npos) << notes[0];
  ExpectReidentifiedAs("V2.20", "ESC Driver Version 2.20");
}

TEST_F(UpgradeTest, AnInterimQuestionAnsweredYesProgramsTheHiddenInterimRelease) {
  SetUpEsc("V2.20");
  // The question keeps its text and adds the plan: 95 + 20 and 133 + 26 blocks at the nominal
  // pace, and each step's two settle times and hellos.
  const QString question =
      "The current version (V2.20) can not be  updated to the version (V3.10) directly, do you "
      "want to update it to the interim version?\n\nNow on the ESC: V2.20\n1. V3.00 (interim "
      "version)\n2. V3.10 (after a second question)\nBoth steps take about 8 seconds.";
  std::vector<bool> answers;  // to the questions in turn; No once they run out
  answer = [&](QDialog& dialog) {
    if (qobject_cast<QMessageBox*>(&dialog)) {
      const bool yes = !answers.empty() && answers.front();
      if (!answers.empty()) answers.erase(answers.begin());
      return static_cast<int>(yes ? QMessageBox::Yes : QMessageBox::No);
    }
    return static_cast<int>(QDialog::Accepted);
  };

  // No: nothing is programmed, and the status line stays as it was.
  PickSoftware("V3.10");
  Click(Button("btnUpdateFirmware"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].className, "QMessageBox");
  EXPECT_EQ(shown[0].text, question);
  EXPECT_EQ(emulator->esc.upgrades, 0u);
  EXPECT_TRUE(samples.empty());
  EXPECT_TRUE(Status()->text().isEmpty());
  EXPECT_TRUE(frm->isEnabled());

  // Yes, then No at the second question: the interim release, which the list never shows, is
  // programmed instead and confirmed on the ESC, which stays there.
  answers = {true, false};
  shown.clear();
  Click(Button("btnUpdateFirmware"));
  const QString stopped =
      "The ESC runs the interim version V3.00 (confirmed). Version V3.10 was not programmed.";
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, question);
  EXPECT_EQ(shown[1].text,
            "The ESC now runs the interim version V3.00 (confirmed). Go on to version V3.10 now?");
  EXPECT_EQ(shown[2].text, stopped);
  EXPECT_TRUE(Holds(kV300Hidden));
  EXPECT_EQ(emulator->esc.upgrades, 1u);
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(samples.front().status, "upgrade_drive(Version 3.00)...");
  EXPECT_EQ(Combo("cbSoftware")->findText("V3.00@"), -1);
  EXPECT_TRUE(WaitFor([&] { return Ready() && frm->State().DriverVersion == "V3.00@"; }));
  EXPECT_EQ(Status()->text(), stopped);

  // From the interim version the chosen one is direct.
  answers.clear();
  shown.clear();
  PickSoftware("V3.10");
  Click(Button("btnUpdateFirmware"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "upgrade_succ\nThe ESC now reports version V3.10.");
  EXPECT_TRUE(Holds(kV310));
  ExpectReidentifiedAs("V3.10", "ESC Driver Version 3.10");
}

TEST_F(UpgradeTest, TheWholePathInOneCommand) {
  SetUpEsc("V2.20");
  answer = [&](QDialog& dialog) {
    if (qobject_cast<QMessageBox*>(&dialog)) return static_cast<int>(QMessageBox::Yes);
    return static_cast<int>(QDialog::Accepted);
  };
  PickSoftware("V3.10");
  Click(Button("btnUpdateFirmware"));
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2].text, "upgrade_succ\nThe ESC now reports version V3.10.");
  EXPECT_TRUE(Holds(kV310));
  EXPECT_EQ(emulator->esc.upgrades, 2u);
  ExpectReidentifiedAs("V3.10", "ESC Driver Version 3.10");
}

// The cable pulled during image 2: the ESC, half programmed, reports a version no rule lists.
// Plugged in again, the window says which upgrade did not finish and offers to program that
// release again; Yes programs it, the ESC is confirmed on its label, and the record is gone.
TEST_F(UpgradeTest, AnUpgradeCutShortIsOfferedAgainAndFinishedWhenTheEscComesBack) {
  SetUpEsc("V2.10");
  emulator->esc.interruptedVersion = "BOOT-0.0";
  emulator->faults.unplugAfterBlock = 2000 / 16 + 1 + 8;  // the 8th block of image 2
  QStringList noticesAtQuestions;
  answer = [&](QDialog& dialog) {
    if (!qobject_cast<QMessageBox*>(&dialog)) return static_cast<int>(QDialog::Accepted);
    noticesAtQuestions << frm->NoticeText();
    return static_cast<int>(QMessageBox::Yes);
  };
  PickSoftware("V2.20");
  Click(Button("btnUpdateFirmware"));

  EXPECT_EQ(emulator->esc.upgrades, 0u);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].text.startsWith("upgrade_fail(")) << shown[0].text.toStdString();
  // During the transfer the notice said about how long it had left.
  ASSERT_FALSE(samples.empty());
  EXPECT_TRUE(samples.back().notice.startsWith("Upgrading: about "))
      << samples.back().notice.toStdString();
  EXPECT_TRUE(samples.back().notice.endsWith(
      " left. Keep the ESC powered and connected until it is done."));
  const UpgradeRecordStore store(QFile::encodeName(dataFolder.path()).toStdString() +
                                 "/state/vestrel/");
  const std::vector<StoredUpgradeRecord> records = store.Find("EMU-40A", "AIRPLANE");
  ASSERT_EQ(records.size(), 1u);
  const UpgradeRecord* record = &records[0].record;
  EXPECT_EQ(record->label, "V2.20");
  EXPECT_EQ(record->versionBefore, "V2.10");
  EXPECT_EQ(record->phase, UpgradePhase::Image2);
  EXPECT_TRUE(WaitFor([&] { return !Ready(); }));

  shown.clear();
  samples.clear();
  Plug();
  WatchTransfers();
  ASSERT_TRUE(WaitFor([&] { return emulator->esc.upgrades == 1u; }));

  const QString unfinishedStart =
      QStringLiteral("An upgrade of an ESC of this kind to version V2.20 did not finish (started ");
  const QString unfinishedEnd =
      QStringLiteral(" on version V2.10; it stopped while image 2 was being written).");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].className, "QMessageBox");
  EXPECT_TRUE(shown[0].text.startsWith(unfinishedStart)) << shown[0].text.toStdString();
  EXPECT_TRUE(shown[0].text.endsWith(
      unfinishedEnd +
      "\n\nProgram version V2.20 again now? Keep the ESC powered and connected "
      "until it is done."))
      << shown[0].text.toStdString();
  ASSERT_EQ(noticesAtQuestions.size(), 1);
  EXPECT_TRUE(noticesAtQuestions[0].startsWith(unfinishedStart));
  EXPECT_TRUE(noticesAtQuestions[0].endsWith(
      unfinishedEnd +
      " Choose the version marked \"finishes the upgrade cut short\" and press Upgrade to "
      "program it again."));
  EXPECT_EQ(shown[1].text, "upgrade_succ\nThe ESC now reports version V2.20.");
  EXPECT_TRUE(Holds(kV220));
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(samples.front().status, "upgrade_drive(Version 2.20)...");
  ExpectReidentifiedAs("V2.20", "ESC Driver Version 2.20");
  EXPECT_TRUE(store.Find("EMU-40A", "AIRPLANE").empty());
  EXPECT_TRUE(WaitFor([&] { return frm->NoticeText().isEmpty(); }));
  EXPECT_EQ(shown.size(), 2u);  // offered once, never again once finished
}

}  // namespace
}  // namespace vestrel::testing
