// The main window and controller of the tool. It owns the session state and the language texts,
// drives the 100 ms connection timer, shows status messages, and is the screen the link, ESC and
// firmware operations write to.
#pragma once

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Clock.h"
#include "core/DiagnosticLog.h"
#include "core/Screen.h"
#include "core/State.h"
#include "core/Texts.h"
#include "hid/HidController.h"

class QComboBox;
class QLabel;
class QTimer;

namespace Ui {
class TfrmMain;
}

namespace vestrel {
class AdaptorManager;
class CommandLink;
class EscSession;
class FirmwareUpgrade;
}  // namespace vestrel
namespace vestrel::app {
class LampShape;
}

class TfrmMain : public QMainWindow, public vestrel::Screen {
  Q_OBJECT
 public:
  // Builds the window from its design and runs FormCreate. `clock` is the tick counter and pump
  // of every wait (QtEventClock in the running tool).
  // `hidCtl` finds the adaptors (hidapi and the emulator in the running tool); without one the
  // window lists no adaptor.
  explicit TfrmMain(vestrel::Clock& clock, std::unique_ptr<vestrel::HidController> hidCtl = nullptr,
                    QWidget* parent = nullptr);
  ~TfrmMain() override;

  // --- Services of the controller -------------------------------------------------------------
  // Mode 0 (and any negative mode): status line only; 1: message window only; 2: status line,
  // then the message window.
  void ShowStatus(const std::string& text, int mode);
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
  void About1Click();
  void Help2Click();
  // Opens the local help page of the chosen language at anchor `Tag`.
  void ItemHelpClick(int Tag);
  void btnUpdateClick();
  void btnDefaultClick();
  void btnUpdateFirmwareClick();
  // File menu: the seven settings of the identified ESC to a file and back into the lists (Apply
  // sends them), and the diagnostic log to a file. Each asks for the file through ChooseFile.
  void SaveSettings1Click();
  void LoadSettings1Click();
  void SaveDiagnosticLog1Click();

  // --- State, for the layers above and below ------------------------------------------------
  vestrel::SessionState& State() { return state_; }
  const vestrel::SessionState& State() const { return state_; }
  const vestrel::LanguageTexts& Texts() const { return texts_; }
  vestrel::Clock& EventClock() { return clock_; }
  bool FirstActivationPending() const { return FirstActivation; }
  const std::string& LastHelpPath() const { return HelpPath; }
  bool TimerRunning() const;
  const vestrel::AdaptorManager& Adaptors() const { return *adaptors_; }
  vestrel::DiagnosticLog& Diagnostics() { return diagnostics_; }
  // A text of lang.ini or the catalogue, as the widgets show it.
  QString Decode(const std::string& bytes) const;
  // The notice above the window's controls (the adaptor cannot be opened); empty when hidden.
  QString NoticeText() const;

  // Where the online manual is: the setting "help/manual_url", else the maker's manual page.
  static QString ManualAddress();

  // --- vestrel::Screen ------------------------------------------------------------------------
  uint32_t LampColour(vestrel::Lamp lamp) const override;
  void SetLampColour(vestrel::Lamp lamp, uint32_t colour) override;
  bool ProgressVisible() const override;
  void SetProgressVisible(bool visible) override;
  void SetProgressMaximum(int maximum) override;
  int ProgressMaximum() const override;
  void SetProgressPosition(int position) override;
  int ProgressPosition() const override;
  void SetBusyCursor(bool busy) override;
  std::string StatusText() const override;
  void SetStatusText(const std::string& text) override;
  void ShowInfoWindow(const std::string& text) override;
  void ShowInformationBox(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  int ListCount(vestrel::SettingList list) const override;
  std::string ListItem(vestrel::SettingList list, int index) const override;
  void SetListItem(vestrel::SettingList list, int index, const std::string& text) override;
  int ListIndex(vestrel::SettingList list) const override;
  void SetListIndex(vestrel::SettingList list, int index) override;
  bool ListEnabled(vestrel::SettingList list) const override;
  void SetListEnabled(vestrel::SettingList list, bool enabled) override;
  void ClearSoftware() override;
  void AddSoftware(const std::string& label) override;
  int SoftwareCount() const override;
  int SoftwareIndex() const override;
  void SetSoftwareIndex(int index) override;
  std::string SoftwareText() const override;
  bool SoftwareEnabled() const override;
  void SetSoftwareEnabled(bool enabled) override;
  bool ButtonEnabled(vestrel::Button button) const override;
  void SetButtonEnabled(vestrel::Button button, bool enabled) override;
  bool WindowEnabled() const override;
  void SetWindowEnabled(bool enabled) override;
  int DeviceMenuCount() const override;
  std::string DeviceMenuItem(int index) const override;
  void RemoveDeviceMenuItem(int index) override;
  void AddDeviceMenuItem(const std::string& caption, bool checked) override;
  std::string VersionCaption() const override;
  void SetVersionCaption(const std::string& caption) override;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FormCreate();
  // The folder of the data files (lang.ini, settings.db3, version_control.ini), as a local path
  // with its trailing separator.
  static std::string DataFolder();
  void LoadLanguage();

  // --- Steps the layers below carry out -------------------------------------------------------
  // Locates settings.db3 and shows its version in lVersion (firmware catalogue).
  void CheckDatabase();
  // Binds the adaptor selected in DevListBox and starts Timer1 (adaptor discovery).
  void SelectAdaptor();
  // Polls the ESC behind the adaptor (connection polling).
  void PollConnection();
  // An adaptor is listed in DevListBox and one of them is selected.
  bool AdaptorPresent() const;
  // --------------------------------------------------------------------------------------------

  // An ESC is identified and its settings are shown (lamp lime), and no exchange runs.
  bool SettingsReady() const;
  // Save and Load settings are offered only while an ESC is identified (lamp lime).
  void UpdateFileMenu();
  // Shows or hides the notice that the bound adaptor cannot be opened.
  void ShowAccessNotice(bool withoutAccess);
  // A message box about a file the user chose; `warning` picks the icon.
  void ShowFileMessage(const QString& text, bool warning);
  QString SettingsFileName() const;

  QComboBox* List(vestrel::SettingList list) const;
  vestrel::app::LampShape* LampWidget(vestrel::Lamp lamp) const;

  std::unique_ptr<Ui::TfrmMain> ui;
  vestrel::Clock& clock_;
  vestrel::SessionState state_;
  vestrel::LanguageTexts texts_;
  QTimer* Timer1 = nullptr;
  bool FirstActivation = true;
  bool shown_ = false;
  std::string HelpPath;
  int progressPosition_ = 0;  // kept apart: the bar shows at most its maximum
  QLabel* lNotice = nullptr;  // the adaptor-access notice, above the designed client area
  QString lastFolder_;        // where the user last saved or loaded a file

  vestrel::DiagnosticLog diagnostics_;
  std::unique_ptr<vestrel::HidController> HidCtl;
  std::unique_ptr<vestrel::AdaptorManager> adaptors_;
  std::unique_ptr<vestrel::CommandLink> link_;
  std::unique_ptr<vestrel::EscSession> esc_;
  std::unique_ptr<vestrel::FirmwareUpgrade> upgrade_;
};
