// Damaged, hostile and odd data files, each at the layer that reads it: the catalogue
// settings.db3 (start-up check, version list, program query, and the Upgrade command once an ESC
// is identified), lang.ini (reader and language texts), version_control.ini (through the Upgrade
// command) and the window's picture. Each must end in its documented behaviour or error text:
// never a crash, never a hang, never a false success.
//
// Cases that could hang if the code regressed (named pipes in place of a file) run in a child
// process with an alarm, so that a regression fails the test instead of stalling the suite.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QSize>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/Language.h"
#include "core/IniFile.h"
#include "core/Text.h"
#include "core/Texts.h"
#include "firmware/Catalogue.h"
#include "firmware/Release.h"
#include "firmware/Sqlite.h"
#include "tests/support/EscRig.h"

namespace vestrel::testing {
namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Deterministic noise, zero bytes and line ends included.
std::string Noise(size_t size, uint32_t seed) {
  const std::vector<uint8_t> bytes = PatternBytes(size, seed);
  return std::string(bytes.begin(), bytes.end());
}

void Exec(const std::string& path, const std::string& sql) {
  sqlite::Database db;
  ASSERT_TRUE(db.OpenOrCreate(path));
  ASSERT_EQ(db.Execute(sql.c_str()), SQLITE_OK) << db.ErrorMessage() << " in " << sql;
}

// Runs `body` in a child process, which must exit 0 within `seconds`. The child's exit code says
// which of its checks failed.
::testing::AssertionResult InChild(const std::function<int()>& body, unsigned seconds = 30) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return ::testing::AssertionFailure() << "fork failed";
  if (pid == 0) {
    alarm(seconds);
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return ::testing::AssertionFailure() << "waitpid failed";
  if (WIFSIGNALED(status))
    return ::testing::AssertionFailure()
           << "child ended by signal " << WTERMSIG(status)
           << (WTERMSIG(status) == SIGALRM ? " (did not finish: hang)" : "");
  if (WEXITSTATUS(status) != 0)
    return ::testing::AssertionFailure() << "child check " << WEXITSTATUS(status) << " failed";
  return ::testing::AssertionSuccess();
}

const Release kV1{"V1.00", "1.00", PatternBytes(64, 1), PatternBytes(16, 2)};
// Large enough that its package spans several database pages.
const Release kV2{"V2.00", "2.00", PatternBytes(12000, 3), PatternBytes(3000, 4)};

// ---- settings.db3 -----------------------------------------------------------------------------

struct CatalogueCase {
  const char* name;
  // Turns the good catalogue at `path` (one family, one controller, releases V1.00 and V2.00)
  // into the damaged one.
  std::function<void(const std::string& path)> damage;
  std::string caption;              // lVersion after the start-up check
  bool dbPathSet;                   // the check took the file as the catalogue
  std::string status;               // status line after the check
  std::string fetch;                // program query for V2.00 on the file ("" found and decoded)
  std::vector<std::string> listed;  // version list, after the check, for the identified ESC
};

const std::string kGoodCaption = "Korvane  Vestrel Version2.3";

std::vector<CatalogueCase> CatalogueCases() {
  const auto replace = [](const std::string& bytes) {
    return [bytes](const std::string& path) { WriteFile(path, bytes); };
  };
  const std::string noData = "no ESC data found at DB!";
  return {
      {"intact", [](const std::string&) {}, kGoodCaption, true, "", "", {"V2.00", "V1.00"}},
      {"missing",
       [](const std::string& p) { fs::remove(p); },
       "Korvane Vestrel",
       false,
       "",
       "Open Database Fail.",
       {}},
      {"empty", replace(""), "", false, noData, "SQL parse Error.", {}},
      {"random bytes", replace(Noise(8192, 7)), "", false, noData, "SQL parse Error.", {}},
      {"text file",
       replace("[english]\ntitle=not a catalogue\n"),
       "",
       false,
       noData,
       "SQL parse Error.",
       {}},
      {"another SQLite database",
       [](const std::string& p) {
         fs::remove(p);
         Exec(p,
              "create table notes(id INTEGER PRIMARY KEY, body TEXT);"
              "insert into notes(body) values('hello');");
       },
       "",
       false,
       noData,
       "SQL parse Error.",
       {}},
      {"splash without its title column",
       [](const std::string& p) {
         Exec(p, "drop table splash; create table splash(key INTEGER PRIMARY KEY, name TEXT);");
       },
       "",
       false,
       noData,
       "SQL parse Error.",
       {}},
      {"software without the package column",
       [](const std::string& p) {
         Exec(p,
              "create table s2(key INTEGER PRIMARY KEY, controller_key INTEGER, "
              "bootloader_version TEXT, version TEXT);"
              "insert into s2 select key, controller_key, bootloader_version, version from "
              "software; drop table software; alter table s2 rename to software;");
       },
       kGoodCaption,
       true,
       "",
       "SQL parse Error.",
       {"V2.00", "V1.00"}},
      {"no catalogue version table",
       [](const std::string& p) { Exec(p, "drop table dbversion;"); },
       "",
       true,
       "",
       "",
       {"V2.00", "V1.00"}},
      {"a folder of that name",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "",
       false,
       "",
       "Open Database Fail.",
       {}},
  };
}

TEST(BadCatalogue, EachLayerEndsInItsDocumentedBehaviour) {
  for (const CatalogueCase& c : CatalogueCases()) {
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A");
    rig.MakeCatalogue({kV1, kV2});
    const std::string path = rig.folder.Folder() + "settings.db3";
    c.damage(path);

    rig.state.FamilyTitle = "AIRPLANE_ESC_HV";
    CheckDatabase(rig.state, rig.screen, rig.texts, rig.folder.Folder());
    EXPECT_EQ(rig.screen.VersionCaption(), c.caption) << c.name;
    EXPECT_EQ(rig.state.DbPath, c.dbPathSet ? path : "") << c.name;
    EXPECT_EQ(rig.screen.StatusText(), c.status) << c.name;

    rig.state.ControllerName = "EMU-60A";
    LoadSoftwareList(rig.state, rig.screen);
    EXPECT_EQ(rig.screen.software, c.listed) << c.name;
    EXPECT_EQ(rig.screen.LampColour(Lamp::Shape1) == Colour::Lime, !c.listed.empty()) << c.name;

    const ReleaseImages release =
        ReadReleaseImages(path, "EMU-60A", "AIRPLANE_ESC_HV", "V2.00", {});
    EXPECT_EQ(release.result, c.fetch) << c.name;
    if (release.result.empty()) {
      EXPECT_EQ(release.image1, kV2.image1) << c.name;
      EXPECT_EQ(release.image2, kV2.image2) << c.name;
    }
  }
}

// Tables the queries read replaced by something that computes its rows: a view (here one that
// yields rows for ever, which a query sorting them would spill to temporary files without end)
// or a virtual table. The catalogue is refused with a message naming the table, nothing is
// listed, no release is programmed, and nothing is written beside the file.
TEST(BadCatalogue, ViewsAndVirtualTablesDoNotStandInForTables) {
  const std::string endless =
      "with recursive r(n) as (select 1 union all select n + 1 from r) select n";
  struct Case {
    const char* name;
    std::string sql;
    std::string table;  // named in the status line after the start-up check
  };
  const std::vector<Case> cases = {
      {"software an endless view",
       "drop table software; create view software as " + endless +
           " as key, 1 as controller_key, 'V' || n as bootloader_version, '1' as version, "
           "x'00' as bootloader from r;",
       "software"},
      {"SOFTWARE in capitals an endless view",
       "drop table software; create view SOFTWARE as " + endless +
           " as key, 1 as controller_key, 'V' || n as bootloader_version, '1' as version, "
           "x'00' as bootloader from r;",
       "software"},
      {"splash a view",
       "create table s2 as select * from splash; drop table splash; create view splash as "
       "select * from s2;",
       "splash"},
      {"dbversion an endless view",
       "drop table dbversion; create view dbversion as " + endless + " as name from r;",
       "dbversion"},
      {"controller a virtual table",
       "drop table controller; create virtual table controller using fts4(key, name, "
       "splash_key);",
       "controller"},
  };
  for (const Case& c : cases) {
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A");
    rig.MakeCatalogue({kV1, kV2});
    const std::string path = rig.folder.Folder() + "settings.db3";
    Exec(path, c.sql);
    const std::string before = ReadFile(path);
    EXPECT_TRUE(InChild(
        [&] {
          SessionState state;
          FakeScreen screen;
          state.FamilyTitle = "AIRPLANE_ESC_HV";
          CheckDatabase(state, screen, rig.texts, rig.folder.Folder());
          if (screen.StatusText() !=
              "The catalogue settings.db3 is not used: " + c.table + " is not a table.")
            return 1;
          if (!state.DbPath.empty() || !screen.VersionCaption().empty()) return 2;
          state.DbPath = path;  // as a check before the file was replaced would have left it
          state.ControllerName = "EMU-60A";
          LoadSoftwareList(state, screen);
          if (!screen.software.empty()) return 3;
          if (ReadReleaseImages(path, "EMU-60A", "AIRPLANE_ESC_HV", "V2.00", {}).result !=
              "Open Database Fail.")
            return 4;
          return 0;
        },
        10))
        << c.name;
    EXPECT_EQ(ReadFile(path), before) << c.name;
    // Nothing beside the catalogue but the rig's own state folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(rig.folder.path), {}), 2) << c.name;
    EXPECT_TRUE(fs::is_directory(rig.StateFolder())) << c.name;
  }
}

// What the catalogue gives the window is bounded: a long version text is cut, one beyond the
// library's value bound is not read at all, and the version list holds a bounded number of
// labels of a bounded length.
TEST(BadCatalogue, LongTextsAndLongListsAreBounded) {
  struct Case {
    const char* name;
    std::string sql;
    std::string version;  // DbVersion after the start-up check
    size_t listed;
  };
  const std::string a64(kCatalogueVersionLimit, 'a');
  const std::vector<Case> cases = {
      {"1 MB version text", "update dbversion set name = replace(hex(zeroblob(524288)), '0', 'a');",
       a64, 2},
      {"version text cut before a character",
       "update dbversion set name = '" + std::string(kCatalogueVersionLimit - 1, 'a') + "\xC3\xA9" +
           "';",
       std::string(kCatalogueVersionLimit - 1, 'a'), 2},
      {"20 MB version text",
       "update dbversion set name = replace(hex(zeroblob(10485760)), '0', 'a');", "", 2},
      {"5000 releases",
       "with recursive r(n) as (select 1 union all select n + 1 from r where n < 5000) "
       "insert into software(key, controller_key, bootloader_version, version, bootloader) "
       "select 100 + n, (select controller_key from software limit 1), 'X' || n, '1', x'00' "
       "from r;",
       "2.3", static_cast<size_t>(kSoftwareListLimit)},
      {"a label of 1 KB",
       "update software set bootloader_version = replace(hex(zeroblob(512)), '0', 'L') where "
       "bootloader_version = 'V2.00';",
       "2.3", 1},
  };
  for (const Case& c : cases) {
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A");
    rig.MakeCatalogue({kV1, kV2});
    const std::string path = rig.folder.Folder() + "settings.db3";
    Exec(path, c.sql);
    rig.state.FamilyTitle = "AIRPLANE_ESC_HV";
    CheckDatabase(rig.state, rig.screen, rig.texts, rig.folder.Folder());
    EXPECT_EQ(rig.state.DbPath, path) << c.name;
    EXPECT_EQ(rig.state.DbVersion, c.version) << c.name;
    EXPECT_EQ(rig.screen.VersionCaption(),
              c.version.empty() ? "" : "Korvane  Vestrel Version" + c.version)
        << c.name;
    rig.state.ControllerName = "EMU-60A";
    LoadSoftwareList(rig.state, rig.screen);
    EXPECT_EQ(rig.screen.software.size(), c.listed) << c.name;
    for (const std::string& label : rig.screen.software)
      EXPECT_LE(label.size(), kLabelLimit) << c.name;
  }
}

// A catalogue cut short (a copy that did not finish): whatever survives, a release is either
// refused with a result text or decodes to exactly the images that were stored.
TEST(BadCatalogue, ATruncatedFileNeverYieldsOtherImages) {
  EscRig rig("AIRPLANE_ESC_HV", "EMU-60A");
  rig.MakeCatalogue({kV1, kV2});
  const std::string path = rig.folder.Folder() + "settings.db3";
  const std::string whole = ReadFile(path);
  ASSERT_GT(whole.size(), 8192u);
  const std::vector<std::string> allowed = {
      "SQL parse Error.", "Program not found.", "Execute Query Fail.", "File Error.",
      "Hash1 Error.",     "Hash2 Error.",       "HtoD Error."};
  int refused = 0;
  for (size_t cut = 0; cut < whole.size(); cut += 509) {
    WriteFile(path, whole.substr(0, cut));
    SessionState state;
    FakeScreen screen;
    CheckDatabase(state, screen, rig.texts, rig.folder.Folder());
    state.DbPath = path;
    state.FamilyTitle = "AIRPLANE_ESC_HV";
    state.ControllerName = "EMU-60A";
    LoadSoftwareList(state, screen);
    for (const std::string& label : screen.software)
      EXPECT_TRUE(label == "V1.00" || label == "V2.00") << "cut at " << cut;
    for (const Release* r : {&kV1, &kV2}) {
      const ReleaseImages release =
          ReadReleaseImages(path, "EMU-60A", "AIRPLANE_ESC_HV", r->label, {});
      if (release.result.empty()) {
        EXPECT_EQ(release.image1, r->image1) << "cut at " << cut;
        EXPECT_EQ(release.image2, r->image2) << "cut at " << cut;
      } else {
        ++refused;
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), release.result), allowed.end())
            << "cut at " << cut << ": " << release.result;
      }
    }
  }
  EXPECT_GT(refused, 0);
}

