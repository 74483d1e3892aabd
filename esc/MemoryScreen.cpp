/*
 * Keeps the screen's lists, software notes and Device menu in plain containers and checks every
 * index a caller passes. A read out of range gives an empty text, and a write out of range changes
 * nothing.
 */
#include "esc/MemoryScreen.h"

#include "esc/SettingsModel.h"

namespace vestrel {

void MemoryScreen::ResetLists() {
  for (size_t i = 0; i < kSettings.size(); ++i) {
    List& list = lists[Idx(kSettings[i].list)];
    list.items.clear();
    for (int k = 0; k < kSettings[i].optionCount; ++k)
      list.items.emplace_back(kSettingItems[i][static_cast<size_t>(k)]);
    // The factory choice is selected but the list stays disabled until an ESC's settings are
    // shown.
    list.index = kSettings[i].factoryIndex;
    list.enabled = false;
  }
}

std::string MemoryScreen::ListItem(SettingList list, int index) const {
  const auto& items = lists[Idx(list)].items;
  if (index < 0 || index >= static_cast<int>(items.size())) return {};
  return items[static_cast<size_t>(index)];
}

void MemoryScreen::SetListItem(SettingList list, int index, const std::string& text) {
  auto& items = lists[Idx(list)].items;
  if (index >= 0 && index < static_cast<int>(items.size()))
    items[static_cast<size_t>(index)] = text;
}

void MemoryScreen::SetListIndex(SettingList list, int index) {
  List& l = lists[Idx(list)];
  // An index the list has no item for is stored as -1, meaning no choice is shown. With three
  // items, 5 becomes -1, which CaptureSettings reports as a list showing no choice.
  l.index = index >= 0 && index < static_cast<int>(l.items.size()) ? index : -1;
}

void MemoryScreen::SetSoftwareNote(int index, const std::string& note) {
  if (index < 0 || index >= SoftwareCount()) return;
  // AddSoftware does not grow the notes, so they are brought up to the list's length before one is
  // set.
  softwareNotes.resize(software.size());
  softwareNotes[static_cast<size_t>(index)] = note;
}

std::string MemoryScreen::DeviceMenuItem(int index) const {
  if (index < 0 || index >= DeviceMenuCount()) return {};
  return deviceMenu[static_cast<size_t>(index)];
}

void MemoryScreen::RemoveDeviceMenuItem(int index) {
  if (index >= 0 && index < DeviceMenuCount()) deviceMenu.erase(deviceMenu.begin() + index);
}

}  // namespace vestrel
