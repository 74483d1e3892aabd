// In-memory screen for tests of the layers below the window: records everything the operations
// show, and answers the modal questions from a queue.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/Screen.h"
#include "core/State.h"

namespace vestrel::testing {

class FakeScreen : public Screen {
 public:
  FakeScreen();

  uint32_t LampColour(Lamp lamp) const override { return lamps[Idx(lamp)]; }
  void SetLampColour(Lamp lamp, uint32_t colour) override;

  bool ProgressVisible() const override { return progressVisible; }
  void SetProgressVisible(bool visible) override { progressVisible = visible; }
  void SetProgressMaximum(int maximum) override { progressMaximum = maximum; }
  int ProgressMaximum() const override { return progressMaximum; }
  void SetProgressPosition(int position) override;
  int ProgressPosition() const override { return progressPosition; }

  void SetTimeLeft(int64_t ms) override {
    timeLeft = ms;
    timeLeftHistory.push_back(ms);
    if (onTimeLeft) onTimeLeft(ms);
  }

  void SetBusyCursor(bool busy) override {
    busyCursor = busy;
    cursorChanges.push_back(busy);
  }

  std::string StatusText() const override { return status; }
  void SetStatusText(const std::string& text) override {
    status = text;
    statusHistory.push_back(text);
  }
  void ShowInfoWindow(const std::string& text) override { infoWindows.push_back(text); }
  void ShowInformationBox(const std::string& text) override { informationBoxes.push_back(text); }
  bool AskYesNo(const std::string& text) override;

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

  void ClearSoftware() override {
    software.clear();
    softwareNotes.clear();
    softwareIndex = -1;
  }
  void AddSoftware(const std::string& label) override { software.push_back(label); }
  int SoftwareCount() const override { return static_cast<int>(software.size()); }
  int SoftwareIndex() const override { return softwareIndex; }
  void SetSoftwareIndex(int index) override;
  std::string SoftwareText() const override;
  void SetSoftwareNote(int index, const std::string& note) override {
    if (index >= 0 && index < SoftwareCount()) {
      softwareNotes.resize(software.size());
      softwareNotes[static_cast<size_t>(index)] = note;
    }
  }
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

  // State, public so tests can arrange and inspect it directly.
  struct List {
    std::vector<std::string> items;
    int index = 0;
    bool enabled = false;
  };
  std::array<uint32_t, 2> lamps{Colour::DesignGreen, Colour::DesignGreen};
  std::vector<uint32_t> shape2History;  // every colour Shape2 was set to
  bool progressVisible = false;
  int progressMaximum = 100;
  int progressPosition = 0;
  std::vector<int> progressHistory;
  int64_t timeLeft = -1;
  std::vector<int64_t> timeLeftHistory;     // every time left the upgrade showed, -1: hidden
  std::function<void(int64_t)> onTimeLeft;  // runs at each, when set
  bool busyCursor = false;
  std::vector<bool> cursorChanges;
  std::string status;
  std::vector<std::string> statusHistory;
  std::vector<std::string> infoWindows;
  std::vector<std::string> informationBoxes;
  std::vector<std::string> questions;
  std::deque<bool> answers;  // answers to AskYesNo, No when empty
  // Runs while a question is open, before it is answered (what a user might do meanwhile).
  std::function<void(const std::string& question)> onQuestion;
  std::array<List, kSettingListCount> lists;
  std::vector<std::string> software;
  std::vector<std::string> softwareNotes;  // what SetSoftwareNote put beside each entry
  int softwareIndex = -1;
  bool softwareEnabled = false;
  std::array<bool, 3> buttons{false, false, false};
  bool windowEnabled = true;
  std::vector<std::string> deviceMenu{"Vestrel Adaptor"};
  std::string versionCaption = "Korvane Vestrel";

 private:
  template <typename E>
  static size_t Idx(E e) {
    return static_cast<size_t>(e);
  }
};

}  // namespace vestrel::testing
