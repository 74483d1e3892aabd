// The ESC's settings are kept before Defaults and before an upgrade, per controller and family,
// newest first and the last twenty; a state folder that is not the user's own keeps nothing, and
// the command goes on and says so.
#include "esc/SettingsBackup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "esc/SettingsModel.h"
#include "tests/support/EscRig.h"

namespace vestrel::testing {
namespace {

namespace fs = std::filesystem;

// Times are in milliseconds, so the steps of 1000 used below place backups one second apart.
constexpr uint64_t kT0 = 1797400000000;  // 2026-12-16, in milliseconds since the epoch

// Builds a settings file with brake at index 0 and start at index 3; the other five values are
// fixed, so two results differ only where brake or start differ.
SettingsFile Settings(const std::string& controller, const std::string& family, int brake,
                      int start) {
  SettingsFile file;
  file.controller = controller;
  file.family = family;
  file.driverVersion = "V2.10";
  file.values = {brake, 0, 1, start, 2, 1, 0};
  return file;
}

// Picks index 3 of each backup's values, the start value given to Settings, so the order of a list
// can be compared as one vector.
std::vector<int> Starts(const std::vector<SettingsBackup>& backups) {
  std::vector<int> starts;
  for (const SettingsBackup& b : backups)
    starts.push_back(b.settings.values[3]);
  return starts;
}

TEST(SettingsBackupStore, ListsEachEscsBackupsNewestFirstAndKeepsTheLastTwenty) {
  const TempFolder root("vestrel-backups");
  const SettingsBackupStore store(root.Folder() + "state");

  // Three ESC kinds: two controllers of one family, one controller in another family.
  for (int i = 0; i < 21; ++i) {
    // Brake follows i % 2 and start follows i % 3, so each backup differs from the one before it
    // and none is skipped as a repeat; the time rises by one second each time.
    const SettingsBackupSave saved =
        store.Keep(Settings("EMU-40A", "AIRPLANE", i % 2, i % 3), "defaults", kT0 + i * 1000);
    ASSERT_EQ(saved.error, "") << i;
  }
  ASSERT_EQ(store.Keep(Settings("EMU-60A", "AIRPLANE", 1, 1), "upgrade", kT0).error, "");
  ASSERT_EQ(store.Keep(Settings("EMU-40A", "AIRPLANE_PID", 0, 2), "upgrade", kT0).error, "");

  const std::vector<SettingsBackup> listed = store.List("EMU-40A", "AIRPLANE");
  ASSERT_EQ(listed.size(), kSettingsBackupsKept);  // the 21st dropped the oldest
  std::vector<int> expected;
  // Newest first means i from 20 down to 1; the start values run 2, 1, 0, 2, and so on, while i =
  // 0 is the one dropped.
  for (int i = 20; i >= 1; --i)
    expected.push_back(i % 3);
  EXPECT_EQ(Starts(listed), expected);
  // The newest was taken at kT0 + 20000 and the oldest kept at kT0 + 1000, 19 seconds apart,
  // written as UTC text to the second.
  EXPECT_EQ(listed.front().taken, "2026-12-16T05:47:00Z");
  EXPECT_EQ(listed.front().reason, "defaults");
  EXPECT_EQ(listed.back().taken, "2026-12-16T05:46:41Z");
  // Counting files checks that pruning deleted the oldest file rather than only hiding it: 20 for
  // EMU-40A in AIRPLANE plus one each for the other two kinds, all in one folder.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(store.Folder())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, kSettingsBackupsKept + 2);

  // Backups are listed apart by both controller and family, and a controller with no backups lists
  // nothing.
  ASSERT_EQ(store.List("EMU-60A", "AIRPLANE").size(), 1u);
  EXPECT_EQ(store.List("EMU-60A", "AIRPLANE")[0].reason, "upgrade");
  ASSERT_EQ(store.List("EMU-40A", "AIRPLANE_PID").size(), 1u);
  EXPECT_EQ(store.List("EMU-40A", "AIRPLANE_PID")[0].settings.values[3], 2);
  EXPECT_TRUE(store.List("EMU-80A", "AIRPLANE").empty());

  // A backup is a settings file: Load settings and the command line's load read it as one.
  const SettingsFileParse loaded = ReadSettingsFile(listed.front().path);
  EXPECT_EQ(loaded.error, "");
  EXPECT_EQ(loaded.file.values, listed.front().settings.values);
  EXPECT_EQ(loaded.file.controller, "EMU-40A");

  // The same settings again are not kept twice.
  const size_t before = store.List("EMU-60A", "AIRPLANE").size();
  // These settings equal the EMU-60A backup above, now with another reason and a later time: Keep
  // reports no error but adds nothing.
  EXPECT_EQ(store.Keep(Settings("EMU-60A", "AIRPLANE", 1, 1), "defaults", kT0 + 5000).error, "");
  EXPECT_EQ(store.List("EMU-60A", "AIRPLANE").size(), before);
}

// Each case leaves the state folder in a form the store must refuse; Keep must fail with a message
// and List must stay empty.
TEST(SettingsBackupStore, AStateFolderThatIsNotTheUsersOwnKeepsNothing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& state)> make;
  } cases[] = {
      {"a link to a folder",
       [](const fs::path& state) {
         // The state path is a link to a sibling folder; the check at the end makes sure nothing
         // was written through it.
         fs::create_directories(state.parent_path() / "elsewhere");
         fs::create_directory_symlink(state.parent_path() / "elsewhere", state);
       }},
      {"a folder others may write to",
       [](const fs::path& state) {
         fs::create_directories(state);
         // Mode 0777 lets every user write into the folder.
         chmod(state.c_str(), 0777);
       }},
      {"a file", [](const fs::path& state) { std::ofstream(state) << "x"; }},
      {"a backups folder that is a link",
       [](const fs::path& state) {
         // Here the state folder itself is private and real, but its settings-backups folder is a
         // link, so the check must cover that inner folder as well.
         fs::create_directories(state);
         chmod(state.c_str(), 0700);
         fs::create_directories(state.parent_path() / "elsewhere");
         fs::create_directory_symlink(state.parent_path() / "elsewhere",
                                      state / "settings-backups");
       }},
  };
  for (const Case& c : cases) {
    // A fresh root for every case keeps one case's files from affecting the next.
    const TempFolder root("vestrel-backups");
    const fs::path state = root.path / "state";
    c.make(state);
    const SettingsBackupStore store(state.string());
    const SettingsBackupSave saved =
        store.Keep(Settings("EMU-40A", "AIRPLANE", 1, 2), "defaults", kT0);
    EXPECT_NE(saved.error, "") << c.name;
    EXPECT_TRUE(store.List("EMU-40A", "AIRPLANE").empty()) << c.name;
    // The "elsewhere" folder exists only in the two link cases.
    if (fs::exists(root.path / "elsewhere")) {
      EXPECT_TRUE(fs::is_empty(root.path / "elsewhere")) << c.name;
    }
  }
}

