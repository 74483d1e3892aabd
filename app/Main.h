// The main window of the tool: its handlers, the 100 ms connection timer, the language texts, and
// the layers below it, which it shows through its screen.
#pragma once

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Clock.h"
#include "core/DiagnosticLog.h"
#include "core/LanguageChoice.h"
#include "core/Screen.h"
#include "core/State.h"
#include "core/TerminationSignals.h"
#include "core/Texts.h"
#include "hid/HidController.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QTranslator;

namespace Ui {
class TfrmMain;
}

namespace vestrel {
class Stack;
}  // namespace vestrel
namespace vestrel::app {
class FileActions;
class MainScreen;
}  // namespace vestrel::app

class TfrmMain : public QMainWindow {
  Q_OBJECT
 public:
  // Builds the window from its design and runs FormCreate. `clock` is the tick counter and pump
  // of every wait (QtEventClock in the running tool).
  // `hidCtl` finds the adaptors (hidapi and the emulator in the running tool); without one the
  // window lists no adaptor.
  explicit TfrmMain(vestrel::Clock& clock, std::unique_ptr<vestrel::HidController> hidCtl = nullptr,
                    QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The poll timer's interval, and its interval while a command runs.
  static constexpr int kPollIntervalMs = 100;
  static constexpr int kPollIntervalBusyMs = 1000;

  // --- Services of the controller -------------------------------------------------------------
  // The status line, the message window, or the status line and then the window.
  void ShowStatus(const std::string& text, vestrel::StatusMode mode);
  // Returns after at least `ms` milliseconds, handling events meanwhile.
  void WaitMs(uint32_t ms);
  // Back to the state without an ESC: identity emptied, lamps dark green, commands and setting
  // lists disabled, Timer1 stopped. Leaves cbSoftware, the Device menu and DeviceAnswering alone.
  void ResetConnectionView();
  void EnableSettingControls(bool enabled);

  // --- Event handlers -------------------------------------------------------------------------
  void FormActivate();  // acts on the first activation only
  void Timer1Timer();
  void Exit1Click();
  // The About window: the catalogue text and the program's own version.
  void About1Click();
  // Opens the online manual; when no browser takes it, a message gives its address to copy.
  void Help2Click();
  // Opens the local help page of the chosen language at anchor `Tag`.
  void ItemHelpClick(int Tag);
  void btnUpdateClick();
  void btnDefaultClick();
  void btnUpdateFirmwareClick();
  // A termination signal (SIGTERM, SIGINT, SIGHUP): recorded in the diagnostic log, then handled
  // as a close of the window.
  void CloseForSignal(vestrel::StopSignal signal);
  // A close was asked for while a command ran; the window closes once it has ended.
  bool ClosePending() const { return closePending_; }
  // File menu: the seven settings of the identified ESC to a file and back into the lists (Apply
  // sends them), and the diagnostic log to a file. Each asks for the file through ChooseFile.
  void SaveSettings1Click();
  void LoadSettings1Click();
  void SaveDiagnosticLog1Click();
  // File menu: a catalogue of the user's own, used at once.
  void OpenCatalogue1Click();
  // File menu: the settings kept before a Defaults or an upgrade of this ESC, one of them sent
  // back to it and read back.
  void RestoreSettings1Click();
  // Language menu: the texts of `choice` at once, every caption re-labelled, and the choice kept
  // for the user's next start (a message says so when it cannot be kept).
  void ChooseLanguage(vestrel::LanguageChoice choice);

  // --- State, for the layers above and below ------------------------------------------------
  vestrel::SessionState& State();
  const vestrel::SessionState& State() const;
  const vestrel::LanguageTexts& Texts() const { return texts_; }
  // What the operations show and read, on this window's widgets.
  vestrel::Screen& Screen();
  bool FirstActivationPending() const { return FirstActivation; }
  const std::string& LastHelpPath() const { return HelpPath; }
  bool TimerRunning() const;
  vestrel::DiagnosticLog& Diagnostics() { return diagnostics_; }
  // A text of lang.ini or the catalogue, as the widgets show it.
  QString Decode(const std::string& bytes) const;
  // The notice above the window's controls (no adaptor, no ESC, no catalogue, an ESC the
  // catalogue does not list, an adaptor that cannot be opened); empty when hidden.
  QString NoticeText() const;

  // Where the online manual is: the setting "help/manual_url", else the maker's manual page.
  static QString ManualAddress();

 protected:
  bool event(QEvent* event) override;
  // While Apply, Defaults, an upgrade or a poll talks to the ESC the window stays: it says why,
  // and closes once the exchange has ended.
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  // lang.ini's texts in the stored (or given) language, and every caption in them.
  void LoadLanguage(vestrel::LanguageChoice choice = vestrel::LanguageChoice::None);
  // The window's captions, menus, list choices and catalogue caption in the chosen language.
  void Relabel();

  // Binds the adaptor selected in DevListBox and starts Timer1 (adaptor discovery).
  void SelectAdaptor();
  // Polls the ESC behind the adaptor (connection polling).
  void PollConnection();
  // An adaptor is listed in DevListBox and one of them is selected.
  bool AdaptorPresent() const;
  // Save and Load settings are offered only while an ESC is identified (lamp lime).
  void UpdateFileMenu();
  // Shows what stands between the user and a working ESC, and the next step: another program
  // holding the adaptor, then a missing permission, then the state of the ESC and the catalogue;
  // hidden when an identified ESC is listed in the catalogue.
  void UpdateNotice();
  // After a command: the poll timer back at its pace, and the window closed when a close was
  // asked for during the exchange that has now ended. Nothing while a command still runs.
  void AfterCommand();
  void SetPollInterval(int ms);

  std::unique_ptr<Ui::TfrmMain> ui;
  vestrel::Clock& clock_;
  vestrel::LanguageTexts texts_;
  // Qt's own texts (the standard buttons, the file dialogs) in the chosen language.
  std::unique_ptr<QTranslator> qtTexts_;
  QTimer* Timer1 = nullptr;
  bool FirstActivation = true;
  bool shown_ = false;
  bool closePending_ = false;
  std::string HelpPath;
  QAction* OpenCatalogue1 = nullptr;    // File > Open catalogue...
  QAction* RestoreSettings1 = nullptr;  // File > Restore earlier settings...
  QMenu* Language1 = nullptr;
  QAction* LanguageEnglish1 = nullptr;
  QAction* LanguageChinese1 = nullptr;
  QLabel* lNotice = nullptr;  // the adaptor-access notice, above the designed client area

  vestrel::DiagnosticLog diagnostics_;
  std::unique_ptr<vestrel::app::MainScreen> screen_;
  std::unique_ptr<vestrel::Stack> stack_;
  std::unique_ptr<vestrel::app::FileActions> files_;
};
