// What the window tells a newcomer, in English and in Chinese: the message window fits its text
// and lets it be copied, the status line and the catalogue caption keep the version, saved
// settings get their suffix, every command has a key of its own, the failure log names the
// adaptor, the Language menu re-labels the window at once, and earlier settings come back.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <map>
#include <memory>
#include <set>

#include "app/ElidedText.h"
#include "app/Info.h"
#include "core/LanguageChoice.h"
#include "emulator/Emulator.h"
#include "emulator/InProcessHid.h"
#include "esc/SettingsModel.h"
#include "tests/app/ShippedTexts.h"
#include "tools/CatalogueWriter.h"

namespace vestrel::testing {
namespace {

const char* const kLanguages[] = {"english", "chinese"};

class NewcomerTest : public ShippedTextsWindowTest {
 protected:
  // A catalogue (version `dbVersion`) with two releases of the emulated ESC EMU-40A, AIRPLANE.
  void MakeCatalogue(const std::string& dbVersion = "2026.12-demo") {
    authoring::CatalogueWriter writer;
    const std::string path = DataPath(QStringLiteral("settings.db3")).toStdString();
    ASSERT_EQ(writer.Create(path, dbVersion), "");
    ASSERT_EQ(writer.AddFamily("AIRPLANE"), "");
    ASSERT_EQ(writer.AddController("AIRPLANE", "EMU-40A"), "");
    for (const char* label : {"V2.10", "V2.20"})
      ASSERT_EQ(
          writer.AddRelease("AIRPLANE", "EMU-40A", label, label + 1, std::vector<uint8_t>(64, 1),
                            std::vector<uint8_t>(32, 2), std::nullopt),
          "");
  }