// Another program holds the catalogue locked (an editor writing to it): the tool does not wait
// for it, and works again once the lock is gone.
TEST(BadCatalogue, ALockedFileIsRefusedAtOnceAndReadAgainAfterwards) {
  EscRig rig("AIRPLANE_ESC_HV", "EMU-60A");
  rig.MakeCatalogue({kV1, kV2});
  const std::string path = rig.folder.Folder() + "settings.db3";
  sqlite::Database holder;
  ASSERT_TRUE(holder.Open(path));
  ASSERT_EQ(holder.Execute("begin exclusive"), SQLITE_OK) << holder.ErrorMessage();

  rig.state.FamilyTitle = "AIRPLANE_ESC_HV";
  CheckDatabase(rig.state, rig.screen, rig.texts, rig.folder.Folder());
  EXPECT_EQ(rig.screen.StatusText(), "no ESC data found at DB!");
  EXPECT_EQ(rig.state.DbPath, "");
  EXPECT_EQ(ReadReleaseImages(path, "EMU-60A", "AIRPLANE_ESC_HV", "V2.00", {}).result,
            "SQL parse Error.");

  ASSERT_EQ(holder.Execute("rollback"), SQLITE_OK);
  holder.Close();
  rig.screen.SetStatusText("");
  CheckDatabase(rig.state, rig.screen, rig.texts, rig.folder.Folder());
  EXPECT_EQ(rig.state.DbPath, path);
  EXPECT_EQ(rig.screen.VersionCaption(), kGoodCaption);
  EXPECT_EQ(ReadReleaseImages(path, "EMU-60A", "AIRPLANE_ESC_HV", "V2.00", {}).result, "");
}

