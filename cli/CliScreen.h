// The command line's screen: the lists, lamps and buttons live in memory, progress goes to
// standard error (a bar with percent and time left on a terminal, plain lines otherwise), every
// message window or box is kept as part of the command's result, and questions are answered by
// --yes, by the user on a terminal, or not at all.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/Screen.h"
#include "core/State.h"
#include "core/Texts.h"

namespace vestrel::cli {

class CliScreen : public Screen {
 public:
  enum class Answers {
    Yes,       // --yes: every question is answered Yes
    Terminal,  // the user answers on the terminal
    None       // no one can answer: every question counts as No
  };

  CliScreen(Clock& clock, const LanguageTexts& texts, Answers answers, bool progressTerminal);

  uint32_t LampColour(Lamp lamp) const override { return lamps_[static_cast<size_t>(lamp)]; }
  void SetLampColour(Lamp lamp, uint32_t colour) override {
    lamps_[static_cast<size_t>(lamp)] = colour;
  }

  bool ProgressVisible() const override { return progressVisible_; }
  void SetProgressVisible(bool visible) override;
  void SetProgressMaximum(int maximum) override { progressMaximum_ = maximum; }
  int ProgressMaximum() const override { return progressMaximum_; }
  void SetProgressPosition(int position) override;
  int ProgressPosition() const override { return progressPosition_; }

  void SetBusyCursor(bool) override {}
  void SetTimeLeft(int64_t ms) override { timeLeftMs_ = ms < 0 ? -1 : ms; }

  std::string StatusText() const override { return status_; }
  void SetStatusText(const std::string& text) override;
  void ShowInfoWindow(const std::string& text) override { messages_.push_back(text); }
  void ShowInformationBox(const std::string& text) override { messages_.push_back(text); }
  bool AskYesNo(const std::string& text) override;

  int ListCount(SettingList list) const override;
  std::string ListItem(SettingList list, int index) const override;
  void SetListItem(SettingList list, int index, const std::string& text) override;
  int ListIndex(SettingList list) const override { return lists_[Idx(list)].index; }
  void SetListIndex(SettingList list, int index) override;
  bool ListEnabled(SettingList list) const override { return lists_[Idx(list)].enabled; }
  void SetListEnabled(SettingList list, bool enabled) override {
    lists_[Idx(list)].enabled = enabled;
  }

  void ClearSoftware() override {
    software_.clear();
    softwareIndex_ = -1;
  }
  void AddSoftware(const std::string& label) override { software_.push_back(label); }
  int SoftwareCount() const override { return static_cast<int>(software_.size()); }
  int SoftwareIndex() const override { return softwareIndex_; }
  void SetSoftwareIndex(int index) override {
    softwareIndex_ = index >= 0 && index < SoftwareCount() ? index : -1;
  }
  std::string SoftwareText() const override {
    return softwareIndex_ >= 0 ? software_[static_cast<size_t>(softwareIndex_)] : std::string();
  }
  bool SoftwareEnabled() const override { return softwareEnabled_; }
  void SetSoftwareEnabled(bool enabled) override { softwareEnabled_ = enabled; }
  const std::vector<std::string>& Software() const { return software_; }

  bool ButtonEnabled(Button button) const override { return buttons_[static_cast<size_t>(button)]; }
  void SetButtonEnabled(Button button, bool enabled) override {
    buttons_[static_cast<size_t>(button)] = enabled;
  }
  bool WindowEnabled() const override { return windowEnabled_; }
  void SetWindowEnabled(bool enabled) override { windowEnabled_ = enabled; }

  int DeviceMenuCount() const override { return static_cast<int>(deviceMenu_.size()); }
  std::string DeviceMenuItem(int index) const override;
  void RemoveDeviceMenuItem(int index) override;
  void AddDeviceMenuItem(const std::string& caption, bool) override {
    deviceMenu_.push_back(caption);
  }

  std::string VersionCaption() const override { return versionCaption_; }
  void SetVersionCaption(const std::string& caption) override { versionCaption_ = caption; }

  // The message windows and boxes shown since the last TakeMessages, oldest first.
  std::vector<std::string> TakeMessages();
  // Questions asked and answered No because no one could answer them.
  int Unanswered() const { return unanswered_; }
  void ClearUnanswered() { unanswered_ = 0; }
  // While narrating, status texts go to standard error as they are shown.
  void SetNarrating(bool narrating) { narrating_ = narrating; }
  // --quiet: neither progress nor narrated status texts.
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  // Restores the lists' designed items (a new ESC is about to be read).
  void ResetLists();

  // A byte text (lang.ini, catalogue, ESC) as the terminal shows it.
  std::string Shown(const std::string& bytes) const;

 private:
  struct List {
    std::vector<std::string> items;
    int index = 0;
    bool enabled = false;
  };
  static size_t Idx(SettingList list) { return static_cast<size_t>(list); }
  void DrawProgress(bool final);

  Clock& clock_;
  const LanguageTexts& texts_;
  Answers answers_;
  bool progressTerminal_;
  std::array<uint32_t, 2> lamps_{Colour::DesignGreen, Colour::DesignGreen};
  bool progressVisible_ = false;
  int progressMaximum_ = 100;
  int progressPosition_ = 0;
  int64_t timeLeftMs_ = -1;  // the firmware layer's estimate, negative when it gave none
  int progressShown_ = -1;   // the last percent or tenth written
  std::string status_;
  std::vector<std::string> messages_;
  int unanswered_ = 0;
  bool narrating_ = false;
  bool quiet_ = false;
  std::array<List, kSettingListCount> lists_;
  std::vector<std::string> software_;
  int softwareIndex_ = -1;
  bool softwareEnabled_ = false;
  std::array<bool, 3> buttons_{false, false, false};
  bool windowEnabled_ = true;
  std::vector<std::string> deviceMenu_{"Vestrel Adaptor"};
  std::string versionCaption_;
};

}  // namespace vestrel::cli
