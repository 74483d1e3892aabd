/*
 * Tests DecideUpgrade: given a rules file for a family and controller section, it decides whether
 * a change from the current label to the chosen one is programmed directly, offered through an
 * interim label, or refused. A table of INI texts drives most cases, each parsed with
 * IniFile::Parse and judged for section "AIRPLANE C60". Further tests cover how LoadUpgradeRules
 * reads the file beside the catalogue, and which file states give no rules at all and which give
 * an error that refuses every change.
 */
#include "firmware/UpgradePolicy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/Paths.h"
#include "tests/support/Fixtures.h"

namespace vestrel {
namespace {

// Batch 1 holds V1, batch 2 holds V2 and V3; leaving batch 1 upwards goes through V2; batch 2 has
// no way down.
constexpr const char* kRules =
    "[AIRPLANE C60]\n"
    "batch=2\n"
    "versionnum1=1\n"
    "version1_1=V1\n"
    "up1=V2\n"
    "versionnum2=2\n"
    "version2_1=V2\n"
    "version2_2=V3\n";

// One decision case: the rules text, current and chosen labels, and the expected action, label and
// message. The label is empty when the change is refused.
struct Case {
  const char* name;
  std::string rules;
  std::string current;
  std::string chosen;
  UpgradeAction action;
  std::string label;    // programmed directly, or offered as the interim
  std::string message;  // refusal or question
};

// Builds the exact refusal text that DecideUpgrade is expected to return.
std::string Refusal(const std::string& current, const std::string& chosen) {
  return "The current version (" + current + ") can not be updated to the version (" + chosen +
         ")!";
}

TEST(UpgradePolicy, Decisions) {
  const std::string rules = kRules;
  // A second versionnum1 line appended later must not raise batch 1 to two labels.
  const std::string repeatedCount =
      std::string(kRules) + "versionnum1=2\n";  // first entry counts: still 1 label
  // V2 is listed in both batch 1 and batch 2, and every lookup must place it in batch 1, whether
  // it is the current or the chosen label.
  const std::string v2InBoth =
      "[AIRPLANE C60]\nbatch=2\nversionnum1=2\nversion1_1=V1\nversion1_2=V2\nup1=V9@\n"
      "versionnum2=2\nversion2_1=V2\nversion2_2=V3\ndown2=V1\n";
  std::string emptyUp = kRules;
  // Replaces the six characters "up1=V2" with an empty up1 value; leaving batch 1 upwards is then
  // refused, not allowed.
  emptyUp.replace(emptyUp.find("up1=V2"), 6, "up1=");
  const std::string withDown = std::string(kRules) + "down2=V2.5@\n";
  // Labels ending in @ are looked up exactly as written, both as the interim and as the current
  // label.
  const std::string hiddenInterim =
      "[AIRPLANE C60]\nbatch=2\nversionnum1=1\nversion1_1=V1\nup1=V2@\n"
      "versionnum2=2\nversion2_1=V2@\nversion2_2=V3\n";
  using A = UpgradeAction;
  // The expected question must match exactly, including the two spaces before "updated".
  const std::string question =
      "The current version (V1) can not be  updated to the version (V3) directly, do you want to "
      "update it to the interim version?";
  // Trace of the first case: V1 is in batch 1 and V3 in batch 2, so the change goes up from batch
  // 1. up1 names V2, and V2 is offered as the interim. Starting from V2, which is already in batch
  // 2, V3 is programmed directly.
  const std::vector<Case> cases = {
      {"other batch up: interim offered", rules, "V1", "V3", A::AskInterim, "V2", question},
      {"same batch: direct", rules, "V2", "V3", A::ProgramDirectly, "V3", ""},
      {"same version: direct", rules, "V3", "V3", A::ProgramDirectly, "V3", ""},
      {"after the interim: direct", rules, "V2", "V3", A::ProgramDirectly, "V3", ""},
      {"down without rule: refused", rules, "V3", "V1", A::Refuse, "", Refusal("V3", "V1")},
      {"down with rule", withDown, "V3", "V1", A::AskInterim, "V2.5@",
       "The current version (V3) can not be  updated to the version (V1) directly, do you want "
       "to update it to the interim version?"},
      {"hidden interim", hiddenInterim, "V1", "V3", A::AskInterim, "V2@", question},
      {"hidden interim then direct", hiddenInterim, "V2@", "V3", A::ProgramDirectly, "V3", ""},
      {"first versionnum entry counts", repeatedCount, "V1", "V3", A::AskInterim, "V2", question},
      {"label in batches 1 and 2 is batch 1 (as current)", v2InBoth, "V2", "V1", A::ProgramDirectly,
       "V1", ""},
      {"label in batches 1 and 2 is batch 1 (as current, going up)", v2InBoth, "V2", "V3",
       A::AskInterim, "V9@",
       "The current version (V2) can not be  updated to the version (V3) directly, do you want "
       "to update it to the interim version?"},
      {"label in batches 1 and 2 is batch 1 (as chosen)", v2InBoth, "V3", "V2", A::AskInterim, "V1",
       "The current version (V3) can not be  updated to the version (V2) directly, do you want "
       "to update it to the interim version?"},
      {"no rules file", "", "V3", "V1", A::ProgramDirectly, "V1", ""},
      {"no section for this controller", "[AIRPLANE C40]\nbatch=1\nversionnum1=1\nversion1_1=X\n",
       "V3", "V1", A::ProgramDirectly, "V1", ""},
      {"batch 0", "[AIRPLANE C60]\nbatch=0\nversionnum1=1\nversion1_1=V1\n", "V3", "V1",
       A::ProgramDirectly, "V1", ""},
      {"batch negative", "[AIRPLANE C60]\nbatch=-2\n", "V3", "V1", A::ProgramDirectly, "V1", ""},
      {"batch not a number", "[AIRPLANE C60]\nbatch=two\nversionnum1=1\nversion1_1=V3\n", "V3",
       "V1", A::ProgramDirectly, "V1", ""},
      {"section and key names ignore case",
       "[airplane c60]\nBATCH=2\nVersionNum1=1\nVERSION1_1=V1\nUp1=V2\nversionnum2=1\n"
       "version2_1=V3\n",
       "V1", "V3", A::AskInterim, "V2", question},
      {"empty up key: refused", emptyUp, "V1", "V3", A::Refuse, "", Refusal("V1", "V3")},
      // Labels that no batch lists are refused on either side.
      {"chosen not listed", rules, "V2", "V4", A::Refuse, "", Refusal("V2", "V4")},
      {"current not listed", rules, "V0", "V3", A::Refuse, "", Refusal("V0", "V3")},
      {"neither listed", rules, "V0", "V4", A::Refuse, "", Refusal("V0", "V4")},
      {"labels compare with letter case", rules, "V2", "v3", A::Refuse, "", Refusal("V2", "v3")},
      {"empty chosen label", rules, "V2", "", A::Refuse, "", Refusal("V2", "")},
      {"label beyond the batch's count is not listed",
       "[AIRPLANE C60]\nbatch=1\nversionnum1=1\nversion1_1=V1\nversion1_2=V3\n", "V1", "V3",
       A::Refuse, "", Refusal("V1", "V3")},
      {"batch beyond the batch count is not listed",
       "[AIRPLANE C60]\nbatch=1\nversionnum1=1\nversion1_1=V1\nversionnum2=1\nversion2_1=V3\n",
       "V1", "V3", A::Refuse, "", Refusal("V1", "V3")},
      // An interim that is the current version would be programmed again and again.
      {"interim is the current version",
       "[AIRPLANE C60]\nbatch=2\nversionnum1=1\nversion1_1=V1\n"
       "up1=V1\nversionnum2=1\nversion2_1=V3\n",
       "V1", "V3", A::Refuse, "", InterimIsCurrentText({}, "V1", "V3")},
      {"interim is the current version as a hidden label",
       "[AIRPLANE C60]\nbatch=2\nversionnum1=1\nversion1_1=V1\nup1=V1@\nversionnum2=1\n"
       "version2_1=V3\n",
       "V1", "V3", A::Refuse, "", InterimIsCurrentText({}, "V1", "V3")},
      {"interim that differs only after the hidden mark is another version",
       "[AIRPLANE C60]\nbatch=2\nversionnum1=1\nversion1_1=V1\nup1=V1@b\nversionnum2=1\n"
       "version2_1=V3\n",
       "V1", "V3", A::AskInterim, "V1@b", question},
      // A byte order mark before the first section hides none of its rules.
      {"byte order mark", "\xEF\xBB\xBF" + rules, "V1", "V3", A::AskInterim, "V2", question},
      {"numbers with leading zeros are other keys",
       "[AIRPLANE C60]\nbatch=1\nversionnum1=2\nversion1_1=V1\nversion01_2=V3\nversion1_02=V3\n",
       "V1", "V3", A::Refuse, "", Refusal("V1", "V3")},
      {"huge counts",
       "[AIRPLANE C60]\nbatch=2147483647\nversionnum1=2147483647\nversion1_1=V1\n"
       "versionnum2147483647=1\nversion2147483647_1=V3\nup1=V2\n",
       "V1", "V3", A::AskInterim, "V2", question},
  };
  // Each case uses family AIRPLANE and controller C60, so only a section named "AIRPLANE C60"
  // applies; any letter case of that name matches.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IniFile ini = IniFile::Parse(c.rules);
    const UpgradeDecision decision = DecideUpgrade(ini, "AIRPLANE", "C60", c.current, c.chosen);
    EXPECT_EQ(decision.action, c.action);
    EXPECT_EQ(decision.label, c.label);
    EXPECT_EQ(decision.message, c.message);
  }
}

// The section name is the family, one blank, then the controller. HV-60 finds the first section,
// where B is not listed, and is refused. HV-6 matches no section and is allowed directly. The
// blank-less section with batch 0 must never be taken for either.
TEST(UpgradePolicy, SectionIsFamilyBlankController) {
  const IniFile ini = IniFile::Parse(
      "[AIRPLANE_ESC_HV HV-60]\nbatch=1\nversionnum1=1\nversion1_1=A\n"
      "[AIRPLANE_ESC_HVHV-60]\nbatch=0\n");
  EXPECT_EQ(DecideUpgrade(ini, "AIRPLANE_ESC_HV", "HV-60", "A", "B").action, UpgradeAction::Refuse);
  EXPECT_EQ(DecideUpgrade(ini, "AIRPLANE_ESC_HV", "HV-6", "A", "B").action,
            UpgradeAction::ProgramDirectly);
}

// The rules file beside the catalogue, as each kind of file reads: no file is no rules; a file that
// is there but cannot be used refuses every change with its reason, never "no rules".
TEST(UpgradePolicy, RulesFilesThatCannotBeUsedRefuse) {
  // Every case writes its file at the same path inside a fresh temporary folder.
  testing::TempFolder folder;
  const std::string path = folder.Folder() + "version_control.ini";
  struct FileCase {
    const char* name;
    std::function<void()> make;
    bool present;
    std::string error;  // a part of the refusal, "" for none
    bool link = false;  // the case is about a symbolic link
  };
  const std::string utf8 = std::string(kRules);
  // The UTF-16 text starts with FF FE and has a zero byte after each character, which makes it
  // little-endian.
  std::string utf16 = "\xFF\xFE";
  for (char c : utf8)
    utf16 += std::string{c, '\0'};
  const auto write = [&](const std::string& bytes) {
    // The closure captures the bytes by value and the path by reference, so each case writes its
    // own content when make runs.
    return [&, bytes] { std::ofstream(path, std::ios::binary) << bytes; };
  };
  const std::vector<FileCase> cases = {
      {"missing", [] {}, false, ""},
      {"plain", write(utf8), true, ""},
      {"a UTF-8 byte order mark", write("\xEF\xBB\xBF" + utf8), true, ""},
      {"UTF-16", write(utf16), false, "not UTF-8 or ASCII"},
      {"over 1 MB", write(utf8 + std::string(kIniFileSizeLimit, ';')), false, "larger than 1 MB"},
#ifndef _WIN32  // Windows has no FIFOs in its file system
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, false, "not a regular file"},
#endif
      {"a folder", [&] { std::filesystem::create_directory(path); }, false, "not a regular file"},
      {"a dangling link",
       [&] { std::filesystem::create_symlink(folder.Folder() + "gone.ini", path); }, false,
       "link to a file that is not there", true},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Link cases are skipped where the system cannot create symbolic links.
    if (c.link && !testing::LinksCanBeMade()) continue;
    std::error_code error;
    // Clears whatever the previous case left at the path, file or folder. The error_code form
    // keeps a missing path from throwing.
    std::filesystem::remove_all(path, error);
    c.make();
    const UpgradeRules rules = LoadUpgradeRules(path, {});
    EXPECT_EQ(rules.present, c.present);
    if (c.error.empty()) {
      EXPECT_EQ(rules.error, "");
    } else {
      EXPECT_NE(rules.error.find(c.error), std::string::npos) << rules.error;
      // Each reason must also name the file's path, so the refusal shows which file could not be
      // used.
      EXPECT_NE(rules.error.find(path), std::string::npos) << rules.error;
      // Refused, whatever the change: rules that cannot be read allow nothing.
      EXPECT_EQ(DecideUpgrade(rules, "AIRPLANE", "C60", "V2", "V3", {}).action,
                UpgradeAction::Refuse);
    }
    // Every case whose file is present must yield the sample rules, so V1 to V3 asks for the V2
    // interim.
    if (c.present) {
      EXPECT_EQ(DecideUpgrade(rules, "AIRPLANE", "C60", "V1", "V3", {}).action,
                UpgradeAction::AskInterim);
    }
  }
}