  void Connect() {
    emulator = std::make_shared<emu::Emulator>();
    emulator->clock = &clock;
    emulator->esc.SetSettings(kOnEsc);
    hidCtl->PlugEmulator(emulator);
    clock.Advance(1);
    for (int i = 0; i < 5 && !Ready(); ++i)
      frm->Timer1Timer();
    ASSERT_TRUE(Ready());
  }
  static constexpr emu::Settings kOnEsc{1, 1, 0, 2, 0, 2, 1};
};

// --- The message window -------------------------------------------------------------------------

TEST_F(NewcomerTest, TheMessageWindowGrowsToItsTextWithinTheScreenAndItsTextCanBeCopied) {
  const QString longPath =
      userState.path() + "/vestrel/logs/vestrel-20261216T084012.345Z-00-defaults.log";
  struct Case {
    const char* language;
    QString text;
    bool designed;  // fits the designed 215 x 75 window
  } cases[] = {
      {"english", "Settings written.", true},
      {"chinese", QString::fromUtf8("设置已写入电调。"), true},
      {"english",
       "Restoring the factory settings failed.\nThe diagnostic log was saved to " + longPath,
       false},
      {"chinese", QString::fromUtf8("恢复出厂设置失败。\n诊断日志已保存到 ") + longPath, false},
      {"english", "Look at " + QString(600, QLatin1Char('x')), false},  // wider than any screen
  };
  for (const Case& c : cases) {
    Choose(c.language);
    frm = MakeMain();
    frm->show();
    QSize size;
    QRect label, button;
    Qt::TextInteractionFlags flags;
    int widestWord = 0;
    int lineSpacing = 0;
    const int lines = static_cast<int>(c.text.count(QLatin1Char('\n'))) + 1;
    answer = [&](QDialog& dialog) {
      size = dialog.size();
      auto* text = dialog.findChild<QLabel*>(QStringLiteral("Label1"));
      label = text->geometry();
      flags = text->textInteractionFlags();
      lineSpacing = text->fontMetrics().lineSpacing();
      for (const QString& word : c.text.split(QRegularExpression(QStringLiteral("\\s+"))))
        widestWord = std::max(widestWord, text->fontMetrics().horizontalAdvance(word));
      // Every line of the text is inside the label: nothing is cut at its edges.
      EXPECT_GE(label.height(), text->heightForWidth(label.width()));
      button = dialog.findChild<QPushButton*>(QStringLiteral("Button1"))->geometry();
      return static_cast<int>(QDialog::Accepted);
    };
    shown.clear();
    frm->ShowStatus(c.text.toStdString(), StatusMode::Window);
    const std::string name = c.text.left(30).toStdString();
    ASSERT_EQ(shown.size(), 1u) << name;
    EXPECT_EQ(shown[0].text, c.text);
    EXPECT_TRUE(flags & Qt::TextSelectableByMouse) << name;
    EXPECT_TRUE(flags & Qt::TextSelectableByKeyboard) << name;
    const QRect room = frm->screen()->availableGeometry();
    if (c.designed) {
      EXPECT_EQ(size, QSize(215, 75)) << name;
      EXPECT_EQ(label, QRect(16, 8, 191, 25)) << name;
      EXPECT_EQ(button, QRect(70, 42, 75, 25)) << name;
    } else {
      EXPECT_GT(size.width(), 215) << name;
      EXPECT_LE(size.width(), room.width()) << name;
      if (widestWord + 2 <= room.width() - 40) {
        EXPECT_GE(label.width(), widestWord) << name << ": the path is on one line, whole";
        // Each line of the message on one line of the window: the path is never broken.
        EXPECT_LE(label.height(), lines * lineSpacing + 4) << name;
      }
      EXPECT_EQ(label.x(), 16) << name;
      EXPECT_EQ(size.width() - label.right() - 1, 8) << name;
      EXPECT_GE(button.top(), label.bottom()) << name;
      EXPECT_NEAR(button.center().x(), size.width() / 2, 1) << name;
    }
    frm.reset();
  }
  answer = nullptr;
}

// --- The status line and the catalogue caption ------------------------------------------------

TEST_F(NewcomerTest, TheStatusLineAndTheCatalogueCaptionKeepTheVersionInBothLanguages) {
  MakeCatalogue("2026.12-demo");
  for (const char* language : kLanguages) {
    Choose(language);
    Open();
    Connect();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
    auto* line = frm->findChild<app::StatusLine*>(QStringLiteral("eMessage"));
    for (const char* version : {"3.00", "HV-1.20", "2026.12-demo"}) {
      // As the upgrade writes it: the text, then the version being programmed.
      const std::string status = Text("upgrade_drive") + "(Version " + version + ")...";
      frm->ShowStatus(status, StatusMode::Line);
      const QString visible = line->ShownText();
      EXPECT_TRUE(visible.endsWith(QStringLiteral("(Version %1)...").arg(version)))
          << language << ": " << visible.toStdString();
      EXPECT_LE(line->fontMetrics().horizontalAdvance(visible), line->TextRoom().width());
    }
    // The demo catalogue's caption fits whole.
    auto* caption = frm->findChild<app::ElidedLabel*>(QStringLiteral("lVersion"));
    EXPECT_EQ(caption->text().toStdString(), Text("lversion") + "2026.12-demo");
    EXPECT_FALSE(caption->Elided()) << language << ": " << caption->ShownText().toStdString();
    frm.reset();
  }
}

// --- Save settings ------------------------------------------------------------------------------

TEST_F(NewcomerTest, SavedSettingsGetTheSuffixTheLoadDialogShows) {
  MakeCatalogue();
  Open();
  Connect();
  struct Case {
    const char* typed;
    const char* saved;
  } cases[] = {{"mine", "mine.ini"}, {"mine.ini", "mine.ini"}, {"shop.settings", "shop.settings"}};
  for (const Case& c : cases) {
    requests.clear();
    chosen = DataPath(QString::fromLatin1(c.typed));
    frm->SaveSettings1Click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].defaultSuffix, QStringLiteral("ini"));
    EXPECT_TRUE(QFile::exists(DataPath(QString::fromLatin1(c.saved)))) << c.typed;
    EXPECT_TRUE(shown.back().text.contains(DataPath(QString::fromLatin1(c.saved)))) << c.typed;
  }
  requests.clear();
  chosen.clear();
  frm->LoadSettings1Click();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].filter.startsWith(QStringLiteral("Vestrel settings (*.ini)")));
}

// --- Keys ---------------------------------------------------------------------------------------

TEST_F(NewcomerTest, EveryCommandHasAKeyOfItsOwnInBothLanguages) {
  MakeCatalogue();
  for (const char* language : kLanguages) {
    Choose(language);
    Open();
    Connect();
    // The menus of the menu bar and the three buttons: one key each, no two alike.
    std::map<QString, QString> owners;
    QString deviceKey;
    const auto take = [&](const QString& caption) {
      const QKeySequence key = QKeySequence::mnemonic(caption);
      EXPECT_FALSE(key.isEmpty()) << language << ": " << caption.toStdString() << " has no key";
      const QString name = key.toString();
      EXPECT_FALSE(owners.count(name))
          << language << ": " << caption.toStdString() << " and " << owners[name].toStdString()
          << " share " << name.toStdString();
      owners[name] = caption;
      return name;
    };
    for (QAction* menu : frm->findChild<QMenuBar*>(QStringLiteral("MainMenu1"))->actions()) {
      const QString key = take(menu->text());
      if (menu->menu() == frm->findChild<QMenu*>(QStringLiteral("Device1"))) deviceKey = key;
    }
    for (const char* button : {"btnUpdate", "btnDefault", "btnUpdateFirmware"})
      take(frm->findChild<QPushButton*>(QString::fromLatin1(button))->text());
    // Alt+D is the Device menu's, as in every menu bar; Defaults answers to Alt+E.
    EXPECT_EQ(deviceKey, QKeySequence(Qt::ALT | Qt::Key_D).toString()) << language;
    EXPECT_EQ(
        QKeySequence::mnemonic(frm->findChild<QPushButton*>(QStringLiteral("btnDefault"))->text()),
        QKeySequence(Qt::ALT | Qt::Key_E))
        << language;

    // Pressing it runs Defaults.
    frm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frm.get()));
    shown.clear();
    QTest::keyClick(frm.get(), Qt::Key_E, Qt::AltModifier);
    // A button's key presses it the way a click does, once its press has been seen.
    EXPECT_TRUE(QTest::qWaitFor([&] { return emulator->esc.factoryResets == 1; }, 5000))
        << language;
    ASSERT_FALSE(shown.empty()) << language;
    EXPECT_EQ(shown.back().text.toStdString().rfind(Text("default_succ"), 0), 0u)
        << shown.back().text.toStdString();
    frm.reset();
  }
}