// A named pipe in place of the catalogue: reading it would wait for a writer; the tool must not.
TEST(BadCatalogue, ANamedPipeInItsPlaceDoesNotHang) {
  EscRig rig("AIRPLANE_ESC_HV", "EMU-60A");
  const std::string path = rig.folder.Folder() + "settings.db3";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_TRUE(InChild([&] {
    SessionState state;
    FakeScreen screen;
    LanguageTexts texts;
    state.FamilyTitle = "AIRPLANE_ESC_HV";
    CheckDatabase(state, screen, texts, rig.folder.Folder());
    if (!state.DbPath.empty()) return 1;
    const std::string result =
        ReadReleaseImages(path, "EMU-60A", "AIRPLANE_ESC_HV", "V2.00", {}).result;
    if (result.empty()) return 2;
    return 0;
  }));
}

// A write-protected catalogue (installed read-only, or on read-only media) is read as usual. As
// root every file can be opened for writing, so the check runs as the unprivileged user "nobody"
// where it can.
TEST(BadCatalogue, AReadOnlyFileIsReadAsUsual) {
  const TempFolder folder("vestrel-read-only", TempFolder::Reach::OtherUsers);
  ASSERT_EQ(MakeCatalogue(folder.Folder(), "AIRPLANE_ESC_HV", "EMU-60A", {kV1, kV2}, "2.3"), "");
  const std::string path = folder.File("settings.db3");
  fs::permissions(folder.path, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const bool root = geteuid() == 0;
  const std::string before = ReadFile(path);
  EXPECT_TRUE(InChild([&] {
    if (root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) return 10;
    const int fd = open(path.c_str(), O_RDWR);
    if (fd >= 0) return 11;  // the file is not write-protected for this user after all
    SessionState state;
    FakeScreen screen;
    LanguageTexts texts;
    state.FamilyTitle = "AIRPLANE_ESC_HV";
    CheckDatabase(state, screen, texts, folder.Folder());
    if (state.DbPath != path || screen.VersionCaption() != kGoodCaption) return 1;
    state.ControllerName = "EMU-60A";
    LoadSoftwareList(state, screen);
    if (screen.software != std::vector<std::string>{"V2.00", "V1.00"}) return 2;
    const ReleaseImages release =
        ReadReleaseImages(path, "EMU-60A", "AIRPLANE_ESC_HV", "V2.00", {});
    if (!release.result.empty() || release.image1 != kV2.image1) return 3;
    return 0;
  }));
  EXPECT_EQ(ReadFile(path), before);
}

// The catalogue damaged after the ESC was identified: the Upgrade command reports the failing
// step and sends nothing to the ESC.
TEST(BadCatalogue, UpgradeAfterTheFileWasDamagedSendsNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string&, sqlite::Database&)> damage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"removed", [](const std::string& p, sqlite::Database&) { fs::remove(p); },
       "upgrade_fail(Open Database Fail.)"},
      {"emptied", [](const std::string& p, sqlite::Database&) { WriteFile(p, ""); },
       "upgrade_fail(SQL parse Error.)"},
      {"overwritten with noise",
       [](const std::string& p, sqlite::Database&) { WriteFile(p, Noise(4096, 3)); },
       "upgrade_fail(SQL parse Error.)"},
      {"locked by another program",
       [](const std::string& p, sqlite::Database& holder) {
         ASSERT_TRUE(holder.Open(p));
         ASSERT_EQ(holder.Execute("begin exclusive"), SQLITE_OK);
       },
       "upgrade_fail(SQL parse Error.)"},
      {"release removed",
       [](const std::string& p, sqlite::Database&) {
         Exec(p, "delete from software where bootloader_version='V2.00'");
       },
       "upgrade_fail(Program not found.)"},
      {"package spoilt",
       [](const std::string& p, sqlite::Database&) {
         Exec(p,
              "update software set bootloader=zeroblob(length(bootloader)) where "
              "bootloader_version='V2.00'");
       },
       "upgrade_fail(File Error.)"},
  };
  for (const Case& c : cases) {
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A");
    rig.MakeCatalogue({kV1, kV2});
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    ASSERT_EQ(rig.screen.SoftwareText(), "V2.00") << c.name;
    sqlite::Database holder;
    c.damage(rig.folder.Folder() + "settings.db3", holder);
    rig.emulator->ClearRecord();

    rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());

    EXPECT_EQ(rig.screen.infoWindows,
              std::vector<std::string>{c.message +
                                       "\nCheck the catalogue (settings.db3): replace it with a "
                                       "fresh copy, then upgrade again. Nothing was sent to the "
                                       "ESC."})
        << c.name;
    EXPECT_EQ(rig.screen.status, c.message) << c.name;
    EXPECT_TRUE(rig.emulator->Frames(emu::Exchange::Dir::Host).empty()) << c.name;
    EXPECT_EQ(rig.emulator->esc.upgrades, 0u) << c.name;
    EXPECT_TRUE(rig.state.Connected) << c.name;
    EXPECT_TRUE(rig.screen.WindowEnabled()) << c.name;
    EXPECT_FALSE(rig.screen.ProgressVisible()) << c.name;
  }
}

