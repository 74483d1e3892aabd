// In-memory screen for tests of the layers below the window: records everything the operations
// show, and answers the modal questions from a queue.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "esc/MemoryScreen.h"

namespace vestrel::testing {

class FakeScreen : public MemoryScreen {
 public:
  FakeScreen() { versionCaption = "Korvane Vestrel"; }

  void SetLampColour(Lamp lamp, uint32_t colour) override;
  void SetProgressPosition(int position) override;
  void SetTimeLeft(int64_t ms) override;
  void SetBusyCursor(bool busy) override {
    busyCursor = busy;
    cursorChanges.push_back(busy);
  }
  void SetStatusText(const std::string& text) override {
    status = text;
    statusHistory.push_back(text);
  }
  void ShowInfoWindow(const std::string& text) override { infoWindows.push_back(text); }
  void ShowInformationBox(const std::string& text) override { informationBoxes.push_back(text); }
  bool AskYesNo(const std::string& text) override;

  // What was shown over time, public so tests can arrange and inspect it directly.
  std::vector<uint32_t> shape2History;  // every colour Shape2 was set to
  std::vector<int> progressHistory;
  std::vector<int64_t> timeLeftHistory;     // every time left the upgrade showed, -1: hidden
  std::function<void(int64_t)> onTimeLeft;  // runs at each, when set
  bool busyCursor = false;
  std::vector<bool> cursorChanges;
  std::vector<std::string> statusHistory;
  std::vector<std::string> infoWindows;
  std::vector<std::string> informationBoxes;
  std::vector<std::string> questions;
  std::deque<bool> answers;  // answers to AskYesNo, No when empty
  // Runs while a question is open, before it is answered (what a user might do meanwhile).
  std::function<void(const std::string& question)> onQuestion;
};

}  // namespace vestrel::testing
