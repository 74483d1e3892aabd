/*
 * Keeps the user's language choice in vestrel.ini in the user's config folder and decides which
 * lang.ini section to use. ReadLanguageChoice and SaveLanguageChoice take the path from
 * LanguageChoicePath. An empty path means no folder could be named: reading it gives None and
 * saving it fails with ENOENT. ChooseLangSelect combines the stored choice with the name from
 * SystemLocaleName and lang.ini's own lang_select.
 */
#include "core/LanguageChoice.h"

#include <QLocale>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/platform/Files.h"
#include "core/platform/Folders.h"

namespace vestrel {
namespace {

constexpr char kSection[] = "window";
constexpr char kKey[] = "language";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

std::string UserConfigFolder() {
  return platform::UserConfigFolder();
}

std::string LanguageChoicePath() {
  const std::string folder = UserConfigFolder();
  // The folder already ends with its separator, so the file name is appended directly; an empty
  // folder gives an empty path rather than a relative "vestrel.ini".
  return folder.empty() ? std::string() : folder + "vestrel.ini";
}

LanguageChoice ReadLanguageChoice(const std::string& path) {
  if (path.empty()) return LanguageChoice::None;
  // A missing file or entry yields the "" default. The match is exact, so "English" or "chinese "
  // also read as None.
  const std::string value = IniFile::Load(path).ReadString(kSection, kKey, "");
  if (value == "english") return LanguageChoice::English;
  if (value == "chinese") return LanguageChoice::Chinese;
  return LanguageChoice::None;
}

SaveResult SaveLanguageChoice(const std::string& path, LanguageChoice choice) {
  if (path.empty()) return {SaveError::Failed, ENOENT};
  const std::filesystem::path file = FsPath(path);
  std::error_code error;
  // Only the last folder is made through MakeUserFolder, and its errno alone decides. EEXIST
  // counts as success, for instance when the folder appeared after the check.
  if (!std::filesystem::is_directory(file.parent_path(), error)) {
    if (file.parent_path().has_parent_path())
      std::filesystem::create_directories(file.parent_path().parent_path(), error);
    if (const int errnum = platform::MakeUserFolder(Utf8Path(file.parent_path()));
        errnum != 0 && errnum != EEXIST)
      return {SaveError::Failed, errnum};
  }
  if (platform::LookAtPath(path) == platform::PathKind::Link) return {SaveError::NotAFile, 0};
  std::string text = "; The language chosen in the window's Language menu.\n[";
  text += kSection;
  text += "]\n";
  // None writes the section with no key, so a later read gives None. The file is replaced whole,
  // so any other entries in it are not kept.
  if (choice != LanguageChoice::None)
    text += std::string(kKey) + "=" + (choice == LanguageChoice::Chinese ? "chinese" : "english") +
            "\n";
  return SaveFileWhole(path, text);
}

std::string SystemLocaleName() {
  // The first non-empty variable wins. For example, with LC_ALL set to "" and LANG to
  // "zh_CN.UTF-8", the result is "zh_CN.UTF-8".
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (std::string value = Env(name); !value.empty()) return value;
  return QLocale::system().name().toStdString();
}

bool IsChineseLocale(const std::string& localeName) {
  // "zh", "zh_CN.UTF-8", "zh-TW", "zh_HK@stroke"; not "zu" or "zha".
  return localeName.size() >= 2 && localeName.compare(0, 2, "zh") == 0 &&
         (localeName.size() == 2 || localeName[2] == '_' || localeName[2] == '-' ||
          localeName[2] == '.' || localeName[2] == '@');
}

uint8_t ChooseLangSelect(LanguageChoice stored, const std::string& localeName, uint8_t langSelect) {
  switch (stored) {
    case LanguageChoice::Chinese:
      return 1;
    case LanguageChoice::English:
      return 2;
    case LanguageChoice::None:
      break;
  }
  // A stored choice always wins (Chinese 1, English 2). Without one, "zh_TW" gives 1 while "en_US"
  // returns langSelect unchanged.
  return IsChineseLocale(localeName) ? 1 : langSelect;
}

}  // namespace vestrel
