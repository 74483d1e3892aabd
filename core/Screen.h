// The narrow screen interface the lower layers use. The main window implements it with widgets;
// tests use an in-memory fake. All texts are bytes (8-bit strings); the widget side decodes them.
#pragma once

#include <cstdint>
#include <string>

#include "core/State.h"

namespace vestrel {

enum class Lamp { Shape1, Shape2 };  // Shape1: "Speed Controller", Shape2: "Busy"

// The seven setting lists, in the order of the settings (top to bottom on the window).
enum class SettingList {
  cbBrake,
  cbBattery,
  cbCatOffType,
  cbStart,
  cbCatOffVoltage,
  cbTiming,
  cbGovernor
};
constexpr int kSettingListCount = 7;

enum class Button { btnUpdate, btnDefault, btnUpdateFirmware };

class Screen {
 public:
  virtual ~Screen() = default;

  // Lamps: the colour is read back as set; the lamp shows it as soon as events are handled (every
  // wait handles them), so setting it never holds up an exchange.
  virtual uint32_t LampColour(Lamp lamp) const = 0;
  virtual void SetLampColour(Lamp lamp, uint32_t colour) = 0;

  // ProgressBar1.
  virtual bool ProgressVisible() const = 0;
  virtual void SetProgressVisible(bool visible) = 0;
  virtual void SetProgressMaximum(int maximum) = 0;
  virtual int ProgressMaximum() const = 0;
  virtual void SetProgressPosition(int position) = 0;
  virtual int ProgressPosition() const = 0;

  // About how long the upgrade under way has left, in ms, as the firmware layer estimates it from
  // the blocks still to send and the measured pace; negative when no upgrade runs. A screen that
  // shows no estimate ignores it.
  virtual void SetTimeLeft(int64_t ms) { (void)ms; }

  // Hour-glass (busy) or default cursor over the main window.
  virtual void SetBusyCursor(bool busy) = 0;

  // Status line eMessage.
  virtual std::string StatusText() const = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  // The modal message window (TfrmInfo), captioned like the main window.
  virtual void ShowInfoWindow(const std::string& text) = 0;
  // Modal message boxes captioned "Information": information icon with OK, or question icon with
  // Yes and No (true only for Yes).
  virtual void ShowInformationBox(const std::string& text) = 0;
  virtual bool AskYesNo(const std::string& text) = 0;

  // The seven setting lists.
  virtual int ListCount(SettingList list) const = 0;
  virtual std::string ListItem(SettingList list, int index) const = 0;
  virtual void SetListItem(SettingList list, int index, const std::string& text) = 0;
  virtual int ListIndex(SettingList list) const = 0;  // -1: nothing selected
  virtual void SetListIndex(SettingList list, int index) = 0;
  virtual bool ListEnabled(SettingList list) const = 0;
  virtual void SetListEnabled(SettingList list, bool enabled) = 0;

  // cbSoftware: labels are kept as the exact bytes read from the catalogue.
  virtual void ClearSoftware() = 0;
  virtual void AddSoftware(const std::string& label) = 0;
  virtual int SoftwareCount() const = 0;
  virtual int SoftwareIndex() const = 0;
  virtual void SetSoftwareIndex(int index) = 0;
  virtual std::string SoftwareText() const = 0;  // label of the selected item, "" when none
  // A note shown after the label of entry `index` (the installed version, an interim step, a
  // refusal); SoftwareText still gives the label alone. A screen without a list ignores it.
  virtual void SetSoftwareNote(int index, const std::string& note) {
    (void)index;
    (void)note;
  }
  virtual bool SoftwareEnabled() const = 0;
  virtual void SetSoftwareEnabled(bool enabled) = 0;

  virtual bool ButtonEnabled(Button button) const = 0;
  virtual void SetButtonEnabled(Button button, bool enabled) = 0;
  virtual bool WindowEnabled() const = 0;
  virtual void SetWindowEnabled(bool enabled) = 0;

  // Device menu: item 0 is the adaptor item; the identification adds a second one.
  virtual int DeviceMenuCount() const = 0;
  virtual std::string DeviceMenuItem(int index) const = 0;
  virtual void RemoveDeviceMenuItem(int index) = 0;
  virtual void AddDeviceMenuItem(const std::string& caption, bool checked) = 0;

  // lVersion.
  virtual std::string VersionCaption() const = 0;
  virtual void SetVersionCaption(const std::string& caption) = 0;
};

}  // namespace vestrel

namespace vestrel {

// Where a status message goes: the status line, the modal message window, or the status line
// and then the window.
enum class StatusMode : int { Line = 0, Window = 1, LineAndWindow = 2 };

inline void ShowStatus(Screen& screen, const std::string& text, StatusMode mode) {
  if (mode != StatusMode::Window) screen.SetStatusText(text);
  if (mode != StatusMode::Line) screen.ShowInfoWindow(text);
}

// Whether the "Speed Controller" lamp (Shape1) is lit: an ESC is identified and the catalogue
// lists releases for it. The commands that talk to the ESC run only then.
inline bool ControllerLampLit(const Screen& screen) {
  return screen.LampColour(Lamp::Shape1) == Colour::Lime;
}

// Enables or disables the seven setting lists, in the window's historical order.
inline void EnableSettingControls(Screen& screen, bool enabled) {
  for (SettingList list : {SettingList::cbBattery, SettingList::cbBrake, SettingList::cbTiming,
                           SettingList::cbCatOffType, SettingList::cbCatOffVoltage,
                           SettingList::cbStart, SettingList::cbGovernor})
    screen.SetListEnabled(list, enabled);
}

}  // namespace vestrel
