// The record of an upgrade under way: written whole into a folder of the user's alone, read back
// as it was written, and anything else in its place ignored with a line in the diagnostic log.
#include "upgrade/UpgradeRecord.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/DiagnosticLog.h"
#include "tests/support/Fixtures.h"

namespace vestrel::testing {
namespace {

namespace fs = std::filesystem;

// 2026-12-15T13:40:12Z
constexpr int64_t kStarted = 1797342012;

UpgradeRecord Sample() {
  return {"EMU-60A", "AIRPLANE_ESC_HV", "V1.00", "V2.00", "V3.00", UpgradePhase::Image2, kStarted};
}

std::string LogText(const DiagnosticLog& log) {
  std::string text;
  for (const DiagnosticLog::Entry& entry : log.Entries())
    text += entry.text + "\n";
  return text;
}

class UpgradeRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { SetActiveDiagnosticLog(&log); }
  void TearDown() override { SetActiveDiagnosticLog(nullptr); }

  void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  TempFolder scratch{"vestrel-record"};
  DiagnosticLog log;
};

TEST_F(UpgradeRecordTest, RecordsReadBackAsWrittenAndAnythingElseIsIgnoredAndLogged) {
  const UpgradeRecordStore store(scratch.Folder() + "state/vestrel/");
  const std::string good = FormatUpgradeRecord(Sample());
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    // Puts something at the record's place; a record to write, or nothing.
    std::function<void(const std::string& path)> arrange;
    std::optional<UpgradeRecord> written;
    std::optional<UpgradeRecord> found;  // nullopt: ignored, with a log line naming why
    const char* why;
  };
  UpgradeRecord odd = Sample();
  // Identity fields are bytes: line ends, a backslash, "=" and non-ASCII text survive.
  odd.controller = "EMU\\60A=x";
  odd.family = "AIRPLANE";
  odd.versionBefore = "";
  odd.label = "V2.00\n[unfinished_upgrade]\r\x7f \xe7\x89\x88";
  UpgradeRecord sent = Sample();
  sent.phase = UpgradePhase::Sent;
  UpgradeRecord first = Sample();
  first.phase = UpgradePhase::Image1;
  const auto text = [&](std::string bytes) {
    return [this, bytes](const std::string& path) { WriteFile(path, bytes); };
  };
  const std::vector<Case> cases = {
      {"image 2", {}, Sample(), Sample(), ""},
      {"image 1", {}, first, first, ""},
      {"sent", {}, sent, sent, ""},
      {"odd bytes", {}, odd, odd, ""},
      {"no record", {}, {}, {}, nullptr},
      {"empty file", text(""), {}, {}, "not an upgrade record"},
      {"another program's file",
       text("[Desktop Entry]\nName=x\n"),
       {},
       {},
       "not an upgrade record"},
      {"binary", text(std::string("\x89PNG\r\n\x1a\n\0\0", 10)), {}, {}, "zero byte"},
      {"huge", text(std::string(kUpgradeRecordMaxBytes * 300, 'x')), {}, {}, "larger than"},
      {"cut short", text(good.substr(0, good.find("phase="))), {}, {}, "no known phase"},
      {"unknown phase", text(replaced("phase=image2", "phase=image3")), {}, {}, "no known phase"},
      {"no label", text(replaced("label=V2.00\n", "")), {}, {}, "no label"},
      {"empty label", text(replaced("label=V2.00", "label=")), {}, {}, "empty"},
      {"a key twice", text(good + "label=V9.99\n"), {}, {}, "twice"},
      {"damaged escape", text(replaced("label=V2.00", "label=V2\\x4")), {}, {}, "damaged value"},
      {"a day that is not",
       text(replaced("2026-12-15T13:40:12Z", "2026-02-31T13:40:12Z")),
       {},
       {},
       "start time"},
      {"no time", text(replaced("2026-12-15T13:40:12Z", "yesterday")), {}, {}, "start time"},
      {"value too long",
       text(replaced("label=V2.00", "label=" + std::string(300, 'V'))),
       {},
       {},
       "too long"},
      {"another ESC's record under this name",
       text(replaced("controller=EMU-60A", "controller=EMU-30A")),
       {},
       {},
       "names another ESC"},
      {"a folder in its place",
       [](const std::string& path) { fs::create_directories(path); },
       {},
       {},
       "not a regular file"},
      // A pipe would stall a reader that opened it: it is never opened.
      {"a pipe in its place",
       [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       {},
       {},
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    fs::remove_all(store.Folder());
    const UpgradeRecord& key = c.written ? *c.written : Sample();
    const std::string name = store.NewName(key);
    if (c.written) {
      ASSERT_TRUE(store.Write(name, *c.written));
    } else if (c.arrange) {
      fs::create_directories(store.Folder());
      c.arrange(store.Folder() + name);
    }
    const std::vector<StoredUpgradeRecord> all = store.Find(key.controller, key.family);
    const std::optional<UpgradeRecord> found =
        all.empty() ? std::nullopt : std::optional<UpgradeRecord>(all.front().record);
    EXPECT_EQ(found, c.found);
    if (c.why && *c.why) {
      EXPECT_NE(LogText(log).find("upgrade record ignored"), std::string::npos) << LogText(log);
      EXPECT_NE(LogText(log).find(c.why), std::string::npos) << LogText(log);
    }
    // Another kind's record is another file: this one's never answers for it.
    EXPECT_TRUE(store.Find(key.controller + "X", key.family).empty());
  }
}

TEST_F(UpgradeRecordTest, TheFolderIsTheUsersAloneAndRemovingLeavesNothing) {
  const std::string folder = scratch.Folder() + "a/b/vestrel/";
  const UpgradeRecordStore store(folder);
  const std::string name = store.NewName(Sample());
  ASSERT_TRUE(store.Write(name, Sample()));
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_regular_file(folder + name));
  // Written again as programming advances: the new phase replaces the old, nothing else is left.
  UpgradeRecord later = Sample();
  later.phase = UpgradePhase::Sent;
  ASSERT_TRUE(store.Write(name, later));
  ASSERT_EQ(store.Find("EMU-60A", "AIRPLANE_ESC_HV").size(), 1u);
  EXPECT_EQ(store.Find("EMU-60A", "AIRPLANE_ESC_HV")[0].record, later);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  store.Remove(name);
  EXPECT_FALSE(fs::exists(folder + name));
  EXPECT_TRUE(store.Find("EMU-60A", "AIRPLANE_ESC_HV").empty());

  // A folder that cannot be made: the write fails, says why, and nothing breaks.
  WriteFile(scratch.Folder() + "file", "x");
  const UpgradeRecordStore blocked(scratch.Folder() + "file/vestrel/");
  std::string why;
  EXPECT_FALSE(blocked.Write(name, Sample(), &why));
  EXPECT_FALSE(why.empty());
  EXPECT_NE(LogText(log).find("upgrade record not written"), std::string::npos);
  EXPECT_TRUE(blocked.Find("EMU-60A", "AIRPLANE_ESC_HV").empty());
  // No folder at all (no HOME, no XDG_STATE_HOME): nothing is kept.
  const UpgradeRecordStore none{std::string()};
  EXPECT_FALSE(none.Write(name, Sample()));
  EXPECT_TRUE(none.Find("EMU-60A", "AIRPLANE_ESC_HV").empty());
}

// Two ESCs of one kind cut short, one after the other: each keeps its own record, newest first,
// and removing one leaves the other. A record of the former one-per-kind name is still read.
TEST_F(UpgradeRecordTest, EachUpgradeKeepsItsOwnRecord) {
  const UpgradeRecordStore store(scratch.Folder() + "state/");
  UpgradeRecord first = Sample();
  UpgradeRecord second = Sample();
  second.versionBefore = "V0.90";
  second.startedAt = kStarted + 60;
  const std::string firstName = store.NewName(first);
  ASSERT_TRUE(store.Write(firstName, first));
  const std::string secondName = store.NewName(second);
  ASSERT_NE(firstName, secondName);
  ASSERT_TRUE(store.Write(secondName, second));
  // The same second again (two adaptors): a name of its own all the same.
  const std::string third = store.NewName(second);
  EXPECT_NE(third, secondName);

  std::vector<StoredUpgradeRecord> found = store.Find("EMU-60A", "AIRPLANE_ESC_HV");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].record, second);
  EXPECT_EQ(found[1].record, first);
  store.Remove(secondName);
  found = store.Find("EMU-60A", "AIRPLANE_ESC_HV");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, firstName);

  // The record a former version kept, one per kind, and a link in a record's place (never read).
  WriteFile(store.Folder() + "upgrade-454d552d363041-414952504c414e455f4553435f4856.ini",
            FormatUpgradeRecord(second));
  fs::create_symlink(
      store.Folder() + firstName,
      store.Folder() + "upgrade-454d552d363041-414952504c414e455f4553435f4856-x.ini");
  found = store.Find("EMU-60A", "AIRPLANE_ESC_HV");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].record, second);
}

}  // namespace
}  // namespace vestrel::testing
