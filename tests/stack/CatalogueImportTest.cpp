// A catalogue imported with File > Open catalogue comes with its own upgrade rules or with none,
// and the pair is switched to in one step: rules from an earlier import never stay in force for
// it, rules beside it that cannot be used keep it from being taken at all, and a failed import
// leaves the earlier pair in use as it was.
#include "stack/CatalogueImport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "firmware/UpgradePolicy.h"
#include "tests/support/Fixtures.h"

namespace vestrel::testing {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The import folders under the user's folder.
std::vector<std::string> Imports(const TempFolder& user) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(user.path / "catalogues", error))
    if (entry.path().filename() != "current") names.push_back(entry.path().filename().string());
  return names;
}

const Release kRelease{"V1.00", "1.00", PatternBytes(64, 1), PatternBytes(32, 2)};
const std::string kRules = "[AIRPLANE_ESC_HV EMU-60A]\nbatch=1\nversionnum1=1\nversion1_1=V1.00\n";

TEST(CatalogueImport, CatalogueAndRulesArriveAsOnePair) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> besideRules;  // version_control.ini beside it
    bool taken;
    std::string rulesAfter;  // the rules in force after the import ("" none)
    const char* said;
  };
  std::string utf16 = "\xFF\xFE";
  for (char c : kRules)
    utf16 += std::string{c, '\0'};
  const std::vector<Case> cases = {
      {"rules beside it", [&](const std::string& p) { std::ofstream(p) << kRules; }, true, kRules,
       "The upgrade rules beside it were copied as well."},
      {"no rules beside it: the earlier import's go", [](const std::string&) {}, true, "",
       "No upgrade rules came with this catalogue: none apply to it."},
      {"a folder in their place", [](const std::string& p) { fs::create_directory(p); }, false,
       "earlier", "the upgrade rules beside it cannot be used"},
      {"rules in UTF-16",
       [&](const std::string& p) { std::ofstream(p, std::ios::binary) << utf16; }, false, "earlier",
       "not UTF-8 or ASCII text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder earlier;
    TempFolder offered;
    TempFolder user;
    // An earlier import, with rules of its own.
    ASSERT_EQ(MakeCatalogue(earlier.Folder(), "AIRPLANE_ESC_HV", "EMU-60A", {kRelease}, "1.0"), "");
    std::ofstream(earlier.File(kVersionControlFileName)) << "earlier";
    ASSERT_TRUE(ImportCatalogue(earlier.File("settings.db3"), user.Folder(), {}).ok);
    const std::string earlierFolder = CatalogueFolder({user.Folder()});

    ASSERT_EQ(MakeCatalogue(offered.Folder(), "AIRPLANE_ESC_HV", "EMU-60A", {kRelease}, "2.3"), "");
    c.besideRules(offered.File(kVersionControlFileName));
    const CatalogueImport result = ImportCatalogue(offered.File("settings.db3"), user.Folder(), {});

    EXPECT_EQ(result.ok, c.taken) << result.message;
    EXPECT_NE(result.message.find(c.said), std::string::npos) << result.message;
    const std::string inUse = CatalogueFolder({user.Folder()});
    EXPECT_EQ(inUse == earlierFolder, !c.taken);
    EXPECT_EQ(Read(inUse + "settings.db3"),
              Read((c.taken ? offered : earlier).File("settings.db3")));
    if (c.taken) {
      EXPECT_EQ(result.catalogue, inUse + "settings.db3");
    }
    const std::string rules = RulesPathFor(inUse + "settings.db3");
    EXPECT_EQ(fs::exists(rules), !c.rulesAfter.empty());
    if (!c.rulesAfter.empty()) {
      EXPECT_EQ(Read(rules), c.rulesAfter);
    }
    // Nothing half-done is left behind: the pair in use and the one before it at most.
    EXPECT_EQ(Imports(user).size(), c.taken ? 2u : 1u);
  }
}

