// The main window's texts: lang.ini in the chosen language, every caption in it, and the
// Language menu's choice.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTranslator>

#include "app/Language.h"
#include "app/Main.h"
#include "app/MainScreen.h"
#include "app/Modal.h"
#include "core/LanguageChoice.h"
#include "core/SaveFile.h"
#include "firmware/Catalogue.h"
#include "stack/Stack.h"
#include "ui_Main.h"

// Texts are reloaded from scratch, the language is settled, Qt's own translator is swapped, and
// only then is every caption redone, so Relabel always reads the new texts_. Both the constructor
// (through FormCreate) and ChooseLanguage come here.
void TfrmMain::LoadLanguage(vestrel::LanguageChoice choice) {
  // The installed lang.ini (unless the user keeps one of their own), in the language the user
  // chose, else their system's, else the one lang.ini selects.
  texts_ = vestrel::LoadLanguageTexts();
  // None keeps the language the lang.ini loading already picked; any other choice overrides
  // LangSelect and the section with it.
  if (choice != vestrel::LanguageChoice::None) {
    texts_.LangSelect = vestrel::ChooseLangSelect(choice, {}, texts_.LangSelect);
    // Only LangSelect 1 maps to the "chinese" section; for example 2, or any other value
    // ChooseLangSelect returns, gives "english".
    texts_.LangSection = texts_.LangSelect == 1 ? "chinese" : "english";
  }
  // The message windows' buttons and the file dialogs are Qt's own: in Chinese they speak Chinese
  // too where Qt's translations are installed (the package recommends them), else English.
  qtTexts_.reset();
  // Only Chinese gets a translator. It is kept only when it both loads and installs; otherwise it
  // is destroyed at the end of this block and Qt's dialogs stay in English.
  if (texts_.LangSection == "chinese") {
    auto translator = std::make_unique<QTranslator>();
    // Looks for qtbase_zh_CN (prefix, "_" separator, locale) in Qt's installed translations
    // folder.
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator.get()))
      qtTexts_ = std::move(translator);
  }

  Relabel();
}

