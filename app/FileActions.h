// The File menu's file actions: the seven settings of the identified ESC to a settings file and
// back into the lists (Apply sends them), and the diagnostic log to a file. Each asks for the file
// through ChooseFile and closes with a message box saying what happened.
#pragma once

#include <QString>
#include <functional>

#include "app/MainScreen.h"
#include "core/DiagnosticLog.h"
#include "core/State.h"

class QWidget;

namespace vestrel::app {

class FileActions {
 public:
  // `window` parents the dialogs and names the message boxes.
  FileActions(QWidget& window, SessionState& state, MainScreen& screen, DiagnosticLog& log)
      : window_(window), state_(state), screen_(screen), log_(log) {}

  // Runs after a catalogue was added, so the window uses it at once.
  void SetCatalogueAddedHandler(std::function<void()> handler) {
    catalogueAdded_ = std::move(handler);
  }

  void SaveSettings();
  void LoadSettings();
  void SaveDiagnosticLog();
  // Asks for a settings.db3 and, when it is a catalogue, copies it (with the upgrade rules beside
  // it) into the user's data folder.
  void OpenCatalogue();

 private:
  // An ESC is identified and its settings are shown (lamp lime), and no exchange runs.
  bool SettingsReady() const;
  // A message box about a file the user chose; `warning` picks the icon.
  void ShowMessage(const QString& text, bool warning);
  QString SettingsFileName() const;
  // A text of lang.ini in the chosen language, `english` when the file has none.
  QString LangText(const char* key, const char* english) const;
  QString StartFolder() const;

  QWidget& window_;
  SessionState& state_;
  MainScreen& screen_;
  DiagnosticLog& log_;
  std::function<void()> catalogueAdded_;
  QString lastFolder_;  // where the user last saved or loaded a file
};

}  // namespace vestrel::app
