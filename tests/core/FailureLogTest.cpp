// After a failed command the diagnostic log is saved by itself: a new file each time, in folders
// only the user can read, the newest ten kept, and a save that fails says why without changing
// anything else.
#include "core/FailureLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/DiagnosticLog.h"
#include "core/IniFile.h"
#include "tests/support/Fixtures.h"

namespace vestrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kNoon = 1765800000000;  // 2025-12-15T12:00:00.000Z

class FailureLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log.SetHeader({{"tool", "vestrel test"}, {"ESC", "controller EMU-40A"}});
    log.Event("apply result: Update Settings Fail.");
  }
  void TearDown() override { SetActiveDiagnosticLog(nullptr); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::vector<std::string> Names(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder scratch{"vestrel-failurelog"};
  const fs::path root = scratch.path;
  DiagnosticLog log;
};

TEST_F(FailureLogTest, ALogIsSavedWholeInFoldersOnlyTheUserCanOpen) {
  const std::string folder = (root / "state/vestrel/logs").string() + "/";
  const FailureLogSave saved = SaveFailureLog(log, folder, "apply", kNoon + 345);
  ASSERT_TRUE(saved.result.ok());
  EXPECT_EQ(saved.path, folder + "vestrel-20251215T120000.345Z-00-apply.log");
  EXPECT_EQ(Read(saved.path), log.Format());
  EXPECT_EQ(Read(saved.path).rfind("# tool: vestrel test\n# ESC: controller EMU-40A\n", 0), 0u);
  // Every folder the save made is the user's alone.
  for (const char* made : {"state", "state/vestrel", "state/vestrel/logs"}) {
    struct stat st {};
    ASSERT_EQ(::stat((root / made).c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  // Nothing is left beside it (the temporary file of the atomic write is gone).
  EXPECT_EQ(Names(folder), std::vector<std::string>{"vestrel-20251215T120000.345Z-00-apply.log"});
}

TEST_F(FailureLogTest, TheNewestTenAreKeptAndNothingElseIsTouched) {
  const fs::path folder = root / "logs";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  for (const char* other : {"notes.txt", "vestrel-notes.txt", "my.log"})
    std::ofstream(folder / other) << "the user's";
  std::vector<std::string> paths;
  // Twelve failures, two of them in the same millisecond.
  for (int i = 0; i < 12; ++i) {
    const uint64_t when = kNoon + 1000 * static_cast<uint64_t>(i == 11 ? 10 : i);
    const FailureLogSave saved =
        SaveFailureLog(log, folder.string(), i % 2 ? "defaults" : "upgrade", when);
    ASSERT_TRUE(saved.result.ok()) << i;
    paths.push_back(saved.path);
  }
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), 12u) << "names are unique";
  for (size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(fs::exists(paths[i]), i >= 2) << paths[i];
  for (const char* other : {"notes.txt", "vestrel-notes.txt", "my.log"})
    EXPECT_EQ(Read((folder / other).string()), "the user's") << other;
  // The two of the same millisecond sort in the order they were written.
  EXPECT_LT(fs::path(paths[10]).filename(), fs::path(paths[11]).filename());
}

TEST_F(FailureLogTest, TheFailureMessageLineNamesTheFileOrSaysWhyThereIsNone) {
  const LanguageTexts english;
  LanguageTexts chinese;
  chinese.LangIni = IniFile::Parse(
      "[chinese]\nlog_saved_after_failure=saved %1\n"
      "log_save_after_failure_failed=not saved %1 (%2)\n");
  chinese.LangSection = "chinese";
  std::ofstream(root / "file") << "a file where a folder should be";

  struct Case {
    const char* name;
    std::string folder;  // the log's failure folder
    const LanguageTexts* texts;
    std::string linePrefix;  // "": no line, no file
    bool saved;
  } cases[] = {
      {"no folder set", "", &english, "", false},
      {"saved", (root / "a/logs/").string(), &english, "The diagnostic log was saved to ", true},
      {"saved, own texts", (root / "b/logs/").string(), &chinese, "saved ", true},
      {"folder cannot be made", (root / "file/logs/").string(), &english,
       "The diagnostic log could not be saved to " + (root / "file/logs/").string(), false},
      {"cannot be made, own texts", (root / "file/logs/").string(), &chinese,
       "not saved " + (root / "file/logs/").string(), false},
  };
  for (const Case& c : cases) {
    DiagnosticLog active;
    active.Event("defaults result: Error.");
    active.SetFailureFolder(c.folder);
    SetActiveDiagnosticLog(&active);
    const std::string line = SaveLogAfterFailure("defaults", *c.texts);
    SetActiveDiagnosticLog(nullptr);
    if (c.linePrefix.empty()) {
      EXPECT_EQ(line, "") << c.name;
      EXPECT_EQ(active.Entries().size(), 1u) << c.name;
      continue;
    }
    ASSERT_EQ(line.rfind(c.linePrefix, 0), 0u) << c.name << ": " << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << c.name;
    ASSERT_EQ(active.Entries().size(), 2u) << c.name;
    const std::string& note = active.Entries().back().text;
    if (c.saved) {
      const std::string path = line.substr(c.linePrefix.size());
      EXPECT_EQ(active.LastFailureLog(), path) << c.name;
      EXPECT_EQ(path.rfind(c.folder + "vestrel-", 0), 0u) << c.name;
      // The saved file holds the failure it was saved for.
      EXPECT_NE(Read(path).find("defaults result: Error."), std::string::npos) << c.name;
      EXPECT_EQ(note, "diagnostic log saved to " + path) << c.name;
    } else {
      EXPECT_EQ(active.LastFailureLog(), "") << c.name;
      EXPECT_NE(line.find(std::strerror(ENOTDIR)), std::string::npos) << c.name << ": " << line;
      EXPECT_EQ(note.rfind("diagnostic log could not be saved", 0), 0u) << c.name;
    }
  }
}

// A logs folder that is not the user's own is not used: a link to another folder (whose files the
// pruning would delete), a folder others can write to (where they could plant links), a file.
// Inside the user's folder, a link named like a saved log is neither followed nor removed.
TEST_F(FailureLogTest, NoLogIsSavedOrPrunedThroughALinkOrInAFolderOthersCanUse) {
  const fs::path victim = root / "victim";
  fs::create_directories(victim);
  fs::permissions(victim, fs::perms::owner_all, fs::perm_options::replace);
  for (int i = 0; i < 12; ++i)
    std::ofstream(victim / ("vestrel-20200101T00000" + std::to_string(i % 10) + ".000Z-0" +
                            std::to_string(i / 10) + "-apply.log"))
        << "the user's";
  const fs::path linked = root / "linked-logs";
  fs::create_directory_symlink(victim, linked);
  const fs::path open = root / "open-logs";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all,
                  fs::perm_options::replace);

  struct Case {
    fs::path folder;
    const char* problem;  // a part of the reason given
  } cases[] = {{linked, "is a symbolic link"}, {open, "chmod 700"}};
  for (const Case& c : cases) {
    const FailureLogSave saved = SaveFailureLog(log, c.folder.string(), "apply", kNoon, 1);
    EXPECT_FALSE(saved.result.ok()) << c.folder;
    EXPECT_NE(saved.problem.find(c.problem), std::string::npos) << saved.problem;
    EXPECT_NE(saved.problem.find(c.folder.string()), std::string::npos) << saved.problem;
  }
  EXPECT_EQ(Names(victim).size(), 12u);
  EXPECT_TRUE(Names(open).empty());

  // The user's own folder with a link among the logs: the oldest name, pointing at a victim file.
  const fs::path own = root / "own";
  fs::create_directories(own);
  fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path target = victim / "vestrel-20200101T000000.000Z-00-apply.log";
  fs::create_symlink(target, own / "vestrel-19990101T000000.000Z-00-apply.log");
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(SaveFailureLog(log, own.string(), "apply", kNoon + i, 1).result.ok()) << i;
  EXPECT_EQ(Names(own).size(), 2u) << "the newest log and the link";
  EXPECT_TRUE(fs::is_symlink(own / "vestrel-19990101T000000.000Z-00-apply.log"));
  EXPECT_EQ(Read(target.string()), "the user's");
}

TEST_F(FailureLogTest, WithLogLineAddsTheLineOnALineOfItsOwn) {
  EXPECT_EQ(WithLogLine("Setting failed.", ""), "Setting failed.");
  EXPECT_EQ(WithLogLine("Setting failed.", "saved"), "Setting failed.\nsaved");
}

}  // namespace
}  // namespace vestrel::testing
