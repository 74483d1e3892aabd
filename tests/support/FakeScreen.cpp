#include "tests/support/FakeScreen.h"

#include "esc/SettingsModel.h"

namespace vestrel::testing {

FakeScreen::FakeScreen() {
  // The designed items and selections of the seven lists.
  for (size_t i = 0; i < kSettings.size(); ++i) {
    List& list = lists[Idx(kSettings[i].list)];
    for (int k = 0; k < kSettings[i].optionCount; ++k)
      list.items.emplace_back(kSettingItems[i][static_cast<size_t>(k)]);
    list.index = kSettings[i].factoryIndex;
  }
}

void FakeScreen::SetLampColour(Lamp lamp, uint32_t colour) {
  lamps[Idx(lamp)] = colour;
  if (lamp == Lamp::Shape2) shape2History.push_back(colour);
}

void FakeScreen::SetProgressPosition(int position) {
  progressPosition = position;
  progressHistory.push_back(position);
}

bool FakeScreen::AskYesNo(const std::string& text) {
  questions.push_back(text);
  if (onQuestion) onQuestion(text);
  if (answers.empty()) return false;
  const bool yes = answers.front();
  answers.pop_front();
  return yes;
}

std::string FakeScreen::ListItem(SettingList list, int index) const {
  const auto& items = lists[Idx(list)].items;
  if (index < 0 || index >= static_cast<int>(items.size())) return {};
  return items[static_cast<size_t>(index)];
}

void FakeScreen::SetListItem(SettingList list, int index, const std::string& text) {
  auto& items = lists[Idx(list)].items;
  if (index >= 0 && index < static_cast<int>(items.size()))
    items[static_cast<size_t>(index)] = text;
}

void FakeScreen::SetListIndex(SettingList list, int index) {
  auto& l = lists[Idx(list)];
  l.index = (index >= 0 && index < static_cast<int>(l.items.size())) ? index : -1;
}

void FakeScreen::SetSoftwareIndex(int index) {
  softwareIndex = (index >= 0 && index < SoftwareCount()) ? index : -1;
}

std::string FakeScreen::SoftwareText() const {
  return softwareIndex >= 0 ? software[static_cast<size_t>(softwareIndex)] : std::string();
}

std::string FakeScreen::DeviceMenuItem(int index) const {
  if (index < 0 || index >= DeviceMenuCount()) return {};
  return deviceMenu[static_cast<size_t>(index)];
}

void FakeScreen::RemoveDeviceMenuItem(int index) {
  if (index >= 0 && index < DeviceMenuCount()) deviceMenu.erase(deviceMenu.begin() + index);
}

}  // namespace vestrel::testing
