// A catalogue imported with File > Open catalogue comes with its own upgrade rules or with none:
// rules from an earlier import never stay in force for it, and rules beside it that cannot be
// used keep it from being taken at all.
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

TEST(CatalogueImport, CatalogueAndRulesArriveAsOnePair) {
  const Release release{"V1.00", "1.00", PatternBytes(64, 1), PatternBytes(32, 2)};
  const std::string rules = "[AIRPLANE_ESC_HV EMU-60A]\nbatch=1\nversionnum1=1\nversion1_1=V1.00\n";
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> besideRules;  // version_control.ini beside it
    bool taken;
    std::string rulesAfter;  // the user's rules after the import ("" none)
    const char* said;
  };
  std::string utf16 = "\xFF\xFE";
  for (char c : rules)
    utf16 += std::string{c, '\0'};
  const std::vector<Case> cases = {
      {"rules beside it", [&](const std::string& p) { std::ofstream(p) << rules; }, true, rules,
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
    TempFolder offered;
    TempFolder user;
    ASSERT_EQ(MakeCatalogue(offered.Folder(), "AIRPLANE_ESC_HV", "EMU-60A", {release}, "2.3"), "");
    c.besideRules(offered.Folder() + kVersionControlFileName);
    // An earlier import, with rules of its own.
    std::ofstream(user.Folder() + "settings.db3") << "earlier catalogue";
    std::ofstream(user.Folder() + kVersionControlFileName) << "earlier";

    const CatalogueImport result =
        ImportCatalogue(offered.Folder() + "settings.db3", user.Folder(), {});

    EXPECT_EQ(result.ok, c.taken) << result.message;
    EXPECT_NE(result.message.find(c.said), std::string::npos) << result.message;
    EXPECT_EQ(Read(user.Folder() + "settings.db3") == "earlier catalogue", !c.taken);
    EXPECT_EQ(fs::exists(user.Folder() + kVersionControlFileName), !c.rulesAfter.empty());
    if (!c.rulesAfter.empty()) {
      EXPECT_EQ(Read(user.Folder() + kVersionControlFileName), c.rulesAfter);
    }
    // Nothing half-done is left behind.
    EXPECT_FALSE(fs::exists(user.Folder() + "settings.db3.new"));
    EXPECT_FALSE(fs::exists(user.Folder() + "version_control.ini.new"));
  }
}

}  // namespace
}  // namespace vestrel::testing
