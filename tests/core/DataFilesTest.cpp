// Each data file is looked up on its own: VESTREL_DATA_DIR, then the user's data folder, then the
// program's folder.
#include "core/DataFiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Environment.h"
#include "tests/support/Fixtures.h"

namespace vestrel::testing {
namespace {

namespace fs = std::filesystem;

class DataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"env", "xdg/vestrel", "program"})
      fs::create_directories(root / dir);
  }
  void Write(const std::string& relative) { std::ofstream(root / relative) << relative; }
  std::string Folder(const std::string& relative) const { return (root / relative).string() + "/"; }

  TempFolder scratch{"vestrel-datafiles"};
  const fs::path root = scratch.path;
};

TEST_F(DataFilesTest, FoldersComeInOrderAndEachFileIsFoundInTheFirstThatHoldsIt) {
  const EnvironmentValue env("VESTREL_DATA_DIR", Folder("env"));
  const EnvironmentValue xdg("XDG_DATA_HOME", Folder("xdg"));
  const std::vector<std::string> folders = DataSearchFolders(Folder("program"));
  ASSERT_EQ(folders,
            (std::vector<std::string>{Folder("env"), Folder("xdg/vestrel"), Folder("program")}));
  Write("env/lang.ini");
  Write("xdg/vestrel/lang.ini");
  Write("program/lang.ini");
  Write("xdg/vestrel/settings.db3");
  Write("program/settings.db3");
  Write("program/version_control.ini");
  fs::create_directories(root / "env/help.htm");  // a folder of that name is not the file
  Write("program/help.htm");

  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"lang.ini", (root / "env/lang.ini").string()},
      {"settings.db3", (root / "xdg/vestrel/settings.db3").string()},
      {"version_control.ini", (root / "program/version_control.ini").string()},
      {"help.htm", (root / "program/help.htm").string()},
      {"help_gb.htm", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindDataFile(folders, c.name), c.path) << c.name;
    // Where it was found, else the program's folder, where it is looked for last.
    const std::string folder =
        c.path.empty() ? Folder("program") : c.path.substr(0, c.path.size() - strlen(c.name));
    EXPECT_EQ(DataFileFolder(folders, c.name), folder) << c.name;
  }
}

TEST_F(DataFilesTest, TheUserFolderFollowsXdgDataHomeElseHome) {
  struct Case {
    std::optional<std::string> dataDir;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::vector<std::string> folders;
  } cases[] = {
      {std::nullopt, "/x/data", "/home/p", {"/x/data/vestrel/", "/prog/"}},
      {"", "/x/data/", "/home/p", {"/x/data/vestrel/", "/prog/"}},  // empty: not set
      {std::nullopt, "relative/data", "/home/p", {"/home/p/.local/share/vestrel/", "/prog/"}},
      {std::nullopt, std::nullopt, "/home/p/", {"/home/p/.local/share/vestrel/", "/prog/"}},
      {std::nullopt, std::nullopt, std::nullopt, {"/prog/"}},
      {"/d", std::nullopt, std::nullopt, {"/d/", "/prog/"}},
  };
  for (const Case& c : cases) {
    const EnvironmentValue env("VESTREL_DATA_DIR", c.dataDir);
    const EnvironmentValue xdg("XDG_DATA_HOME", c.xdg);
    const EnvironmentValue home("HOME", c.home);
    EXPECT_EQ(DataSearchFolders("/prog"), c.folders)
        << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
  // A relative VESTREL_DATA_DIR is taken from the current folder.
  const EnvironmentValue env("VESTREL_DATA_DIR", "some/where");
  EXPECT_EQ(DataSearchFolders("/prog").front(), (fs::current_path() / "some/where").string() + "/");
}

// What the tool keeps between runs goes to the state folder: XDG_STATE_HOME when it is absolute,
// else ~/.local/state; nowhere when neither is known.
TEST_F(DataFilesTest, TheStateFolderFollowsXdgStateHomeElseHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string folder;
  } cases[] = {
      {"/state", "/home/p", "/state/vestrel/"},
      {"/state/", "/home/p", "/state/vestrel/"},
      {"relative/state", "/home/p", "/home/p/.local/state/vestrel/"},
      {"", "/home/p/", "/home/p/.local/state/vestrel/"},
      {std::nullopt, "/home/p", "/home/p/.local/state/vestrel/"},
      {"relative", std::nullopt, ""},
      {"relative", "", ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const EnvironmentValue xdg("XDG_STATE_HOME", c.xdg);
    const EnvironmentValue home("HOME", c.home);
    // The data folder's variable has no say in it.
    const EnvironmentValue data("XDG_DATA_HOME", std::string("/data"));
    EXPECT_EQ(UserStateFolder(), c.folder)
        << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

// The test programs' main points XDG_STATE_HOME at a scratch folder: what a test records (an
// upgrade cut short) never reaches the real user's ~/.local/state/vestrel.
TEST(TestPrograms, KeepTheUserStateInAScratchFolder) {
  const std::string folder = UserStateFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.rfind(fs::temp_directory_path().string(), 0), 0u) << folder;
  if (const char* home = getenv("HOME")) {
    EXPECT_EQ(folder.find(std::string(home) + "/.local/state"), std::string::npos) << folder;
  }
}

// The window and the command line read lang.ini by that same lookup: a lang.ini of the user's own
// (their language) comes before the installed one, one in VESTREL_DATA_DIR before both.
TEST_F(DataFilesTest, TheFrontEndsReadLangIniByTheSameLookup) {
  const EnvironmentValue noEnv("VESTREL_DATA_DIR", std::nullopt);
  const EnvironmentValue xdg("XDG_DATA_HOME", Folder("xdg"));
  SetProgramFolder(QString::fromStdString((root / "program").string()));
  const auto writeLang = [&](const std::string& relative, const char* select, const char* title) {
    std::ofstream(root / relative)
        << "[set]\nlang_select=" << select << "\n[english]\ntitle=" << title
        << "\n[chinese]\ntitle=" << title << "-cn\n";
  };

  EXPECT_EQ(LoadLanguageTexts().Lookup("title", "none"), "none");  // no lang.ini anywhere
  EXPECT_EQ(DataDir(), QString::fromStdString(Folder("program")));
  writeLang("program/lang.ini", "2", "program");
  EXPECT_EQ(LoadLanguageTexts().Lookup("title", "none"), "program");
  writeLang("xdg/vestrel/lang.ini", "1", "user");
  LanguageTexts texts = LoadLanguageTexts();
  EXPECT_EQ(texts.LangSection, "chinese");
  EXPECT_EQ(texts.Lookup("title", "none"), "user-cn");
  EXPECT_EQ(FindDataFile(QStringLiteral("lang.ini")),
            QString::fromStdString((root / "xdg/vestrel/lang.ini").string()));
  {
    const EnvironmentValue env("VESTREL_DATA_DIR", Folder("env"));
    writeLang("env/lang.ini", "2", "env");
    EXPECT_EQ(LoadLanguageTexts().Lookup("title", "none"), "env");
    EXPECT_EQ(DataFolders(),
              (std::vector<std::string>{Folder("env"), Folder("xdg/vestrel"), Folder("program")}));
    EXPECT_EQ(DataDir(), QString::fromStdString(Folder("env")));
  }
  SetProgramFolder({});
}

}  // namespace
}  // namespace vestrel::testing
