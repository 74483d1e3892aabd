// Message texts by language: every message is looked up in the chosen section of lang.ini at the
// moment it is shown, with a built-in default.
#pragma once

#include <cstdint>
#include <string>

#include "core/IniFile.h"

namespace vestrel {

struct LanguageTexts {
  IniFile LangIni;                      // lang.ini, read once at start-up
  std::string LangSection = "english";  // "english" or "chinese"
  uint8_t LangSelect = 2;               // 1 selects "chinese", anything else "english"

  std::string Lookup(const std::string& key, const std::string& defaultText) const {
    return LangIni.ReadString(LangSection, key, defaultText);
  }
  // The result messages default to their own key.
  std::string Message(const std::string& key) const { return Lookup(key, key); }
};

}  // namespace vestrel
