// The language a user chose in the window's Language menu. It is a setting of the user's own
// (config folder, vestrel.ini), apart from lang.ini: the texts keep coming from the installed
// lang.ini, so a new package's texts reach the user, and only the section they are read from
// follows the choice. Without a stored choice a Chinese system locale selects Chinese, and
// lang_select of lang.ini decides for everyone else.
#pragma once

#include <cstdint>
#include <string>

#include "core/SaveFile.h"

namespace vestrel {

enum class LanguageChoice { None, English, Chinese };

// $XDG_CONFIG_HOME/vestrel/ (an absolute XDG_CONFIG_HOME only), else ~/.config/vestrel/, with its
// trailing separator; empty when neither can be told.
std::string UserConfigFolder();

// The file that keeps the choice; empty when the user's config folder cannot be told.
std::string LanguageChoicePath();

// The choice stored in `path`; None when there is none (no file, no entry, an unknown value, or
// something other than a regular file in its place).
LanguageChoice ReadLanguageChoice(const std::string& path);

// Stores `choice` in `path`, making the folder (owner only) when it is missing. A link in the
// file's place is refused, never written through.
SaveResult SaveLanguageChoice(const std::string& path, LanguageChoice choice);

// The system's language for messages as POSIX names it (LC_ALL, LC_MESSAGES, LANG, the first
// set), e.g. "zh_CN.UTF-8"; the system locale's name where none is set.
std::string SystemLocaleName();
bool IsChineseLocale(const std::string& localeName);

// The selector lang.ini's section is chosen by (1 Chinese, anything else English): the stored
// choice, else Chinese for a Chinese locale, else `langSelect` as lang.ini has it.
uint8_t ChooseLangSelect(LanguageChoice stored, const std::string& localeName, uint8_t langSelect);

}  // namespace vestrel
