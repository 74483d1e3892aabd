// Helpers the command files of vestrel-cli share: waits, word matching and text decoding.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

namespace vestrel::cli {

constexpr uint32_t kTickMs = 100;          // the window's poll timer
constexpr uint32_t kStopConfirmMs = 3000;  // the second Ctrl-C must come within this

std::string Lower(std::string text);
// A list item without the factory mark.
std::string Unmarked(std::string text);
QString Utf8(const std::string& bytes, const std::string& section);
// A whole number of decimal digits, at most `max`.
bool ParseWhole(const std::string& text, uint64_t max, uint64_t* value);
// The position a VALUE of `set` names in setting `i`: its number or its text; -1 for neither.
int ChoicePosition(size_t i, const std::string& value);
// The setting a settings-file key names; -1 for none.
int SettingIndex(const std::string& key);
// A write to standard output or standard error failed (the terminal or the reading end of the
// pipe went away): nobody is listening any more.
bool NobodyListening();

}  // namespace vestrel::cli