// ---- lang.ini and version_control.ini ---------------------------------------------------------

struct IniCase {
  const char* name;
  std::string bytes;
  std::string upgradeSucc;  // the text shown for upgrade_succ in the english section
};

std::vector<IniCase> IniCases() {
  // Just under the size limit in entries; the one that counts comes last.
  const size_t nearLimit = kIniFileSizeLimit - 300;
  std::string huge;
  huge.reserve(kIniFileSizeLimit);
  huge += "[english]\n";
  for (int i = 0; huge.size() < nearLimit; ++i)
    huge += "filler" + std::to_string(i) + "=" + std::string(200, 'x') + "\n";
  huge += "upgrade_succ=at the end\n";
  std::string longLine = "[english]\nupgrade_succ=" + std::string(nearLimit, 'y') + "\n";
  std::string tooBig = "[english]\nupgrade_succ=too big\n" + std::string(kIniFileSizeLimit, ';');
  return {
      {"empty", "", "upgrade_succ"},
      {"binary", Noise(64 * 1024, 11), "upgrade_succ"},
      {"binary with a section inside",
       Noise(5000, 12) + "\n[english]\nupgrade_succ=found\n" + Noise(5000, 13), "found"},
      {"huge", huge, "at the end"},
      {"one very long line", longLine, std::string(kIniFileSizeLimit - 300, 'y')},
      {"over the size limit", tooBig, "upgrade_succ"},
      {"no sections", "upgrade_succ=nowhere\nbatch=2\n", "upgrade_succ"},
      {"duplicate keys",
       "[english]\nupgrade_succ=first\nUPGRADE_SUCC=second\n[English]\n"
       "upgrade_succ=third\n",
       "first"},
      {"header without its bracket", "[english\nupgrade_succ=lost\n", "upgrade_succ"},
      {"carriage returns and blanks", "\r\n  [ english ]  \r\n  upgrade_succ  =  done  \r\n",
       "done"},
      {"byte order mark", "\xEF\xBB\xBF[english]\r\nupgrade_succ=marked\r\n", "marked"},
  };
}

