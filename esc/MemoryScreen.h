// A screen held in memory: the setting lists with their designed items, the lamps, the progress,
// the status line, the firmware list, the buttons and the Device menu, each read back as set. The
// command line builds its screen on it, and the tests below the window build their fake on it;
// each adds how it shows progress and messages and how questions are answered.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Screen.h"
#include "core/State.h"

namespace vestrel {

class MemoryScreen : public Screen {
 public:
  MemoryScreen() { ResetLists(); }

  uint32_t LampColour(Lamp lamp) const override { return lamps[Idx(lamp)]; }
  void SetLampColour(Lamp lamp, uint32_t colour) override { lamps[Idx(lamp)] = colour; }

  bool ProgressVisible() const override { return progressVisible; }
  void SetProgressVisible(bool visible) override { progressVisible = visible; }
  void SetProgressMaximum(int maximum) override { progressMaximum = maximum; }
  int ProgressMaximum() const override { return progressMaximum; }
  void SetProgressPosition(int position) override { progressPosition = position; }
  int ProgressPosition() const override { return progressPosition; }
  // The firmware layer's estimate, -1 when it gives none.
  void SetTimeLeft(int64_t ms) override { timeLeft = ms < 0 ? -1 : ms; }
  void SetBusyCursor(bool) override {}

  std::string StatusText() const override { return status; }
  void SetStatusText(const std::string& text) override { status = text; }

  int ListCount(SettingList list) const override {
    return static_cast<int>(lists[Idx(list)].items.size());
  }
  std::string ListItem(SettingList list, int index) const override;
  void SetListItem(SettingList list, int index, const std::string& text) override;
  int ListIndex(SettingList list) const override { return lists[Idx(list)].index; }
  void SetListIndex(SettingList list, int index) override;
  bool ListEnabled(SettingList list) const override { return lists[Idx(list)].enabled; }
  void SetListEnabled(SettingList list, bool enabled) override {
    lists[Idx(list)].enabled = enabled;
  }
  // Gives the seven lists their designed items and factory selections, disabled (as the window
  // is built, and before a new ESC is read).
  void ResetLists();

  void ClearSoftware() override {
    software.clear();
    softwareNotes.clear();
    softwareIndex = -1;
  }
  void AddSoftware(const std::string& label) override { software.push_back(label); }
  int SoftwareCount() const override { return static_cast<int>(software.size()); }
  int SoftwareIndex() const override { return softwareIndex; }
  void SetSoftwareIndex(int index) override {
    softwareIndex = index >= 0 && index < SoftwareCount() ? index : -1;
  }
  std::string SoftwareText() const override {
    return softwareIndex >= 0 ? software[static_cast<size_t>(softwareIndex)] : std::string();
  }
  void SetSoftwareNote(int index, const std::string& note) override;
  bool SoftwareEnabled() const override { return softwareEnabled; }
  void SetSoftwareEnabled(bool enabled) override { softwareEnabled = enabled; }

  bool ButtonEnabled(Button button) const override { return buttons[Idx(button)]; }
  void SetButtonEnabled(Button button, bool enabled) override { buttons[Idx(button)] = enabled; }
  bool WindowEnabled() const override { return windowEnabled; }
  void SetWindowEnabled(bool enabled) override { windowEnabled = enabled; }

  int DeviceMenuCount() const override { return static_cast<int>(deviceMenu.size()); }
  std::string DeviceMenuItem(int index) const override;
  void RemoveDeviceMenuItem(int index) override;
  void AddDeviceMenuItem(const std::string& caption, bool) override {
    deviceMenu.push_back(caption);
  }

  std::string VersionCaption() const override { return versionCaption; }
  void SetVersionCaption(const std::string& caption) override { versionCaption = caption; }

  // What the screen holds, open so that its owner can arrange and read it directly.
  struct List {
    std::vector<std::string> items;
    int index = 0;
    bool enabled = false;
  };
  std::array<uint32_t, 2> lamps{Colour::DesignGreen, Colour::DesignGreen};
  bool progressVisible = false;
  int progressMaximum = 100;
  int progressPosition = 0;
  int64_t timeLeft = -1;
  std::string status;
  std::array<List, kSettingListCount> lists;
  std::vector<std::string> software;
  std::vector<std::string> softwareNotes;  // what SetSoftwareNote put beside each entry
  int softwareIndex = -1;
  bool softwareEnabled = false;
  std::array<bool, 3> buttons{false, false, false};
  bool windowEnabled = true;
  std::vector<std::string> deviceMenu{"Vestrel Adaptor"};
  std::string versionCaption;

 protected:
  template <typename E>
  static size_t Idx(E e) {
    return static_cast<size_t>(e);
  }
};

}  // namespace vestrel
