// Where the ESC's seven settings lie in its settings reply, and which layout applies to which
// family. Pure data and arithmetic: no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Screen.h"

namespace vestrel {

struct SettingSpec {
  SettingList list;
  int factoryIndex;  // the option marked "(*)"
  int optionCount;
};

// In setting order: brake, battery type, cut-off mode, start mode, voltage protection, timing,
// governor.
constexpr std::array<SettingSpec, kSettingListCount> kSettings = {{
    {SettingList::cbBrake, 0, 2},
    {SettingList::cbBattery, 0, 2},
    {SettingList::cbCatOffType, 0, 2},
    {SettingList::cbStart, 0, 3},
    {SettingList::cbCatOffVoltage, 2, 3},
    {SettingList::cbTiming, 1, 3},
    {SettingList::cbGovernor, 0, 2},
}};

// The choices of each setting as its list shows them before an ESC marks its factory choice, in
// setting order; a list holds optionCount of them.
constexpr std::array<std::array<const char*, 3>, kSettingListCount> kSettingItems = {{
    {"Off(*)", "On", nullptr},
    {"Li-XX(*)", "NiXX", nullptr},
    {"Slow down(*)", "Cut off", nullptr},
    {"Normal(*)", "Soft", "Very Soft"},
    {"Low", "Middle", "High(*)"},
    {"Low", "Middle(*)", "High"},
    {"Off(*)", "On", nullptr},
}};

// The block that Apply writes back, as a window into the settings reply.
struct SettingsLayout {
  const char* name;
  size_t blockOffset;     // first reply byte of the block
  size_t blockLength;     // bytes written back with the write-settings command
  size_t settingsOffset;  // reply byte of the first setting (brake); the others follow
};

constexpr SettingsLayout CompactSettingsBlock{"CompactSettingsBlock", 0, 16, 7};
constexpr SettingsLayout ExtendedSettingsBlock{"ExtendedSettingsBlock", 176, 64, 192};

// The families with the short request frames (frames::IsAirplaneFamily) use the compact block;
// every other family the extended one.
const SettingsLayout& LayoutForFamily(const std::string& familyTitle);

}  // namespace vestrel