// lang.ini through both readers the tool has (the window's, which also skips a byte order mark,
// and the core reader), then the language texts.
TEST(BadIniFiles, LangIniGivesTheTextOrTheKey) {
  TempFolder folder;
  const std::string path = folder.Folder() + "lang.ini";
  for (const IniCase& c : IniCases()) {
    WriteFile(path, c.bytes);
    for (int reader = 0; reader < 2; ++reader) {
      LanguageTexts texts;
      texts.LangIni =
          reader == 0 ? app::LoadIniFile(QString::fromStdString(path)) : IniFile::Load(path);
      EXPECT_EQ(texts.Message("upgrade_succ"), c.upgradeSucc) << c.name << " reader " << reader;
      EXPECT_EQ(texts.Message("setting_fail"), "setting_fail") << c.name << " reader " << reader;
      EXPECT_EQ(texts.Lookup("lversion", "Korvane  Vestrel Version"), "Korvane  Vestrel Version")
          << c.name;
    }
  }
}

TEST(BadIniFiles, SpecialFilesReadAsMissing) {
  TempFolder folder;
  const std::string pipe = folder.Folder() + "lang.ini";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string dir = folder.Folder() + "version_control.ini";
  fs::create_directory(dir);
  EXPECT_TRUE(InChild([&] {
    if (!IniFile::Load(pipe).Empty()) return 1;
    if (!app::LoadIniFile(QString::fromStdString(pipe)).Empty()) return 2;
    if (!IniFile::Load(dir).Empty()) return 3;
    if (!IniFile::Load("/dev/zero").Empty()) return 4;
    return 0;
  }));
}