TEST(SettingsBackupStore, ALinkAmongTheBackupsIsNeitherListedNorFollowed) {
  const TempFolder root("vestrel-backups");
  const SettingsBackupStore store(root.Folder() + "state");
  ASSERT_EQ(store.Keep(Settings("EMU-40A", "AIRPLANE", 1, 2), "defaults", kT0).error, "");
  const std::string kept = store.List("EMU-40A", "AIRPLANE").at(0).path;
  // A later-named link to a settings file of another user's choosing.
  const fs::path planted = fs::path(kept).parent_path() /
                           fs::path(kept).filename().string().replace(
                               fs::path(kept).filename().string().find("2026"), 4, "2099");
  // The link has a name that sorts as newer than the real backup; List must return only the real
  // file, by its own path.
  fs::create_symlink(kept, planted);
  const std::vector<SettingsBackup> listed = store.List("EMU-40A", "AIRPLANE");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, kept);
}

// --- Made by the commands -----------------------------------------------------------------------

const Release kV210{"V2.10", "2.10", PatternBytes(512, 1), PatternBytes(64, 2)};
// Its images differ from kV210's, so the emulator's upgrade hook can tell which release was
// written.
const Release kV220{"V2.20", "2.20", PatternBytes(512, 3), PatternBytes(64, 4)};