// --- The failure log ----------------------------------------------------------------------------

TEST_F(NewcomerTest, TheFailureLogNamesTheAdaptorTheCommandUsedAfterItWentAway) {
  MakeCatalogue();
  Open();
  Connect();
  // The adaptor goes in the middle of Defaults.
  emulator->faults.unplugAfter = emulator->hostReports() + 2;
  frm->btnDefaultClick();
  const QString logs = userState.path() + "/vestrel/logs/";
  const QStringList saved = QDir(logs).entryList(QDir::Files);
  ASSERT_EQ(saved.size(), 1) << saved.join(' ').toStdString();
  QFile file(logs + saved[0]);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray log = file.readAll();
  EXPECT_TRUE(log.contains("\n# adaptor: vendor 10C4, product 82CD, ")) << log.toStdString();
  EXPECT_TRUE(log.contains(" (no longer connected)\n")) << log.toStdString();
  EXPECT_FALSE(log.contains("none bound"));
}

// --- Language -----------------------------------------------------------------------------------

// Every caption the window shows: title, menus and their items, labels, group boxes, buttons,
// list choices, the catalogue caption; by object (and item) so that each can be compared.
std::map<QString, QString> Captions(const TfrmMain& frm) {
  std::map<QString, QString> captions;
  captions[QStringLiteral("title")] = frm.windowTitle();
  int n = 0;
  for (const QAction* bar : frm.findChild<QMenuBar*>(QStringLiteral("MainMenu1"))->actions()) {
    const QMenu* menu = bar->menu();
    captions[menu->objectName()] = menu->title();
    for (const QAction* item : menu->actions())
      if (!item->isSeparator())
        captions[menu->objectName() + "/" +
                 (item->objectName().isEmpty() ? QString::number(n++) : item->objectName())] =
            item->text();
  }
  for (const QLabel* label : frm.findChildren<QLabel*>())
    if (!label->text().isEmpty() && label->isVisibleTo(&frm))
      captions[label->objectName()] = label->text();
  for (const QGroupBox* group : frm.findChildren<QGroupBox*>())
    captions[group->objectName()] = group->title();
  for (const QPushButton* button : frm.findChildren<QPushButton*>())
    captions[button->objectName()] = button->text();
  for (const QComboBox* box : frm.findChildren<QComboBox*>())
    if (box->objectName() != QStringLiteral("cbSoftware"))
      for (int i = 0; i < box->count(); ++i)
        captions[box->objectName() + "/" + QString::number(i)] = box->itemText(i);
  return captions;
}