TEST(BadIniFiles, IntegersTakeOneSignAtMost) {
  const IniFile ini = IniFile::Parse("[s]\na=+-1\nb=-+1\nc=+7\nd=+\ne=--1\nf= -12 \n");
  EXPECT_EQ(ini.ReadInteger("s", "a", 0), 0);
  EXPECT_EQ(ini.ReadInteger("s", "b", 0), 0);
  EXPECT_EQ(ini.ReadInteger("s", "c", 0), 7);
  EXPECT_EQ(ini.ReadInteger("s", "d", 0), 0);
  EXPECT_EQ(ini.ReadInteger("s", "e", 0), 0);
  EXPECT_EQ(ini.ReadInteger("s", "f", 0), -12);
}

// version_control.ini through the Upgrade command: a text file that holds no rules for the ESC
// lets the chosen release be programmed directly; rules that it does hold still apply; bytes that
// are not text refuse the upgrade.
TEST(BadIniFiles, VersionControlIniThroughTheUpgradeCommand) {
  const std::string section = "[AIRPLANE_ESC_HV EMU-60A]\n";
  const std::string refusing =
      "batch=2\nversionnum1=1\nversion1_1=V1.00\nversionnum2=1\n"
      "version2_1=V2.00\n";
  struct Case {
    const char* name;
    std::string bytes;  // empty name: no file
    bool programmed;
  };
  // Bytes that are not text cannot be rules: such a file refuses the upgrade, saying why.
  std::vector<Case> cases;
  for (const IniCase& c : IniCases())
    if (c.bytes.size() <= kIniFileSizeLimit) cases.push_back({c.name, c.bytes, true});
  cases.push_back({"rules for the ESC", section + refusing, false});
  cases.push_back({"rules after a byte order mark", "\xEF\xBB\xBF" + section + refusing, false});
  cases.push_back({"rules after binary noise", Noise(3000, 5) + "\n" + section + refusing, false});
  const auto notText = [&](const std::string& folder) {
    return "The upgrade rules (" + folder +
           "version_control.ini) are not UTF-8 or ASCII text (saved as UTF-16?). Nothing was "
           "programmed.";
  };
  cases.push_back({"first batch count counts", section + "batch=0\n" + refusing, true});
  cases.push_back({"a later batch count is ignored", section + refusing + "batch=0\n", false});
  cases.push_back(
      {"a batch count with two signs", section + "batch=+-2\n" + refusing.substr(8), true});
  for (const Case& c : cases) {
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
    rig.MakeCatalogue({kV1, kV2});
    rig.WriteRules(c.bytes);
    rig.emulator->esc.onUpgrade = [](emu::EscModel& esc) { esc.driverVersion = "V2.00"; };
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    rig.screen.SetSoftwareIndex(0);  // V2.00, whatever the rules preselect
    ASSERT_EQ(rig.screen.SoftwareText(), "V2.00") << c.name;

    rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());

    if (!c.bytes.empty() && !IsUtf8Text(c.bytes)) {
      EXPECT_EQ(rig.screen.informationBoxes, std::vector<std::string>{notText(rig.folder.Folder())})
          << c.name;
      EXPECT_EQ(rig.emulator->esc.upgrades, 0u) << c.name;
    } else if (c.programmed) {
      EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{UpgradeSucceeded("V2.00")})
          << c.name;
      EXPECT_EQ(rig.emulator->esc.image1, kV2.image1) << c.name;
      EXPECT_EQ(rig.emulator->esc.image2, kV2.image2) << c.name;
    } else {
      EXPECT_EQ(rig.screen.informationBoxes,
                std::vector<std::string>{
                    "The current version (V1.00) can not be updated to the version (V2.00)!"})
          << c.name;
      EXPECT_EQ(rig.emulator->esc.upgrades, 0u) << c.name;
    }
    EXPECT_TRUE(rig.screen.WindowEnabled()) << c.name;
  }
}

