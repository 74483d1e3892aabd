#include "upgrade/FirmwareList.h"

#include <gtest/gtest.h>

#include <set>

namespace vestrel {
namespace {

// Batch 1 holds V1, batch 2 holds V2 and V3; leaving batch 1 upwards goes through V2; batch 2 has
// no way down.
constexpr const char* kRules =
    "[AIRPLANE C60]\nbatch=2\nversionnum1=1\nversion1_1=V1\nup1=V2\nversionnum2=2\n"
    "version2_1=V2\nversion2_2=V3\n";

UpgradeRules Rules(const std::string& text, const std::string& error = {}) {
  UpgradeRules rules;
  rules.present = !text.empty();
  rules.rules = IniFile::Parse(text);
  rules.error = error;
  return rules;
}

StoredUpgradeRecord Record(const std::string& name, const std::string& before,
                           const std::string& label, int64_t started,
                           UpgradePhase phase = UpgradePhase::Image1,
                           const std::string& controller = "C60") {
  return {name, {controller, "AIRPLANE", before, label, "", phase, started}};
}

// What the list shows for each entry and which it preselects, over rules, installed versions and
// records of upgrades cut short.
TEST(FirmwareList, VerdictsOlderMarksAndPreselection) {
  using V = ReleaseVerdict;
  const std::vector<std::string> list = {"V3", "V2", "V1"};  // newest first, as the list shows
  const std::string noWayUp =
      "[AIRPLANE C60]\nbatch=2\nversionnum1=1\nversion1_1=V1\nversionnum2=2\nversion2_1=V2\n"
      "version2_2=V3\n";
  struct Case {
    const char* name;
    UpgradeRules rules;
    std::string current;
    std::vector<StoredUpgradeRecord> records;
    std::vector<V> verdicts;  // of the list's entries, then any hidden ones added
    std::set<size_t> older;   // entries marked older
    int preselected;
  };
  const std::vector<Case> cases = {
      {"no rules: everything direct, the newest preselected",
       Rules(""),
       "V1",
       {},
       {V::Direct, V::Direct, V::Installed},
       {},
       0},
      {"the newest through an interim; the interim itself in one step",
       Rules(kRules),
       "V1",
       {},
       {V::ViaInterim, V::Direct, V::Installed},
       {},
       0},
      {"newest installed: no older one preselected, the older ones marked",
       Rules(""),
       "V3",
       {},
       {V::Installed, V::Direct, V::Direct},
       {1, 2},
       0},
      {"no way down: the installed entry, never an older one",
       Rules(kRules),
       "V3",
       {},
       {V::Installed, V::Direct, V::Refused},
       {1, 2},
       0},
      {"no way up: only the installed entry is allowed",
       Rules(noWayUp),
       "V1",
       {},
       {V::Refused, V::Refused, V::Installed},
       {},
       2},
      {"a version no batch lists: everything refused",
       Rules(kRules),
       "V0",
       {},
       {V::Refused, V::Refused, V::Refused},
       {},
       0},
      {"a hidden-label mark still names the installed version",
       Rules(kRules),
       " V2@",
       {},
       {V::Refused, V::Installed, V::Refused},
       {2},
       1},
      {"rules that cannot be used refuse every change",
       Rules(kRules, "cannot be read"),
       "V2",
       {},
       {V::Refused, V::Installed, V::Refused},
       {2},
       1},
      {"a record of this ESC (the version before): its release finishes it, preselected",
       Rules(kRules),
       "V1",
       {Record("a", "V1", "V3", 100)},
       {V::Finishes, V::Direct, V::Installed},
       {},
       0},
      {"a record of a boot version no rule lists",
       Rules(kRules),
       "BOOT",
       {Record("a", "V1", "V2", 100)},
       {V::Refused, V::Finishes, V::Refused},
       {},
       1},
      {"another ESC of that kind on a listed version: the record does not fit",
       Rules(kRules),
       "V2",
       {Record("a", "V1", "V3", 100)},
       {V::Direct, V::Installed, V::Refused},
       {2},
       0},
      {"a record of another controller is not this ESC's",
       Rules(kRules),
       "BOOT",
       {Record("a", "V1", "V2", 100, UpgradePhase::Image1, "C80")},
       {V::Refused, V::Refused, V::Refused},
       {},
       0},
      {"a hidden interim release is added to the list to finish it",
       Rules(kRules),
       "BOOT",
       {Record("a", "V1", "V2@", 100)},
       {V::Refused, V::Refused, V::Refused, V::Finishes},
       {},
       3},
      {"two records: both releases finish one, the newest preselected",
       Rules(""),
       "BOOT",
       {Record("b", "V2", "V3", 200), Record("a", "V1", "V2", 100)},
       {V::Finishes, V::Finishes, V::Direct},
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FirmwareChoices choices = DecideFirmwareChoices(
        c.rules, {"AIRPLANE", "C60", c.current}, list, c.records,
        [](const std::string& label) {
          return label == "V2@" || label == "V3" || label == "V2" || label == "V1";
        },
        {});
    ASSERT_EQ(choices.entries.size(), c.verdicts.size());
    for (size_t i = 0; i < c.verdicts.size(); ++i) {
      EXPECT_EQ(choices.entries[i].verdict, c.verdicts[i]) << "entry " << i;
      EXPECT_EQ(choices.entries[i].older, c.older.count(i) > 0) << "entry " << i;
      EXPECT_EQ(choices.entries[i].hidden, i >= list.size()) << "entry " << i;
    }
    EXPECT_EQ(choices.preselected, c.preselected);
  }
}

// The recorded release exactly: "V3.00@" is programmed for its record, never its namesake; a
// release the catalogue does not hold is not offered; a record whose release took late is done.
TEST(FirmwareList, RecordsAreMatchedByTheirExactLabel) {
  const std::vector<std::string> list = {"V3.00", "V2.00"};
  const auto holds = [](const std::string& label) { return label != "V9.00"; };
  const FirmwareChoices choices = DecideFirmwareChoices(
      Rules(""), {"AIRPLANE", "C60", "BOOT"}, list,
      {Record("hidden", "V2.00", "V3.00@", 300), Record("missing", "V2.00", "V9.00", 200)}, holds,
      {});
  ASSERT_EQ(choices.entries.size(), 3u);
  EXPECT_EQ(choices.entries[0].verdict, ReleaseVerdict::Direct);  // "V3.00" stays what it was
  EXPECT_EQ(choices.entries[2].label, "V3.00@");
  EXPECT_EQ(choices.entries[2].verdict, ReleaseVerdict::Finishes);
  EXPECT_EQ(choices.recoverable.size(), 2u);  // both fit; only one can be finished from here
  EXPECT_EQ(choices.preselected, 2);

  const FirmwareChoices late =
      DecideFirmwareChoices(Rules(""), {"AIRPLANE", "C60", "V3.00"}, list,
                            {Record("sent", "V2.00", "V3.00", 300, UpgradePhase::Sent),
                             Record("cut", "V2.00", "V3.00", 200, UpgradePhase::Image1)},
                            holds, {});
  ASSERT_EQ(late.settled.size(), 1u);
  EXPECT_EQ(late.settled[0].name, "sent");
  EXPECT_TRUE(late.recoverable.empty());  // the ESC runs the release: nothing to finish on it
}

// The ESC reports 16 characters: a release that begins with the same 16 as the installed version
// cannot be told apart from it, and is never marked installed.
TEST(FirmwareList, ReleasesTheEscCannotTellApart) {
  const std::string build1 = "V3.10-beta-build";  // what the ESC reports of "...-build-1"
  const FirmwareChoices choices =
      DecideFirmwareChoices(Rules(""), {"AIRPLANE", "C60", build1},
                            {"V3.10-beta-build-2", "V3.10-beta-build-1"}, {}, nullptr, {});
  for (const ReleaseChoice& entry : choices.entries) {
    EXPECT_NE(entry.verdict, ReleaseVerdict::Installed) << entry.label;
    EXPECT_TRUE(entry.unconfirmable) << entry.label;
  }
  EXPECT_EQ(choices.installed, -1);
  EXPECT_TRUE(ReleaseConfirmable("V3.10-beta-build-2", "V3.10-beta-buil"));
  EXPECT_TRUE(ReleaseConfirmable("V3.10", "V3.10"));  // the same release again
  EXPECT_FALSE(ReleaseConfirmable("V3.10-beta-build-2", build1));
}

}  // namespace
}  // namespace vestrel
