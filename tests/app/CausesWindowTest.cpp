// What the window says when an ESC answers but cannot be worked on, when the adaptor goes before
// an upgrade is confirmed, and when an upgrade succeeds, in English and in Chinese; and labels
// that differ only in a control character never look alike in its list.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>
#include <string>

#include "core/LanguageChoice.h"
#include "core/Text.h"
#include "emulator/Emulator.h"
#include "emulator/InProcessHid.h"
#include "tests/app/ShippedTexts.h"
#include "tools/CatalogueWriter.h"

namespace vestrel::testing {
namespace {

const char* const kLanguages[] = {"english", "chinese"};

class CausesWindowTest : public ShippedTextsWindowTest {
 protected:
  using ShippedTextsWindowTest::Open;
  void Open(const char* language) {
    Choose(language);
    Open();
    ASSERT_EQ(frm->Texts().LangSection, language);
  }

  // A catalogue of EMU-40A, AIRPLANE, with `labels`.
  void MakeCatalogue(const std::vector<std::string>& labels) {
    authoring::CatalogueWriter writer;
    ASSERT_EQ(writer.Create(DataPath(QStringLiteral("settings.db3")).toStdString(), "1"), "");
    ASSERT_EQ(writer.AddFamily("AIRPLANE"), "");
    ASSERT_EQ(writer.AddController("AIRPLANE", "EMU-40A"), "");
    for (const std::string& label : labels)
      ASSERT_EQ(writer.AddRelease("AIRPLANE", "EMU-40A", label, "2", std::vector<uint8_t>(64, 1),
                                  std::vector<uint8_t>(32, 2), std::nullopt),
                "");
  }

  // The emulated ESC plugged in, and a few ticks of the poll.
  void Plug() {
    emulator = std::make_shared<emu::Emulator>();
    emulator->clock = &clock;
    hidCtl->PlugEmulator(emulator);
    clock.Advance(1);
  }
  void Ticks(int n = 3) {
    for (int i = 0; i < n; ++i)
      frm->Timer1Timer();
  }
  QString Decode(const std::string& bytes) const { return QString::fromUtf8(bytes); }
};

TEST_F(CausesWindowTest, AShortSettingsReplyIsNoticedAsSuchNotAsNoEsc) {
  MakeCatalogue({"V2.10"});
  for (const char* language : kLanguages) {
    Open(language);
    Plug();
    emulator->faults.settingsReplyLength = 10;  // AIRPLANE: the settings need 16 bytes
    Ticks();
    EXPECT_FALSE(Ready()) << language;
    EXPECT_EQ(frm->NoticeText(),
              Decode(FillIn(Text("settings_reply_short"), {"EMU-40A", "AIRPLANE", "10", "16"})))
        << language;
    frm.reset();
  }
}

TEST_F(CausesWindowTest, ACatalogueThatCannotBeUsedIsNamedWithWhy) {
  WriteData(QStringLiteral("settings.db3"), "[english]\ntitle=not a catalogue\n");
  const std::string path = DataPath(QStringLiteral("settings.db3")).toStdString();
  for (const char* language : kLanguages) {
    Open(language);
    Plug();
    Ticks();
    ASSERT_TRUE(frm->State().Connected) << language;
    const QString why =
        Decode(FillIn(Text("catalogue_why_not_catalogue"), {"file is not a database"}));
    const QString problem =
        Decode(Text("catalogue_unusable")).arg(QString::fromStdString(path), why);
    EXPECT_TRUE(frm->NoticeText().startsWith(problem + " "))
        << language << ": " << frm->NoticeText().toStdString();
    frm.reset();
  }
}

TEST_F(CausesWindowTest, TheUpgradeSaysTheVersionTheEscReportsOrThatTheAdaptorWent) {
  MakeCatalogue({"V2.10", "V2.20"});
  for (const bool pulledOut : {false, true}) {
    for (const char* language : kLanguages) {
      // No record of an earlier run's upgrade that was not confirmed.
      QDir(userState.path() + QStringLiteral("/vestrel")).removeRecursively();
      Open(language);
      Plug();
      // The ESC reports a version of its own after programming: that is what the message names.
      emulator->esc.onUpgrade = [this, pulledOut](emu::EscModel& esc) {
        esc.driverVersion = "V2.20";
        if (pulledOut) emulator->faults.unplugAfter = emulator->hostReports() + 1;
      };
      Ticks();
      ASSERT_TRUE(Ready()) << language;
      for (int i = 0; i < frm->Screen().SoftwareCount(); ++i)
        if (frm->Screen().SoftwareText() != "V2.20") frm->Screen().SetSoftwareIndex(i);
      ASSERT_EQ(frm->Screen().SoftwareText(), "V2.20");
      shown.clear();
      frm->btnUpdateFirmwareClick();
      ASSERT_FALSE(shown.empty()) << language;
      const std::string expected =
          pulledOut ? FillIn(Text("upgrade_adaptor_gone"), {"V2.20"})
                    : Text("upgrade_succ") + "\n" + FillIn(Text("upgrade_now_reports"), {"V2.20"});
      EXPECT_EQ(shown.front().text.section('\n', 0, pulledOut ? 0 : 1), Decode(expected))
          << language << ": " << shown.front().text.toStdString();
      frm.reset();
    }
  }
}

TEST_F(CausesWindowTest, LabelsThatDifferInAControlCharacterNeverLookAlikeInTheList) {
  MakeCatalogue({"V2.20X", std::string("V2.20\0X", 7), "V2.10"});
  Open("english");
  Plug();
  Ticks();
  ASSERT_TRUE(Ready());
  auto* list = frm->findChild<QComboBox*>(QStringLiteral("cbSoftware"));
  ASSERT_EQ(list->count(), 3);
  // Each entry by the label it shows (a note such as " (older)" may follow it).
  const auto entry = [&](const QString& label) {
    for (int i = 0; i < list->count(); ++i)
      if (list->itemText(i) == label || list->itemText(i).startsWith(label + QLatin1Char(' ')))
        return i;
    return -1;
  };
  const int withZero = entry(QStringLiteral("V2.20\\x00X"));
  const int plain = entry(QStringLiteral("V2.20X"));
  ASSERT_GE(withZero, 0) << list->itemText(0).toStdString() << "|"
                         << list->itemText(1).toStdString() << "|"
                         << list->itemText(2).toStdString();
  ASSERT_GE(plain, 0);
  EXPECT_NE(withZero, plain);
  EXPECT_FALSE(list->itemText(withZero).contains(QChar(0)));
  // The entry still stands for the exact label.
  list->setCurrentIndex(withZero);
  EXPECT_EQ(frm->Screen().SoftwareText(), std::string("V2.20\0X", 7));
  list->setCurrentIndex(plain);
  EXPECT_EQ(frm->Screen().SoftwareText(), "V2.20X");
}

}  // namespace
}  // namespace vestrel::testing