// A rules file that exists but cannot be used may hold rules for this ESC: the Upgrade command
// says so and programs nothing (and a pipe in its place does not hold it up).
TEST(BadIniFiles, AnUnusableRulesFileRefusesTheUpgrade) {
  const std::string rules =
      "[AIRPLANE_ESC_HV EMU-60A]\nbatch=1\nversionnum1=2\nversion1_1=V1.00\nversion1_2=V2.00\n";
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    bool asNobody;  // root reads every file; an unreadable file needs another user
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a named pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false,
       "The upgrade rules (%1) are not a regular file. Nothing was programmed."},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, false,
       "The upgrade rules (%1) are not a regular file. Nothing was programmed."},
      {"larger than the limit",
       [&](const std::string& p) { WriteFile(p, rules + std::string(kIniFileSizeLimit, ';')); },
       false,
       "The upgrade rules (%1) are larger than 1 MB and were not read. Nothing was programmed."},
      {"no permission to read it",
       [&](const std::string& p) {
         WriteFile(p, rules);
         fs::permissions(p, fs::perms::owner_write);
       },
       true, "The upgrade rules (%1) cannot be read. Nothing was programmed."},
  };
  for (const Case& c : cases) {
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
    rig.MakeCatalogue({kV1, kV2});
    const std::string path = rig.folder.Folder() + "version_control.ini";
    c.make(path);
    const std::string message = FillIn(c.message, {path});
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    const bool root = geteuid() == 0;
    EXPECT_TRUE(InChild([&] {
      if (c.asNobody && root &&
          (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        return 10;
      rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());
      if (rig.screen.informationBoxes != std::vector<std::string>{message}) return 1;
      if (!rig.screen.infoWindows.empty()) return 2;
      if (rig.emulator->esc.upgrades != 0u || !rig.emulator->esc.image1.empty()) return 3;
      if (!rig.screen.WindowEnabled() || !rig.state.Connected) return 4;
      return 0;
    })) << c.name;
  }
}

