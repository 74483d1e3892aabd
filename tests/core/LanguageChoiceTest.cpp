// The language a user chose is a setting of their own, apart from lang.ini; without one, a
// Chinese system locale chooses Chinese and lang.ini's selector decides for everyone else.
#include "core/LanguageChoice.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/DataFiles.h"
#include "tests/support/Environment.h"
#include "tests/support/Fixtures.h"

namespace vestrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(LanguageChoiceTest, TheStoredChoiceComesFirstThenTheLocaleThenLangSelect) {
  struct Case {
    LanguageChoice stored;
    const char* locale;
    uint8_t langSelect;
    uint8_t chosen;
  } cases[] = {
      {LanguageChoice::None, "en_GB.UTF-8", 2, 2},
      {LanguageChoice::None, "en_GB.UTF-8", 1, 1},  // the installed file's default stays
      {LanguageChoice::None, "C", 7, 7},
      {LanguageChoice::None, "zh_CN.UTF-8", 2, 1},
      {LanguageChoice::None, "zh_TW", 2, 1},
      {LanguageChoice::None, "zh", 2, 1},
      {LanguageChoice::None, "zh-Hans", 2, 1},
      {LanguageChoice::None, "zu_ZA.UTF-8", 2, 2},  // Zulu is not Chinese
      {LanguageChoice::None, "", 2, 2},
      {LanguageChoice::English, "zh_CN.UTF-8", 1, 2},
      {LanguageChoice::Chinese, "de_DE.UTF-8", 2, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseLangSelect(c.stored, c.locale, c.langSelect), c.chosen)
        << c.locale << " " << int(c.langSelect) << " stored " << int(c.stored);
}

TEST(LanguageChoiceTest, TheChoiceIsKeptInTheUsersOwnFileAndReadBack) {
  const TempFolder home("vestrel-choice");
  const std::string path = (home.path / "config/vestrel/vestrel.ini").string();
  EXPECT_EQ(ReadLanguageChoice(path), LanguageChoice::None);  // nothing stored yet

  for (const LanguageChoice choice :
       {LanguageChoice::Chinese, LanguageChoice::English, LanguageChoice::None}) {
    ASSERT_TRUE(SaveLanguageChoice(path, choice).ok());
    EXPECT_EQ(ReadLanguageChoice(path), choice);
  }
  struct stat st {};
  ASSERT_EQ(stat((home.path / "config/vestrel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Unknown values count as no choice.
  std::ofstream(path) << "[window]\nlanguage=klingon\n";
  EXPECT_EQ(ReadLanguageChoice(path), LanguageChoice::None);

  // A link in the file's place is refused, and what it points at stays as it was.
  const fs::path target = home.path / "elsewhere.ini";
  std::ofstream(target) << "keep\n";
  fs::remove(path);
  fs::create_symlink(target, path);
  EXPECT_FALSE(SaveLanguageChoice(path, LanguageChoice::Chinese).ok());
  std::ifstream in(target);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "keep");
}

TEST(LanguageChoiceTest, LangIniIsReadInTheStoredLanguage) {
  const TempFolder root("vestrel-choice");
  const EnvironmentValue config("XDG_CONFIG_HOME", (root.path / "config").string());
  const EnvironmentValue data("VESTREL_DATA_DIR", root.path.string());
  std::ofstream(root.path / "lang.ini")
      << "[set]\nlang_select=2\n[english]\ntitle=en\n[chinese]\ntitle=zh\n";

  EXPECT_EQ(LanguageChoicePath(), (root.path / "config/vestrel/vestrel.ini").string());
  ASSERT_TRUE(SaveLanguageChoice(LanguageChoicePath(), LanguageChoice::Chinese).ok());
  LanguageTexts texts = LoadLanguageTexts();
  EXPECT_EQ(texts.LangSection, "chinese");
  EXPECT_EQ(texts.LangSelect, 1);
  EXPECT_EQ(texts.Lookup("title", ""), "zh");
  // lang.ini itself is never copied: a later package's texts still reach this user.
  EXPECT_FALSE(fs::exists(root.path / "config/vestrel/lang.ini"));
  ASSERT_TRUE(SaveLanguageChoice(LanguageChoicePath(), LanguageChoice::English).ok());
  EXPECT_EQ(LoadLanguageTexts().Lookup("title", ""), "en");
}

}  // namespace
}  // namespace vestrel::testing
