// The screen of the main window: what the link, ESC and firmware operations show and read, mapped
// onto the window's designed widgets. Texts are bytes below the window; they are decoded by the
// language's code page here, and the exact bytes are kept beside each widget text so that what
// the operations read back is what they wrote.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "core/Screen.h"
#include "core/State.h"
#include "core/Texts.h"

class QAction;
class QComboBox;
class QMessageBox;
class QWidget;

namespace Ui {
class TfrmMain;
}

namespace vestrel::app {

class LampShape;

// The bytes of `text`, as a widget's data keeps them.
QByteArray ToBytes(const std::string& text);

// Makes a checked menu item stay checked when clicked, like the adaptor item of the Device menu.
void KeepChecked(QAction* action, bool checked);

class MainScreen : public Screen {
 public:
  // `window` is the window the widgets of `ui` belong to (cursor, enabling, dialog parent);
  // `texts` give the language section that decodes texts. `lampChanged` runs after Shape1 changes.
  MainScreen(Ui::TfrmMain& ui, QWidget& window, const LanguageTexts& texts,
             std::function<void()> lampChanged);

  // A text of lang.ini or the catalogue, as the widgets show it.
  QString Decode(const std::string& bytes) const;
  // A setting's choice (its bytes as the lower layers know them, "(*)" marking the factory one)
  // in the chosen language.
  QString ChoiceText(const std::string& bytes) const;
  // A Device menu caption in the chosen language.
  QString DeviceItemText(const std::string& bytes) const;
  // Shows every list item and Device menu item anew in the chosen language (after a switch);
  // what the lower layers read back stays as they wrote it.
  void Relabel();
  const LanguageTexts& Texts() const { return texts_; }

  uint32_t LampColour(Lamp lamp) const override;
  void SetLampColour(Lamp lamp, uint32_t colour) override;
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
  int ListCount(SettingList list) const override;
  std::string ListItem(SettingList list, int index) const override;
  void SetListItem(SettingList list, int index, const std::string& text) override;
  int ListIndex(SettingList list) const override;
  void SetListIndex(SettingList list, int index) override;
  bool ListEnabled(SettingList list) const override;
  void SetListEnabled(SettingList list, bool enabled) override;
  void ClearSoftware() override;
  void AddSoftware(const std::string& label) override;
  int SoftwareCount() const override;
  int SoftwareIndex() const override;
  void SetSoftwareIndex(int index) override;
  std::string SoftwareText() const override;
  void SetSoftwareNote(int index, const std::string& note) override;
  bool SoftwareEnabled() const override;
  void SetSoftwareEnabled(bool enabled) override;
  bool ButtonEnabled(Button button) const override;
  void SetButtonEnabled(Button button, bool enabled) override;
  bool WindowEnabled() const override;
  void SetWindowEnabled(bool enabled) override;
  int DeviceMenuCount() const override;
  std::string DeviceMenuItem(int index) const override;
  void RemoveDeviceMenuItem(int index) override;
  void AddDeviceMenuItem(const std::string& caption, bool checked) override;
  std::string VersionCaption() const override;
  void SetVersionCaption(const std::string& caption) override;
  void SetTimeLeft(int64_t ms) override;
  // The upgrade's time left as last set; negative when no upgrade runs.
  int64_t TimeLeft() const { return timeLeftMs_; }
  // Runs after the time left changed (the window shows it in its notice).
  void SetTimeLeftHandler(std::function<void()> handler) { timeLeftChanged_ = std::move(handler); }

 private:
  QComboBox* List(SettingList list) const;
  // The caption and the standard buttons of a message box in the chosen language.
  void SpeakLanguage(QMessageBox& box) const;
  LampShape* LampWidget(Lamp lamp) const;

  Ui::TfrmMain& ui_;
  QWidget& window_;
  const LanguageTexts& texts_;
  std::function<void()> lampChanged_;
  int progressPosition_ = 0;  // kept apart: the bar shows at most its maximum
  int64_t timeLeftMs_ = -1;
  std::function<void()> timeLeftChanged_;
};

}  // namespace vestrel::app