// CRC-32 of PNG chunks (reflected polynomial 0xEDB88320).
uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// ---- the window's picture ---------------------------------------------------------------------

TEST(BadPicture, DamagedPicturesGiveNoPictureOrAClippedOne) {
  const std::string gif = ReadFile(VESTREL_SOURCE_DIR "/data/vestrel-logo.gif");
  ASSERT_GT(gif.size(), 64u);
  // A PNG whose header claims 60000 x 60000 pixels: decoding it whole would take gigabytes.
  const std::string header("IHDR\0\0\xea\x60\0\0\xea\x60\x08\x06\0\0\0", 17);
  const uint32_t crc = Crc32(header);
  std::string bomb = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12) + header;
  for (int shift = 24; shift >= 0; shift -= 8)
    bomb += static_cast<char>((crc >> shift) & 0xFF);
  bomb += Noise(200, 4);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"noise", Noise(4096, 9)},
      {"cut in half", gif.substr(0, gif.size() / 2)},
      {"only the header", gif.substr(0, 13)},
      {"body spoilt", gif.substr(0, 20) + Noise(gif.size() - 20, 2)},
      {"huge dimensions", bomb},
  };
  TempFolder folder;
  const QSize area(200, 120);
  WriteFile(folder.Folder() + "intact.gif", gif);
  ASSERT_FALSE(
      app::LoadPicture(QString::fromStdString(folder.Folder() + "intact.gif"), area).isNull());
  for (const Case& c : cases) {
    const std::string path = folder.Folder() + "picture";
    WriteFile(path, c.bytes);
    const QImage image = app::LoadPicture(QString::fromStdString(path), area);
    if (!image.isNull()) {
      EXPECT_LE(image.width(), area.width()) << c.name;
      EXPECT_LE(image.height(), area.height()) << c.name;
    }
  }
  EXPECT_TRUE(
      app::LoadPicture(QString::fromStdString(folder.Folder() + "none.gif"), area).isNull());
}

}  // namespace
}  // namespace vestrel::testing