TEST_F(NewcomerTest, TheLanguageMenuRelabelsEveryCaptionAtOnceAndIsKeptForTheUser) {
  MakeCatalogue();
  Open();
  Connect();
  ASSERT_EQ(frm->Texts().LangSection, "english");
  const std::map<QString, QString> english = Captions(*frm);
  // The ESC's driver version is in the Device menu, the catalogue's version in its caption.
  EXPECT_EQ(english.at("lVersion"), "Catalogue V2026.12-demo");
  auto* chinese = frm->findChild<QAction*>(QStringLiteral("LanguageChinese1"));
  auto* englishItem = frm->findChild<QAction*>(QStringLiteral("LanguageEnglish1"));
  ASSERT_TRUE(chinese && englishItem);
  EXPECT_TRUE(englishItem->isChecked());

  chinese->trigger();
  EXPECT_EQ(frm->Texts().LangSection, "chinese");
  EXPECT_TRUE(chinese->isChecked());
  EXPECT_FALSE(englishItem->isChecked());
  const std::map<QString, QString> zh = Captions(*frm);
  ASSERT_EQ(zh.size(), english.size());
  // Each language is named in its own words in both.
  const std::set<QString> sameInBoth{"Language1/LanguageEnglish1", "Language1/LanguageChinese1"};
  for (const auto& [name, text] : english) {
    if (sameInBoth.count(name)) {
      EXPECT_EQ(zh.at(name), text) << name.toStdString();
      continue;
    }
    EXPECT_NE(zh.at(name), text) << name.toStdString() << " stays " << text.toStdString();
    // No English word is left, whatever is kept of names and versions.
    static const QRegularExpression englishWord(
        QStringLiteral("\\b(?!Vestrel|Korvane|Zentrix|ESC|V\\d|demo)[A-Za-z]{3,}\\b"));
    EXPECT_FALSE(zh.at(name).contains(englishWord))
        << name.toStdString() << ": " << zh.at(name).toStdString();
  }
  // The windows it opens speak it too.
  shown.clear();
  frm->About1Click();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, QString::fromUtf8("关于..."));
  // Kept for the next start, without a copy of lang.ini in the user's folders.
  EXPECT_EQ(ReadLanguageChoice(LanguageChoicePath()), LanguageChoice::Chinese);
  EXPECT_FALSE(QFile::exists(userHome.path() + "/vestrel/lang.ini"));
  {
    auto next = std::make_unique<TfrmMain>(clock);
    EXPECT_EQ(next->Texts().LangSection, "chinese");
    EXPECT_EQ(next->windowTitle(), zh.at("title"));
  }
  current = frm.get();

  // And back: every caption is what it was.
  englishItem->trigger();
  EXPECT_EQ(Captions(*frm), english);
  EXPECT_EQ(ReadLanguageChoice(LanguageChoicePath()), LanguageChoice::English);
  // What the lower layers read back stays as they wrote it.
  EXPECT_EQ(frm->Screen().ListItem(SettingList::cbBrake, 0), "Off(*)");
}

TEST_F(NewcomerTest, WithoutAStoredChoiceAChineseLocaleChoosesChinese) {
  const QByteArray old = qgetenv("LC_ALL");
  struct Case {
    const char* locale;
    const char* stored;  // nullptr: nothing stored
    const char* section;
  } cases[] = {
      {"zh_CN.UTF-8", nullptr, "chinese"},
      {"en_US.UTF-8", nullptr, "english"},  // lang_select=2 of the shipped file
      {"zh_CN.UTF-8", "english", "english"},
      {"en_US.UTF-8", "chinese", "chinese"},
  };
  for (const Case& c : cases) {
    qputenv("LC_ALL", c.locale);
    QFile::remove(QString::fromStdString(LanguageChoicePath()));
    if (c.stored) Choose(c.stored);
    frm = MakeMain();
    EXPECT_EQ(frm->Texts().LangSection, c.section) << c.locale << " " << (c.stored ? c.stored : "");
    frm.reset();
  }
  if (old.isNull())
    qunsetenv("LC_ALL");
  else
    qputenv("LC_ALL", old);
}

// --- Earlier settings ---------------------------------------------------------------------------

TEST_F(NewcomerTest, EarlierSettingsAreListedAndRestoredWithReadBack) {
  MakeCatalogue();
  Open();
  Connect();
  auto* restore = frm->findChild<QAction*>(QStringLiteral("RestoreSettings1"));
  ASSERT_NE(restore, nullptr);
  EXPECT_TRUE(restore->isEnabled());

  shown.clear();
  restore->trigger();  // nothing kept yet
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].text.startsWith("No earlier settings of this ESC are kept yet."));

  frm->btnDefaultClick();  // a Defaults pressed by mistake
  ASSERT_EQ(emulator->esc.CurrentSettings(), emulator->esc.factorySettings);

  QStringList offered;
  answer = [&](QDialog& dialog) {
    if (auto* choose = qobject_cast<QInputDialog*>(&dialog)) {
      offered = choose->comboBoxItems();
      choose->setTextValue(offered.value(0));
    }
    return static_cast<int>(QDialog::Accepted);
  };
  shown.clear();
  const size_t writes = emulator->esc.settingsWrites.size();
  restore->trigger();
  ASSERT_EQ(offered.size(), 1);
  EXPECT_TRUE(
      offered[0].contains("before Defaults (V2.10): On, NiXX, Slow down, Very Soft, Low, "
                          "High, On"))
      << offered[0].toStdString();
  EXPECT_EQ(emulator->esc.CurrentSettings(), kOnEsc);  // sent, and read back
  EXPECT_EQ(emulator->esc.settingsWrites.size(), writes + 1);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().text.toStdString(), Text("setting_succ"));
  answer = nullptr;
}

}  // namespace
}  // namespace vestrel::testing
