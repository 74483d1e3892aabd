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

TEST_F(FailureLogTest, WithLogLineAddsTheLineOnALineOfItsOwn) {
  EXPECT_EQ(WithLogLine("Setting failed.", ""), "Setting failed.");
  EXPECT_EQ(WithLogLine("Setting failed.", "saved"), "Setting failed.\nsaved");
}

}  // namespace
}  // namespace vestrel::testing
