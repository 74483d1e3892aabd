// The main window's menus beside the commands: the File menu (settings to and from files, the
// kept settings, the diagnostic log, a catalogue of the user's own), the notice above the
// controls, and About and help.
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

#include "app/About.h"
#include "app/AccessNotice.h"
#include "app/Browser.h"
#include "app/FileActions.h"
#include "app/Language.h"
#include "app/Main.h"
#include "app/MainScreen.h"
#include "app/Modal.h"
#include "core/Text.h"
#include "core/Version.h"
#include "esc/SettingsBackup.h"
#include "esc/SettingsFile.h"
#include "esc/SettingsModel.h"
#include "stack/Stack.h"
#include "ui_Main.h"
#include "upgrade/TimeLeft.h"

namespace {

const char kDefaultManualAddress[] = "https://www.korvane.com/vestrel/manual.html";
const char kAboutWithoutCatalogue[] = "Korvane  Vestrel \n\nVersion 1.01";
const char kAboutDefault[] = "Korvane  Vestrel \n\nVersion";

}  // namespace

// --- The File menu and the access notice ------------------------------------------------------

void TfrmMain::UpdateFileMenu() {
  const bool ready = State().Connected && vestrel::ControllerLampLit(*screen_);
  ui->SaveSettings1->setEnabled(ready);
  ui->LoadSettings1->setEnabled(ready);
  if (RestoreSettings1) RestoreSettings1->setEnabled(ready);
}

void TfrmMain::RestoreSettings1Click() {
  if (!vestrel::SettingsReady(State(), *screen_)) return;
  const std::vector<vestrel::SettingsBackup> backups =
      stack_->Esc().Backups().List(State().ControllerName, State().FamilyTitle);
  const auto message = [this](const QString& text, bool warning) {
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, windowTitle(), text,
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    vestrel::app::RunModal(box);
  };
  if (backups.empty()) {
    message(Decode(texts_.Lookup("backup_none",
                                 "No earlier settings of this ESC are kept yet. They are kept "
                                 "before Defaults and before an upgrade, in %1"))
                .replace(QStringLiteral("%1"), QFile::decodeName(QByteArray::fromStdString(
                                                   stack_->Esc().Backups().Folder()))),
            false);
    return;
  }
  // Each backup by its time (local), what it was kept before, and its choices.
  QStringList items;
  for (const vestrel::SettingsBackup& backup : backups) {
    const QDateTime taken =
        QDateTime::fromString(QString::fromStdString(backup.taken), Qt::ISODate).toLocalTime();
    QString reason = QString::fromStdString(backup.reason);
    if (backup.reason == "defaults")
      reason = Decode(texts_.Lookup("backup_before_defaults", "before Defaults"));
    else if (backup.reason == "upgrade")
      reason = Decode(texts_.Lookup("backup_before_upgrade", "before an upgrade"));
    QStringList choices;
    for (size_t i = 0; i < vestrel::kSettings.size(); ++i) {
      const vestrel::SettingList list = vestrel::kSettings[i].list;
      const int value = backup.settings.values[i];
      choices << (value < screen_->ListCount(list)
                      ? screen_->ChoiceText(screen_->ListItem(list, value))
                            .remove(QStringLiteral("(*)"))
                      : QString::number(value));
    }
    items << QStringLiteral("%1  %2 (%3): %4")
                 .arg(taken.isValid() ? taken.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                      : QString::fromStdString(backup.taken),
                      reason, Decode(backup.settings.driverVersion),
                      choices.join(QStringLiteral(", ")));
  }
  QInputDialog choose(this);
  choose.setObjectName(QStringLiteral("RestoreSettingsDialog"));
  choose.setWindowTitle(windowTitle());
  choose.setLabelText(Decode(
      texts_.Lookup("backup_choose",
                    "Settings kept earlier for this ESC, newest first. The one chosen is sent "
                    "to the ESC and read back:")));
  choose.setComboBoxItems(items);
  choose.setComboBoxEditable(false);
  choose.setOkButtonText(Decode(texts_.Lookup("backup_restore_button", "&Restore")));
  choose.setCancelButtonText(Decode(texts_.Lookup("button_cancel", "Cancel")));
  if (vestrel::app::RunModal(choose) != QDialog::Accepted) return;
  const qsizetype index = items.indexOf(choose.textValue());
  if (index < 0) return;
  // The ESC may have gone, or a poll may hold it, while the dialog was open.
  if (!vestrel::SettingsReady(State(), *screen_)) {
    message(Decode(texts_.Lookup("settings_load_esc_gone",
                                 "The ESC is no longer connected; nothing was loaded.")),
            true);
    return;
  }
  const std::string error = vestrel::LoadSettingsIntoLists(
      backups[static_cast<size_t>(index)].settings, State(), *screen_);
  if (!error.empty()) {
    message(Decode(error), true);
    return;
  }
  diagnostics_.Event("restoring the settings kept in " + backups[static_cast<size_t>(index)].path);
  btnUpdateClick();
}

void TfrmMain::SaveSettings1Click() {
  files_->SaveSettings();
}

void TfrmMain::LoadSettings1Click() {
  files_->LoadSettings();
}

void TfrmMain::SaveDiagnosticLog1Click() {
  files_->SaveDiagnosticLog();
}

void TfrmMain::OpenCatalogue1Click() {
  files_->OpenCatalogue();
}