TEST(CatalogueImport, AFailedImportLeavesThePairInUseAsItWas) {
  TempFolder earlier;
  TempFolder user;
  ASSERT_EQ(MakeCatalogue(earlier.Folder(), "AIRPLANE_ESC_HV", "EMU-60A", {kRelease}, "1.0"), "");
  std::ofstream(earlier.File(kVersionControlFileName)) << kRules;
  ASSERT_TRUE(ImportCatalogue(earlier.File("settings.db3"), user.Folder(), {}).ok);
  const std::string inUse = CatalogueFolder({user.Folder()});

  // Not a catalogue once copied (the check runs on the copy, in the new import's folder), with
  // usable rules beside it.
  TempFolder offered;
  std::ofstream(offered.File("settings.db3")) << "this is no database\n";
  std::ofstream(offered.File(kVersionControlFileName)) << "[other]\nbatch=0\n";
  const CatalogueImport result = ImportCatalogue(offered.File("settings.db3"), user.Folder(), {});
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.message.find("is not a catalogue"), std::string::npos) << result.message;
  EXPECT_EQ(CatalogueFolder({user.Folder()}), inUse);
  EXPECT_EQ(Read(RulesPathFor(inUse + "settings.db3")), kRules);
  EXPECT_EQ(Imports(user).size(), 1u);
}

TEST(CatalogueImport, TheImportInUseComesFirstAndOnlyTheLastTwoAreKept) {
  TempFolder user;
  TempFolder program;
  // A catalogue of the older layout in the user's folder, with rules beside it, and the
  // installed one: an import comes before both, and their rules never apply to it.
  ASSERT_EQ(MakeCatalogue(user.Folder(), "AIRPLANE_ESC_HV", "EMU-60A", {kRelease}, "0.9"), "");
  std::ofstream(user.File(kVersionControlFileName)) << kRules;
  ASSERT_EQ(MakeCatalogue(program.Folder(), "AIRPLANE_ESC_HV", "EMU-60A", {kRelease}, "0.1"), "");
  EXPECT_EQ(CatalogueFolder({user.Folder(), program.Folder()}), user.Folder());

  std::vector<std::string> inUse;
  for (const char* version : {"1.0", "2.0", "3.0", "4.0"}) {
    TempFolder offered;
    ASSERT_EQ(MakeCatalogue(offered.Folder(), "AIRPLANE_ESC_HV", "EMU-60A", {kRelease}, version),
              "");
    ASSERT_TRUE(ImportCatalogue(offered.File("settings.db3"), user.Folder(), {}).ok);
    inUse.push_back(CatalogueFolder({user.Folder(), program.Folder()}));
    EXPECT_NE(inUse.back(), user.Folder());
    EXPECT_FALSE(fs::exists(RulesPathFor(inUse.back() + "settings.db3")));
    // The import before this one stays for a program that may still be reading it; older go.
    EXPECT_LE(Imports(user).size(), 2u);
  }
  EXPECT_TRUE(fs::exists(inUse[2] + "settings.db3"));
  EXPECT_FALSE(fs::exists(inUse[1]));

  // What catalogues/current names is used only when it names one of the imports' folders.
  struct Case {
    const char* name;
    std::string current;
    bool imported;
  };
  const std::string chosen = fs::path(inUse.back()).parent_path().filename().string();
  const std::vector<Case> cases = {
      {"the import", chosen + "\n", true},
      {"without a line end", chosen, true},
      {"a folder outside", "../../", false},
      {"an absolute path", program.Folder(), false},
      {"an import that is gone", "import-20000101-000000-000000", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(user.File("catalogues/current"), std::ios::trunc) << c.current;
    EXPECT_EQ(CatalogueFolder({user.Folder(), program.Folder()}),
              c.imported ? inUse.back() : user.Folder());
  }
  // A link in place of the import's folder is not followed.
  std::ofstream(user.File("catalogues/current"), std::ios::trunc) << "import-link";
  fs::create_directory_symlink(program.path, user.path / "catalogues" / "import-link");
  EXPECT_EQ(CatalogueFolder({user.Folder(), program.Folder()}), user.Folder());
}

}  // namespace
}  // namespace vestrel::testing