// Paths are UTF-8 everywhere: rules in a folder named in Chinese are read, not taken for
// missing (which would allow every change directly).
TEST(UpgradePolicy, RulesInAFolderNamedInAnyLanguageAreRead) {
  testing::TempFolder folder;
  const std::string named = folder.Folder() + "\xE7\x94\xA8\xE6\x88\xB7";  // 用户
  // The folder and file are made through FsPath so that the UTF-8 name reaches the file system as
  // that name.
  ASSERT_TRUE(std::filesystem::create_directory(FsPath(named)));
  const std::string path = named + "/version_control.ini";
  std::ofstream(FsPath(path), std::ios::binary) << kRules;
  const UpgradeRules rules = LoadUpgradeRules(path, {});
  EXPECT_TRUE(rules.present);
  EXPECT_EQ(rules.error, "");
  EXPECT_EQ(DecideUpgrade(rules, "AIRPLANE", "C60", "V1", "V3", {}).action,
            UpgradeAction::AskInterim);
}

TEST(UpgradePolicy, RulesGoWithTheirCatalogue) {
  // The rules file takes the catalogue's folder with the fixed name version_control.ini. A
  // catalogue given without a folder gives the bare name.
  EXPECT_EQ(RulesPathFor("/data/x/settings.db3"), "/data/x/version_control.ini");
  EXPECT_EQ(RulesPathFor("settings.db3"), "version_control.ini");
}

}  // namespace
}  // namespace vestrel