void TfrmMain::UpdateNotice() {
  // Nothing is known before the first activation looked for the adaptor.
  if (FirstActivation || !stack_) return;
  // What keeps the adaptor from this window comes first: another program holding it, then a
  // missing permission; only then where the ESC and the catalogue stand.
  QString text;
  if (screen_->TimeLeft() >= 0) {
    // During an upgrade: how long it has left, and what not to do meanwhile.
    text = Decode(vestrel::TimeLeftText(static_cast<uint64_t>(screen_->TimeLeft()), texts_));
  } else if (stack_->Adaptors().AdaptorHeld()) {
    const std::string holder = stack_->Adaptors().AdaptorHolder();
    text =
        Decode(texts_.Lookup("adaptor_held",
                             "The adaptor is in use by %1; it is used here as soon "
                             "as that program lets it go."))
            .replace(QStringLiteral("%1"), holder.empty() ? QStringLiteral("?") : Decode(holder));
  } else if (stack_->CurrentSituation() == vestrel::Situation::AdaptorWithoutAccess) {
    text = vestrel::app::PermissionNoticeText(
        vestrel::app::UdevSetupCommand(QCoreApplication::applicationDirPath()));
  } else {
    text = Decode(stack_->SituationNotice());
  }
  if (text.isEmpty()) {
    lNotice->hide();
    lNotice->clear();
  } else if (text != lNotice->text() || lNotice->isHidden()) {
    lNotice->setText(text);
    lNotice->show();
  }
}

QString TfrmMain::NoticeText() const {
  return lNotice->isHidden() ? QString() : lNotice->text();
}

// --- About and help ---------------------------------------------------------------------------

void TfrmMain::About1Click() {
  TfrmAbout about(this);
  const std::string text = State().DbVersion.empty()
                               ? std::string(kAboutWithoutCatalogue)
                               : texts_.Lookup("lversion_about", kAboutDefault) + State().DbVersion;
  about.SetText(Decode(text));
  // The program's own version, apart from the catalogue's: a bug report needs both.
  about.SetToolVersionText(
      Decode(texts_.Lookup("about_tool_version", "Program version %1"))
          .replace(QStringLiteral("%1"), QString::fromLatin1(vestrel::ToolVersion())));
  // The catalogue and the upgrade rules in force, named where a bug report would look for them.
  const std::string rules = stack_->RulesPath();
  about.setToolTip(Decode(
      texts_.Lookup("cli_catalogue_file", "Catalogue") + ": " + stack_->CataloguePath() + "\n" +
      texts_.Lookup("cli_rules_file", "Upgrade rules") + ": " +
      (stack_->RulesPresent()
           ? rules
           : vestrel::FillIn(texts_.Lookup("cli_rules_none", "none (%1 is not there)"), {rules}))));
  // Its caption and button in the chosen language too.
  about.setWindowTitle(Decode(texts_.Lookup("about_caption", "About...")));
  for (QPushButton* button : about.findChildren<QPushButton*>())
    button->setText(Decode(texts_.Lookup("button_ok", "OK")));
  vestrel::app::RunModal(about);
}

QString TfrmMain::ManualAddress() {
  const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Korvane"),
                           QStringLiteral("vestrel"));
  const QString address =
      settings.value(QStringLiteral("help/manual_url"), QString::fromLatin1(kDefaultManualAddress))
          .toString()
          .trimmed();
  return address.isEmpty() ? QString::fromLatin1(kDefaultManualAddress) : address;
}

void TfrmMain::Help2Click() {
  const QString address = ManualAddress();
  if (vestrel::app::OpenAddress(QUrl(address, QUrl::StrictMode))) return;
  // Without a browser (or with an address no browser takes) F1 would do nothing at all; the user
  // gets the address instead, to copy into a browser of their choice.
  QMessageBox box(QMessageBox::Information, windowTitle(),
                  Decode(texts_.Lookup("help_no_browser",
                                       "The manual could not be opened in a web browser. "
                                       "Its address is:")) +
                      QStringLiteral("\n\n") + address,
                  QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QPushButton* copy = box.addButton(Decode(texts_.Lookup("help_copy_address", "&Copy address")),
                                    QMessageBox::ActionRole);
  box.setDefaultButton(QMessageBox::Ok);
  vestrel::app::RunModal(box);
  if (box.clickedButton() == copy) QGuiApplication::clipboard()->setText(address);
}

void TfrmMain::ItemHelpClick(int Tag) {
  QString page;
  if (texts_.LangSelect == 1)
    page = QStringLiteral("help_gb.htm");
  else if (texts_.LangSelect == 2)
    page = QStringLiteral("help.htm");
  else
    return;
  // The page by the same lookup as every data file; where it is looked for last when none holds it.
  const QByteArray pageName = QFile::encodeName(page);
  const QString path = QFile::decodeName(QByteArray::fromStdString(
      vestrel::DataFileFolder(vestrel::app::DataFolders(), pageName.toStdString()) +
      pageName.toStdString()));
  const QByteArray encoded = QFile::encodeName(path);
  HelpPath.assign(encoded.constData(), static_cast<size_t>(encoded.size()));
  if (!QFileInfo(path).isFile()) return;
  QUrl address = QUrl::fromLocalFile(path);
  address.setFragment(QString::number(Tag));
  HelpPath = address.toString(QUrl::FullyEncoded).toStdString();
  vestrel::app::OpenAddress(address);
}
