// Settings files: the seven settings of one ESC in a small text file the user saves and loads
// again (File menu), so that a tested setup can be kept, shared or put back after a reset.
//
//   ; comments start with ';' or '#'
//   [vestrel-settings]
//   family=AIRPLANE
//   controller=EMU-40A
//   driver_version=V2.10
//   brake=1
//   battery=0
//   cutoff_mode=0
//   start_mode=2
//   voltage_protect=2
//   timing=1
//   governor=0
//
// Each setting is the position of the choice in its list, counted from 0 (the value the ESC
// stores). Parsing, checking and writing the text is pure; the screen functions below only read
// and set the lists through the Screen interface and never talk to the ESC.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/Screen.h"
#include "core/State.h"
#include "core/Texts.h"

namespace vestrel {

constexpr const char* kSettingsFileSection = "vestrel-settings";
// A settings file is a few hundred bytes; anything much larger is not one.
constexpr size_t kSettingsFileSizeLimit = 64 * 1024;

// The file's key of each setting, in setting order (as kSettings).
constexpr std::array<const char*, kSettingListCount> kSettingsFileKeys = {
    "brake", "battery", "cutoff_mode", "start_mode", "voltage_protect", "timing", "governor"};
// The label of each setting on the window, for messages.
constexpr std::array<const char*, kSettingListCount> kSettingLabels = {
    "Brake Mode",      "Battery Type", "Cut Off Mode", "Start Mode",
    "Voltage Protect", "Timing Mode",  "Governor Mode"};

struct SettingsFile {
  std::string family;
  std::string controller;
  std::string driverVersion;  // for the reader's information; not checked on loading
  std::array<int, kSettingListCount> values{};
};

struct SettingsFileParse {
  std::string error;  // "" when `file` holds a complete, valid set of settings
  SettingsFile file;
};

// Reads the text of a settings file. Refuses, with a message a user understands: a file larger
// than kSettingsFileSizeLimit, one that is not text (NUL bytes, invalid UTF-8), one without the
// [vestrel-settings] section, a missing or repeated key, an empty family or controller, and a
// setting that is not a whole number within its list.
SettingsFileParse ParseSettingsFile(std::string_view text);

// "" when every value lies within its list and family and controller are set; else a message.
std::string ValidateSettingsFile(const SettingsFile& file);

// The file's text (Unix line ends). Parsing it gives `file` back.
std::string SerialiseSettingsFile(const SettingsFile& file);

// Takes the seven settings as the lists show them, with the ESC's identity. Fails with a message
// when a list shows no choice (the ESC reported a value outside it).
SettingsFileParse CaptureSettings(const SessionState& state, const Screen& screen);

// Whether the file was made for the ESC described by `state`: "" when family and controller are
// the same, else a message that names both.
std::string CheckSettingsFileFits(const SettingsFile& file, const SessionState& state);

// An ESC is identified, its settings are shown (lamp lime) and no exchange runs: the moment a
// settings file may be saved from the lists or loaded into them.
bool SettingsReady(const SessionState& state, const Screen& screen);

// Reads and parses the settings file at `path` (a local path). Only a regular file is read, and
// no more of it than kSettingsFileSizeLimit allows; `error` says why it could not be read or is
// not a settings file.
SettingsFileParse ReadSettingsFile(const std::string& path);

// Writes `file` to `path` whole or not at all (the old file stays as it was on any failure); ""
// on success, else the reason in the language of `texts`.
std::string WriteSettingsFile(const std::string& path, const SettingsFile& file,
                              const LanguageTexts& texts);

// Checks the file (values and ESC) and selects its choices in the seven lists. Nothing reaches
// the ESC until Apply. "" on success; on failure the lists stay as they were.
std::string LoadSettingsIntoLists(const SettingsFile& file, const SessionState& state,
                                  Screen& screen);

}  // namespace vestrel
