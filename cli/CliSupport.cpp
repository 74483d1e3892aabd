/*
 * Parsing and matching helpers for the command files: case folding, stripping the factory mark,
 * strict decimal parsing, and mapping settings-file keys and choice values to indexes in the
 * settings tables.
 */
#include "cli/CliSupport.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>

#include "core/DataFiles.h"
#include "esc/SettingsFile.h"
#include "esc/SettingsModel.h"

namespace vestrel::cli {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Unmarked(std::string text) {
  const size_t mark = text.find("(*)");
  if (mark != std::string::npos) text.erase(mark);
  return text;
}

QString Utf8(const std::string& bytes, const std::string& section) {
  return DecodeText(bytes, section);
}

bool ParseWhole(const std::string& text, uint64_t max, uint64_t* value) {
  // Only plain digits pass, so signs, spaces and an empty text are refused before from_chars; a
  // number too large for uint64_t fails there, and one above max is refused, e.g. "300" with max
  // 255.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && ptr == text.data() + text.size() && *value <= max;
}

int ChoicePosition(size_t i, const std::string& value) {
  uint64_t n = 0;
  // A number is taken as a position first, so "2" means the third choice even if a choice's text
  // is "2"; otherwise texts are compared without the (*) mark and ignoring case.
  if (ParseWhole(value, 255, &n))
    return n < static_cast<uint64_t>(kSettings[i].optionCount) ? static_cast<int>(n) : -1;
  for (int k = 0; k < kSettings[i].optionCount; ++k) {
    if (Lower(Unmarked(kSettingItems[i][static_cast<size_t>(k)])) == Lower(value)) return k;
  }
  return -1;
}

int SettingIndex(const std::string& key) {
  for (size_t i = 0; i < kSettingsFileKeys.size(); ++i)
    if (Lower(key) == kSettingsFileKeys[i]) return static_cast<int>(i);
  return -1;
}

bool NobodyListening() {
  // Standard output is flushed after every result, so a closed one shows here soon.
  return std::cout.fail() || std::cerr.fail();
}

}  // namespace vestrel::cli
