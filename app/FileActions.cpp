/*
 * Carries out the File menu's actions: saving and loading ESC settings, saving the diagnostic log,
 * and importing a catalogue. Each action asks for a path through ChooseFile, where an empty path
 * means cancelled, and remembers the chosen folder in lastFolder_ for the next dialog. It then
 * does the work through core functions that return an error text, and reports the outcome with
 * ShowMessage. The settings actions run only while SettingsReady holds, and loading checks it
 * again after the dialog.
 */
#include "app/FileActions.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>
#include <string_view>

#include "app/Modal.h"
#include "core/DataFiles.h"
#include "core/SaveFile.h"
#include "esc/SettingsFile.h"
#include "stack/CatalogueImport.h"

namespace vestrel::app {

namespace {

QString ShownName(const QString& path) {
  return QDir::toNativeSeparators(path);
}

// A new name typed without a suffix gets `suffix` (a file dialog that ignored the default one);
// an existing file the user picked is the one they meant.
QString WithSuffix(const QString& path, const QString& suffix) {
  // Example: "notes" that does not exist becomes "notes.ini". "notes.txt" and an existing "notes"
  // are kept as they are.
  if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty() || QFileInfo::exists(path)) return path;
  return path + QLatin1Char('.') + suffix;
}

// Writes `bytes` to `path` whole or not at all; an error text on failure.
QString WriteWhole(const QString& path, const QByteArray& bytes, const MainScreen& screen) {
  const QByteArray name = QFile::encodeName(path);
  const SaveResult saved =
      SaveFileWhole(std::string(name.constData(), static_cast<size_t>(name.size())),
                    std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  // The caller treats an empty text as success.
  return screen.Decode(SaveErrorText(saved, screen.Texts()));
}

}  // namespace

QString FileActions::LangText(const char* key, const char* english) const {
  return screen_.Decode(screen_.Texts().Lookup(key, english));
}

bool FileActions::SettingsReady() const {
  return vestrel::SettingsReady(state_, screen_);
}

void FileActions::ShowMessage(const QString& text, bool warning) {
  QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, window_.windowTitle(),
                  text, QMessageBox::Ok, &window_);
  // Plain text, so file names and ESC texts are never read as markup.
  box.setTextFormat(Qt::PlainText);
  RunModal(box);
}

QString FileActions::StartFolder() const {
  // The home folder until some action has chosen a file.
  return lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_;
}

QString FileActions::SettingsFileName() const {
  // The controller's name makes a file name of the safe characters only.
  QString name;
  // Every character other than ASCII letters, digits, '-' and '.' becomes '_'. Example: "My ESC"
  // gives "My_ESC-settings.ini".
  for (const QChar c : screen_.Decode(state_.ControllerName))
    name += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == QLatin1Char('-') ||
                    c == QLatin1Char('.')
                ? c
                : QLatin1Char('_');
  // An empty name, or one starting with '.', which would make a hidden file, gets "esc" in front:
  // ".x" gives "esc.x-settings.ini".
  if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) name.prepend(QStringLiteral("esc"));
  return QDir(StartFolder()).filePath(name + QStringLiteral("-settings.ini"));
}

void FileActions::SaveSettings() {
  if (!SettingsReady()) return;
  // The choices as the lists show them now, before the dialog lets anything else happen.
  const SettingsFileParse captured = CaptureSettings(state_, screen_);
  // A capture error is shown as a warning, and no dialog opens.
  if (!captured.error.empty()) {
    ShowMessage(screen_.Decode(captured.error), true);
    return;
  }
  const QString path = WithSuffix(
      ChooseFile(&window_,
                 {FileRequest::Mode::Save, LangText("settings_save_caption", "Save settings"),
                  SettingsFileName(),
                  LangText("settings_file_filter", "Vestrel settings (*.ini);;All files (*)"),
                  QStringLiteral("ini")}),
      QStringLiteral("ini"));
  if (path.isEmpty()) return;
  // Remembered before writing, so a failed save still starts the next dialog in that folder.
  lastFolder_ = QFileInfo(path).absolutePath();
  const QString error = screen_.Decode(
      WriteSettingsFile(QFile::encodeName(path).toStdString(), captured.file, screen_.Texts()));
  if (!error.isEmpty()) {
    ShowMessage(LangText("settings_save_failed", "The settings could not be saved to %1: %2")
                    .arg(ShownName(path), error),
                true);
    return;
  }
  ShowMessage(LangText("settings_saved", "The settings were saved to %1.").arg(ShownName(path)),
              false);
}