TEST(SettingsBackups, DefaultsAndUpgradesKeepTheSettingsTheyReplace) {
  struct Case {
    const char* name;
    bool stateFolderOwn;  // false: others may write to it, so nothing is kept there
    std::function<void(EscRig&)> run;
    const char* reason;
    bool commandRan;  // what the command itself did, with or without a backup
  } cases[] = {
      {"defaults", true, [](EscRig& rig) { rig.esc.btnDefaultClick(); }, "defaults", true},
      {"upgrade", true,
       [](EscRig& rig) {
         // Selects V2.20 in the software list if it is there; the upgrade button then receives the
         // selected text.
         for (int i = 0; i < rig.screen.SoftwareCount(); ++i)
           if (rig.screen.software[static_cast<size_t>(i)] == "V2.20")
             rig.screen.SetSoftwareIndex(i);
         rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());
       },
       "upgrade", true},
      {"defaults, state folder refused", false, [](EscRig& rig) { rig.esc.btnDefaultClick(); },
       nullptr, true},
  };
  for (const Case& c : cases) {
    EscRig rig("AIRPLANE", "EMU-40A", "V2.10");
    rig.MakeCatalogue({kV210, kV220});
    // The emulator reports V2.20 only after kV220's first image has been written, so a backup
    // showing V2.10 proves it was taken before the upgrade.
    rig.emulator->esc.onUpgrade = [](emu::EscModel& esc) {
      if (esc.image1 == kV220.image1) esc.driverVersion = "V2.20";
    };
    // These seven bytes are what the ESC holds before the command, and what the backup must
    // contain.
    const emu::Settings before{1, 1, 1, 2, 0, 2, 1};
    rig.emulator->esc.SetSettings(before);
    fs::create_directories(rig.StateFolder());
    // Mode 0700 makes the folder the user's own; 0777 is the case the store refuses.
    chmod(rig.StateFolder().c_str(), c.stateFolderOwn ? 0700 : 0777);
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    // Clearing the windows shown during connect means the last message checked below comes from
    // the command.
    rig.screen.infoWindows.clear();

    c.run(rig);

    const std::vector<SettingsBackup> kept = rig.esc.Backups().List("EMU-40A", "AIRPLANE");
    ASSERT_FALSE(rig.screen.infoWindows.empty()) << c.name;
    const std::string& message = rig.screen.infoWindows.back();
    // When nothing was kept, the message must say so and give the reason, while the command still
    // runs.
    if (c.reason == nullptr) {
      EXPECT_TRUE(kept.empty()) << c.name;
      EXPECT_NE(message.find("The settings could not be kept first ("), std::string::npos)
          << c.name << ": " << message;
      EXPECT_NE(message.find("can be written by other users"), std::string::npos) << message;
    } else {
      ASSERT_EQ(kept.size(), 1u) << c.name;  // one per command, the upgrade's read after it too
      EXPECT_EQ(kept[0].reason, c.reason);
      EXPECT_EQ(kept[0].settings.driverVersion, "V2.10");
      EXPECT_EQ(std::vector<int>(kept[0].settings.values.begin(), kept[0].settings.values.end()),
                std::vector<int>(before.begin(), before.end()))
          << c.name;
      EXPECT_EQ(message.find("could not be kept"), std::string::npos) << message;
    }
    // Both defaults cases begin with "defaults" and so check the reset count; commandRan is true
    // in all three cases, so even the refused case expects one reset.
    if (std::string(c.name).find("defaults") == 0)
      EXPECT_EQ(rig.emulator->esc.factoryResets, c.commandRan ? 1u : 0u) << c.name;
    else
      EXPECT_EQ(rig.emulator->esc.upgrades, 1u) << c.name;
  }
}

}  // namespace
}  // namespace vestrel::testing