void TfrmMain::Relabel() {
  setWindowTitle(Decode(texts_.Lookup("title", "Korvane Vestrel")));
  ui->File1->setTitle(Decode(texts_.Lookup("file", "File")));
  ui->Exit1->setText(Decode(texts_.Lookup("file_menu_exist", "Exit")));
  OpenCatalogue1->setText(Decode(texts_.Lookup("file_menu_open_catalogue", "Open catalogue...")));
  ui->SaveSettings1->setText(Decode(texts_.Lookup("file_menu_save_settings", "&Save settings...")));
  ui->LoadSettings1->setText(Decode(texts_.Lookup("file_menu_load_settings", "&Load settings...")));
  ui->SaveDiagnosticLog1->setText(
      Decode(texts_.Lookup("file_menu_save_log", "Save &diagnostic log...")));
  ui->Device1->setTitle(Decode(texts_.Lookup("device", "Device")));
  ui->Help1->setTitle(Decode(texts_.Lookup("help", "Help")));
  ui->Help2->setText(Decode(texts_.Lookup("help_menu_help", "Help")));
  ui->About1->setText(Decode(texts_.Lookup("help_menu_about", "About")));
  Language1->setTitle(Decode(texts_.Lookup("language", "&Language")));
  RestoreSettings1->setText(
      Decode(texts_.Lookup("file_menu_restore_settings", "&Restore earlier settings...")));
  // Exactly one of the two items is checked: any section other than "chinese" counts as English.
  LanguageEnglish1->setChecked(texts_.LangSection != "chinese");
  LanguageChinese1->setChecked(texts_.LangSection == "chinese");

  // The designed captions of the client area, in the chosen language; the English entries are
  // the designed texts themselves.
  struct Caption {
    QWidget* widget;
    const char* key;
    const char* designed;
  };
  const Caption captions[] = {
      {ui->Label10, "label_brake", "Brake Mode"},
      {ui->Label11, "label_battery", "Battery Type"},
      {ui->Label21, "label_cut_off_mode", "Cut Off Mode"},
      {ui->Label9, "label_start", "Start Mode"},
      {ui->Label20, "label_voltage", "Voltage Protect"},
      {ui->Label18, "label_timing", "Timing Mode"},
      {ui->Label8, "label_governor", "Governor Mode"},
      {ui->GroupBox1, "group_settings", "Setting Control"},
      {ui->Label3, "label_send", "Send Settings to ESC"},
      {ui->btnUpdate, "button_apply", "&Apply"},
      {ui->Label4, "label_factory", "Restore to Factory Settings"},
      {ui->btnDefault, "button_defaults", "D&efaults"},
      {ui->GroupBox2, "group_firmware", "Zentrix firmware"},
      {ui->Label6, "label_status", "Status"},
      {ui->btnUpdateFirmware, "button_upgrade", "&Upgrade"},
      {ui->GroupBox3, "group_connection", "Connection Status"},
      {ui->Label1, "label_esc_lamp", "Speed Controller"},
      {ui->Label2, "label_busy", "Busy"},
  };
  // The widget's type decides which setter gets the text; a widget of none of the three types is
  // left as it is.
  for (const Caption& c : captions) {
    const QString text = Decode(texts_.Lookup(c.key, c.designed));
    if (auto* label = qobject_cast<QLabel*>(c.widget))
      label->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(c.widget))
      group->setTitle(text);
    else if (auto* button = qobject_cast<QPushButton*>(c.widget))
      button->setText(text);
  }
  // Labels placed by their top-left corner take the width of their text.
  for (QLabel* label : std::initializer_list<QLabel*>{ui->Label6, ui->Label1, ui->Label2})
    label->adjustSize();
  // The version caption is redone only once the catalogue's version is known; while DbVersion is
  // empty it is left alone.
  if (screen_) {
    screen_->Relabel();
    if (stack_ && !State().DbVersion.empty())
      screen_->SetVersionCaption(texts_.Lookup("lversion", vestrel::kDefaultVersionCaption) +
                                 State().DbVersion);
  }

  // An empty or missing "image" key loads no picture, and Image3 keeps whatever it showed before.
  const std::string image = texts_.Lookup("image", "");
  if (!image.empty()) {
    const QString path =
        vestrel::app::FindDataFile(QFile::decodeName(vestrel::app::ToBytes(image)));
    // A picture that cannot be read leaves Image3 empty; start-up goes on.
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
      // Cropped to Image3's size from the top-left corner, never scaled.
      const QImage picture = vestrel::app::LoadPicture(path, ui->Image3->size());
      if (!picture.isNull()) ui->Image3->setPixmap(QPixmap::fromImage(picture));
    }
  }
}

// The window's texts go through the same decoding as the screen's widgets.
QString TfrmMain::Decode(const std::string& bytes) const {
  return screen_->Decode(bytes);
}

// The choice is saved before it is loaded, so the new language is used even when saving fails. The
// notice is rebuilt so that it shows in the new language too.
void TfrmMain::ChooseLanguage(vestrel::LanguageChoice choice) {
  const vestrel::SaveResult kept =
      vestrel::SaveLanguageChoice(vestrel::LanguageChoicePath(), choice);
  LoadLanguage(choice);
  UpdateNotice();
  diagnostics_.Event("language chosen: " + texts_.LangSection +
                     (kept.ok() ? std::string() : std::string(" (not kept for the next start)")));
  // Only a failed save goes on to the warning below.
  if (kept.ok()) return;
  QString why = Decode(vestrel::SaveErrorText(kept, texts_));
  // Without a path to save to, the missing-folder text replaces the save error as the reason.
  if (vestrel::LanguageChoicePath().empty())
    why = Decode(
        texts_.Lookup("language_no_folder", "there is no folder of your own (HOME is not set)."));
  // The %1 and %2 placeholders are filled in by plain replacement: %1 with the path, %2 with the
  // reason.
  QMessageBox box(
      QMessageBox::Warning, windowTitle(),
      Decode(texts_.Lookup("language_not_kept",
                           "The language is used now, but it could not be kept for "
                           "the next start in %1: %2"))
          .replace(QStringLiteral("%1"),
                   QFile::decodeName(QByteArray::fromStdString(vestrel::LanguageChoicePath())))
          .replace(QStringLiteral("%2"), why),
      QMessageBox::Ok, this);
  // Plain text, so that a path or an error text containing markup characters is shown as it is.
  box.setTextFormat(Qt::PlainText);
  vestrel::app::RunModal(box);
}