void FileActions::LoadSettings() {
  if (!SettingsReady()) return;
  const QString path = ChooseFile(
      &window_,
      {FileRequest::Mode::Open, LangText("settings_load_caption", "Load settings"), StartFolder(),
       LangText("settings_file_filter", "Vestrel settings (*.ini);;All files (*)")});
  if (path.isEmpty()) return;
  lastFolder_ = QFileInfo(path).absolutePath();
  const QString failed =
      LangText("settings_load_failed", "The settings could not be loaded from %1: %2");

  // The file is read and checked before the ESC is asked about, so a bad file is reported even if
  // the ESC has gone.
  const SettingsFileParse parsed = ReadSettingsFile(QFile::encodeName(path).toStdString());
  if (!parsed.error.empty()) {
    ShowMessage(failed.arg(ShownName(path), screen_.Decode(parsed.error)), true);
    return;
  }
  // The ESC may have gone, or a poll may hold it, while the dialog was open.
  if (!SettingsReady()) {
    ShowMessage(
        LangText("settings_load_esc_gone", "The ESC is no longer connected; nothing was loaded."),
        true);
    return;
  }
  // Only fills the lists; nothing reaches the ESC until Apply.
  const std::string error = LoadSettingsIntoLists(parsed.file, state_, screen_);
  if (!error.empty()) {
    ShowMessage(screen_.Decode(error), true);
    return;
  }
  ShowMessage(LangText("settings_loaded",
                       "The settings from %1 are now shown in the lists. Press Apply to send them "
                       "to the ESC.")
                  .arg(ShownName(path)),
              false);
}

void FileActions::SaveDiagnosticLog() {
  // A timestamp in the form yyyyMMdd-HHmmss keeps each suggested name distinct.
  const QString suggested =
      QDir(StartFolder())
          .filePath(
              QStringLiteral("vestrel-diagnostics-%1.log")
                  .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
  const QString path = WithSuffix(
      ChooseFile(&window_,
                 {FileRequest::Mode::Save, LangText("log_save_caption", "Save diagnostic log"),
                  suggested, LangText("log_file_filter", "Log files (*.log *.txt);;All files (*)"),
                  QStringLiteral("log")}),
      QStringLiteral("log"));
  if (path.isEmpty()) return;
  lastFolder_ = QFileInfo(path).absolutePath();
  // Counted before writing, so the message names the entries that were formatted.
  const size_t entries = log_.Entries().size();
  const QString error = WriteWhole(path, ToBytes(log_.Format()), screen_);
  if (!error.isEmpty()) {
    ShowMessage(LangText("log_save_failed", "The diagnostic log could not be saved to %1: %2")
                    .arg(ShownName(path), error),
                true);
    return;
  }
  ShowMessage(LangText("log_saved", "The diagnostic log (%1 entries) was saved to %2.")
                  .arg(entries)
                  .arg(ShownName(path)),
              false);
}

void FileActions::OpenCatalogue() {
  const LanguageTexts& texts = screen_.Texts();
  // The upgrade and the catalogue checks read the catalogue while a command runs.
  if (state_.DeviceAnswering || state_.Polling) {
    ShowMessage(LangText("catalogue_import_busy",
                         "The ESC is busy. Open the catalogue when the command has finished."),
                true);
    return;
  }
  const QString path = ChooseFile(
      &window_,
      {FileRequest::Mode::Open, LangText("catalogue_open_caption", "Open catalogue"), StartFolder(),
       screen_.Decode(texts.Lookup("catalogue_open_filter",
                                   "Catalogue (settings.db3 *.db3);;All files (*)"))});
  if (path.isEmpty()) return;
  lastFolder_ = QFileInfo(path).absolutePath();
  const CatalogueImport imported =
      ImportCatalogue(QFile::encodeName(path).toStdString(), UserDataFolder(), texts);
  // The handler runs only after a successful import and only if one is set; the message shows
  // either way, as a warning when the import failed.
  if (imported.ok && catalogueAdded_) catalogueAdded_();
  ShowMessage(screen_.Decode(imported.message), !imported.ok);
}

}  // namespace vestrel::app
