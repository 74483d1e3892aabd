/*
 * Exercises the release catalogue, an SQLite file named settings.db3 inside a given folder.
 * CheckDatabase opens it, records DbPath and DbVersion in the session state, and sets either the
 * version caption or a status message. LoadSoftwareList then uses DbPath with the trimmed family
 * and controller names to fill the software list, the first lamp and the three command buttons.
 * ReadReleaseImages and QueryProgram fetch one release by its exact label. The tests check that a
 * missing, damaged, locked or mismatched catalogue leaves an earlier DbPath or software list in
 * place rather than half-updating them.
 */
#include "firmware/Catalogue.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "core/State.h"
#include "firmware/Release.h"
#include "tests/firmware/TestCatalogue.h"
#include "tests/support/FakeScreen.h"

namespace vestrel {
namespace {

using testing::FakeScreen;
using testing::TempFolder;
using testing::TestCatalogue;

// The one family the fixture's catalogue holds; lookups compare family titles byte for byte, so
// "AIRPLANE" or a lower-case spelling does not reach it.
constexpr const char* kHv = "AIRPLANE_ESC_HV";

// Each test gets its own temporary folder, session state, fake screen and empty language texts, so
// nothing carries over from one test to the next.
class CatalogueTest : public ::testing::Test {
 protected:
  // CheckDatabase is handed the folder, not the file, so tests that need the path itself rebuild
  // it here.
  std::string DbFile() const { return folder.Folder() + "settings.db3"; }

  // A catalogue with one family and one controller ("C60" in AIRPLANE_ESC_HV).
  void MakeCatalogue(const std::vector<std::pair<int64_t, std::string>>& releases,
                     const std::string& dbVersion = "2.3") {
    // Builds the file with the schema and an optional dbversion row; an empty dbVersion skips that
    // row. Each release stores version "v" + label and a package made from that version, so a
    // fetched release shows which label matched: label "V1.0" gives version "vV1.0".
    TestCatalogue db(DbFile());
    db.Schema();
    if (!dbVersion.empty()) db.DbVersion(dbVersion);
    const int64_t family = db.Family(kHv);
    const int64_t controller = db.Controller("C60", family);
    for (const auto& [key, label] : releases)
      db.Release(key, controller, label, "v" + label, testing::MakePackage("v" + label));
  }

  // LoadSoftwareList reads the family and controller from the state, so a test calls this after
  // CheckDatabase and before loading the list.
  void Identify(const std::string& family = kHv, const std::string& controller = "C60") {
    state.FamilyTitle = family;
    state.ControllerName = controller;
    state.DriverVersion = "V1.0";
  }

  TempFolder folder;
  SessionState state;
  FakeScreen screen;
  LanguageTexts texts;
};

// A found catalogue with a known family sets DbPath, takes DbVersion from the dbversion row, and
// leaves no status message.
TEST_F(CatalogueTest, CheckDatabaseRemembersTheCatalogueAndShowsItsVersion) {
  MakeCatalogue({{1, "V1.0"}});
  CheckDatabase(state, screen, texts, folder.Folder());
  EXPECT_EQ(state.DbPath, DbFile());
  EXPECT_EQ(state.DbVersion, "2.3");
  // The default caption has two blanks after the first word and none before the version.
  EXPECT_EQ(screen.versionCaption, "Korvane  Vestrel Version2.3");
  EXPECT_EQ(screen.status, "");
}

TEST_F(CatalogueTest, VersionCaptionComesFromTheLanguageFile) {
  MakeCatalogue({{1, "V1.0"}});
  texts.LangIni = IniFile::Parse("[english]\nlversion = Catalogue V\n");
  CheckDatabase(state, screen, texts, folder.Folder());
  EXPECT_EQ(screen.versionCaption, "Catalogue V2.3");
}

// Without a file, CheckDatabase resets the caption to the name without a version and keeps the
// earlier DbPath and DbVersion; it must not create the file while looking for it.
TEST_F(CatalogueTest, MissingCatalogueOrFamilyChangesNothing) {
  state.DbPath = "/earlier/settings.db3";
  state.DbVersion = "1.0";
  CheckDatabase(state, screen, texts, folder.Folder());
  EXPECT_EQ(screen.versionCaption, "Korvane Vestrel");
  EXPECT_EQ(state.DbPath, "/earlier/settings.db3");
  EXPECT_EQ(state.DbVersion, "1.0");
  EXPECT_FALSE(std::filesystem::exists(DbFile())) << "the catalogue must never be created";

  MakeCatalogue({{1, "V1.0"}});
  // An empty family title is treated like a missing catalogue, even though the file now exists.
  state.FamilyTitle = "";
  CheckDatabase(state, screen, texts, folder.Folder());
  EXPECT_EQ(screen.versionCaption, "Korvane Vestrel");
  EXPECT_EQ(state.DbPath, "/earlier/settings.db3");
}

// A family the catalogue lacks clears only the caption: DbPath keeps its earlier value and the
// status stays empty.
TEST_F(CatalogueTest, UnknownFamilyEmptiesTheCaptionOnlyAndSaysNothing) {
  MakeCatalogue({{1, "V1.0"}});
  state.DbPath = "/earlier/settings.db3";
  state.FamilyTitle = "AIRPLANE_PID";
  CheckDatabase(state, screen, texts, folder.Folder());
  EXPECT_EQ(screen.versionCaption, "");
  EXPECT_EQ(state.DbPath, "/earlier/settings.db3");
  EXPECT_EQ(state.DbVersion, "");
  EXPECT_EQ(screen.status, "");
  // Family titles are compared exactly: letter case counts.
  state.FamilyTitle = "airplane_esc_hv";
  CheckDatabase(state, screen, texts, folder.Folder());
  EXPECT_EQ(state.DbPath, "/earlier/settings.db3");
}

// Each case deletes the previous file and uses a new state and screen, so one case's result cannot
// satisfy the next.
TEST_F(CatalogueTest, FilesThatHoldNoCatalogueSayNoEscData) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"text file", [](const std::string& p) { testing::WriteBytes(p, "this is no database\n"); }},
      {"empty file", [](const std::string& p) { testing::WriteBytes(p, ""); }},
      {"damaged header",
       [](const std::string& p) {
         // Starts with the 16-byte SQLite header string, then 4000 bytes of 0xFF, so the file
         // looks like a database but cannot be read as one.
         testing::WriteBytes(p, std::string("SQLite format 3\0", 16) + std::string(4000, '\xff'));
       }},
      {"database without tables",
       [](const std::string& p) {
         TestCatalogue db(p);
         db.Exec("create table other(x)");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(DbFile());
    c.make(DbFile());
    SessionState s;
    s.DbPath = "/earlier/settings.db3";
    FakeScreen sc;
    CheckDatabase(s, sc, texts, folder.Folder());
    EXPECT_EQ(sc.status, "no ESC data found at DB!");
    EXPECT_EQ(sc.versionCaption, "");
    EXPECT_EQ(s.DbPath, "/earlier/settings.db3");
  }
}

// With the tables but no dbversion table, the catalogue is still accepted (DbPath is set) while
// the caption stays empty and DbVersion keeps its old value.
TEST_F(CatalogueTest, MissingOrEmptyCatalogueVersionLeavesTheCaptionEmpty) {
  {
    TestCatalogue db(DbFile());
    db.Schema(/*withDbVersion=*/false);
    db.Family(kHv);
  }
  state.DbVersion = "kept";
  CheckDatabase(state, screen, texts, folder.Folder());
  EXPECT_EQ(state.DbPath, DbFile());
  EXPECT_EQ(screen.versionCaption, "");
  EXPECT_EQ(state.DbVersion, "kept");
  EXPECT_EQ(screen.status, "");

  {
    // An empty dbversion table, with no row in it, is treated the same as having no table.
    TestCatalogue db(DbFile());
    db.Exec("create table dbversion(name TEXT)");
  }
  CheckDatabase(state, screen, texts, folder.Folder());
  EXPECT_EQ(screen.versionCaption, "");
  EXPECT_EQ(state.DbVersion, "kept");
}

// Labels ending in '@' or '$', empty labels and NULL labels are left out; "V@1" stays, because its
// '@' is not at the end. The list runs from the highest key, so key 5 comes before key 1.
TEST_F(CatalogueTest, SoftwareListLeavesHiddenLabelsOut) {
  // A zero byte inside a label: shown, the label ends at it ("V1.3@", and nothing).
  MakeCatalogue({{1, "V1.0"},
                 {2, "V1.1@"},
                 {3, "V1.2$"},
                 {4, ""},
                 {5, "V@1"},
                 {7, std::string("V1.3@\0x", 7)},
                 {8, std::string("\0V1.4", 5)}});
  {
    TestCatalogue db(DbFile());
    // Controller id 1 is the one the fixture created, so this NULL-labelled release belongs to C60
    // as well.
    db.Release(6, 1, "", "x", {}, /*nullLabel=*/true);
  }
  CheckDatabase(state, screen, texts, folder.Folder());
  Identify();
  LoadSoftwareList(state, screen);
  EXPECT_EQ(screen.software, (std::vector<std::string>{"V@1", "V1.0"}));
  EXPECT_EQ(screen.softwareIndex, 0);
  EXPECT_TRUE(screen.softwareEnabled);
  EXPECT_EQ(screen.lamps[0], Colour::Lime);
  EXPECT_EQ(screen.buttons, (std::array<bool, 3>{true, true, true}));
}

// The order follows the key from highest to lowest, not the order of insertion or of the labels,
// and the first entry becomes the selection.
TEST_F(CatalogueTest, SoftwareListRunsFromTheHighestKeyAndSelectsIt) {
  MakeCatalogue({{3, "K3"}, {7, "K7"}, {5, "K5"}});
  CheckDatabase(state, screen, texts, folder.Folder());
  Identify();
  LoadSoftwareList(state, screen);
  EXPECT_EQ(screen.software, (std::vector<std::string>{"K7", "K5", "K3"}));
  EXPECT_EQ(screen.SoftwareText(), "K7");
}

// When every release is hidden, the earlier entries are removed, the selection becomes -1, the
// list is disabled, the lamp turns dark green and all three buttons are switched off.
TEST_F(CatalogueTest, OnlyHiddenReleasesDarkenTheLampAndDisableTheCommands) {
  MakeCatalogue({{1, "V1.1@"}, {2, "V1.2$"}});
  CheckDatabase(state, screen, texts, folder.Folder());
  Identify();
  screen.software = {"left over"};
  screen.softwareIndex = 0;
  screen.lamps[0] = Colour::Lime;
  screen.buttons = {true, true, true};
  screen.softwareEnabled = true;
  LoadSoftwareList(state, screen);
  EXPECT_TRUE(screen.software.empty());
  EXPECT_EQ(screen.softwareIndex, -1);
  EXPECT_FALSE(screen.softwareEnabled);
  EXPECT_EQ(screen.lamps[0], Colour::DarkGreen);
  EXPECT_EQ(screen.buttons, (std::array<bool, 3>{false, false, false}));
}

// C60 also exists under AIRPLANE, and C40 exists under the HV family; only the release matching
// both the family and the controller is listed.
TEST_F(CatalogueTest, SoftwareListMatchesControllerAndFamilyExactlyAfterTrimming) {
  {
    TestCatalogue db(DbFile());
    db.Schema();
    const int64_t hv = db.Family(kHv);
    const int64_t plain = db.Family("AIRPLANE");
    const int64_t c60 = db.Controller("C60", hv);
    const int64_t c60Plain = db.Controller("C60", plain);
    const int64_t c40 = db.Controller("C40", hv);
    db.Release(1, c60, "HV-1", "1", testing::MakePackage("1"));
    db.Release(2, c60Plain, "PLAIN-1", "1", testing::MakePackage("1"));
    db.Release(3, c40, "C40-1", "1", testing::MakePackage("1"));
  }
  CheckDatabase(state, screen, texts, folder.Folder());
  // Surrounding blanks and control characters are trimmed, and the trimmed values are written back
  // into the state.
  state.FamilyTitle = " AIRPLANE_ESC_HV\r\n";
  state.ControllerName = "\tC60 ";
  state.DriverVersion = " V1.0\x01";
  LoadSoftwareList(state, screen);
  EXPECT_EQ(state.FamilyTitle, kHv);
  EXPECT_EQ(state.ControllerName, "C60");
  EXPECT_EQ(state.DriverVersion, "V1.0");
  EXPECT_EQ(screen.software, (std::vector<std::string>{"HV-1"}));

  // After trimming the match is exact, so a lower-case controller name finds nothing.
  state.ControllerName = "c60";
  LoadSoftwareList(state, screen);
  EXPECT_TRUE(screen.software.empty());
}

// The Latin-1 label has key 2 and so is listed before key 1; neither label is changed or cut at
// the zero byte.
TEST_F(CatalogueTest, LabelsKeepEveryByte) {
  const std::string withZero("V2\0beta", 7);
  const std::string latin1 = "V\xe9";  // not UTF-8: still listed as stored
  MakeCatalogue({{1, withZero}, {2, latin1}});
  CheckDatabase(state, screen, texts, folder.Folder());
  Identify();
  LoadSoftwareList(state, screen);
  ASSERT_EQ(screen.software.size(), 2u);
  EXPECT_EQ(screen.software[0], latin1);
  EXPECT_EQ(screen.software[1], withZero);
  // Bound back with its exact bytes, the label finds its own release and not a shorter one.
  const ReleaseImages found = ReadReleaseImages(state.DbPath, "C60", kHv, withZero, {});
  EXPECT_EQ(found.result, "");
  EXPECT_EQ(found.version, "v" + withZero);
  // "V2", the part of the label before its zero byte, is a separate label and finds nothing.
  EXPECT_EQ(ReadReleaseImages(state.DbPath, "C60", kHv, "V2", {}).result, "Program not found.");
}

// An empty DbPath, a file that does not exist, and a file that is not a database each leave the
// list, the selection and the lamp untouched; the missing file is not created.
TEST_F(CatalogueTest, SoftwareListWithoutUsableCatalogueLeavesTheScreenAlone) {
  Identify();
  screen.software = {"kept"};
  screen.softwareIndex = 0;
  screen.lamps[0] = Colour::Lime;

  state.DbPath = "";
  LoadSoftwareList(state, screen);
  state.DbPath = folder.File("missing.db3");
  LoadSoftwareList(state, screen);
  EXPECT_FALSE(std::filesystem::exists(state.DbPath));
  testing::WriteBytes(DbFile(), "no database");
  state.DbPath = DbFile();
  LoadSoftwareList(state, screen);

  EXPECT_EQ(screen.software, (std::vector<std::string>{"kept"}));
  EXPECT_EQ(screen.softwareIndex, 0);
  EXPECT_EQ(screen.lamps[0], Colour::Lime);
}

// Three releases share the label V1.0 under keys 2, 9 and 4, so the query must return key 9
// ("newer"). A hidden label can still be fetched by name, and label matching is case-sensitive.
TEST_F(CatalogueTest, ProgramQueryResults) {
  {
    TestCatalogue db(DbFile());
    db.Schema();
    const int64_t family = db.Family(kHv);
    const int64_t controller = db.Controller("C60", family);
    db.Release(2, controller, "V1.0", "older", testing::MakePackage("older", 1));
    db.Release(9, controller, "V1.0", "newer", testing::MakePackage("newer", 2));
    db.Release(4, controller, "V1.0", "middle", testing::MakePackage("middle", 3));
    db.Release(5, controller, "V1.5@", "hidden", testing::MakePackage("hidden", 4));
  }
  struct Case {
    std::string label;
    std::string result;
    std::string version;
  };
  const std::vector<Case> cases = {
      {"V1.0", "", "newer"},  // several releases with one label: the highest key
      {"V1.5@", "", "hidden"},
      {"V9.9", "Program not found.", ""},
      {"v1.0", "Program not found.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ReleaseImages release = ReadReleaseImages(DbFile(), "C60", kHv, c.label, {});
    EXPECT_EQ(release.result, c.result);
    EXPECT_EQ(release.version, c.version);
    // The images are filled exactly when the result is empty, so a failure never returns partial
    // data.
    EXPECT_EQ(release.image1.empty(), !c.result.empty());
  }
  // Wrong controller or family.
  EXPECT_EQ(ReadReleaseImages(DbFile(), "C40", kHv, "V1.0", {}).result, "Program not found.");
  EXPECT_EQ(ReadReleaseImages(DbFile(), "C60", "AIRPLANE", "V1.0", {}).result,
            "Program not found.");
}

TEST_F(CatalogueTest, ProgramQueryFailures) {
  // An empty path, a file that does not exist (and is not created), and a path in a missing folder
  // all fail at open.
  EXPECT_EQ(ReadReleaseImages("", "C60", kHv, "V1.0", {}).result, "Open Database Fail.");
  EXPECT_EQ(ReadReleaseImages(DbFile(), "C60", kHv, "V1.0", {}).result, "Open Database Fail.");
  EXPECT_FALSE(std::filesystem::exists(DbFile()));
  EXPECT_EQ(ReadReleaseImages(folder.File("nowhere/settings.db3"), "C60", kHv, "V1.0", {}).result,
            "Open Database Fail.");

  {
    TestCatalogue db(DbFile());
    // A database without the release tables opens, but its query cannot be prepared; a plain text
    // file gives the same result.
    db.Exec("create table splash(key INTEGER PRIMARY KEY, title TEXT)");
  }
  EXPECT_EQ(ReadReleaseImages(DbFile(), "C60", kHv, "V1.0", {}).result, "SQL parse Error.");
  testing::WriteBytes(DbFile(), "no database at all, just text");
  EXPECT_EQ(ReadReleaseImages(DbFile(), "C60", kHv, "V1.0", {}).result, "SQL parse Error.");
}

// QueryProgram hands the version and the package bytes to the callback, which decodes them right
// there instead of keeping the span. When no release matches, the callback is never called.
TEST_F(CatalogueTest, ProgramQueryHandsThePackageOverWhileTheStatementIsOpen) {
  MakeCatalogue({{1, "V1.0"}});
  int calls = 0;
  const std::string result =
      QueryProgram(DbFile(), "C60", kHv, "V1.0",
                   [&](const std::string& version, std::span<const uint8_t> package) {
                     ++calls;
                     EXPECT_EQ(version, "vV1.0");
                     EXPECT_EQ(DecodePackage(package, version).result, "");
                   });
  EXPECT_EQ(result, "");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(QueryProgram(DbFile(), "C60", kHv, "nothing",
                         [&](const std::string&, std::span<const uint8_t>) { ++calls; }),
            "Program not found.");
  EXPECT_EQ(calls, 1);
}

// Read permission alone is enough for the caption, the list and a release fetch.
TEST_F(CatalogueTest, WriteProtectedCatalogueIsStillRead) {
  MakeCatalogue({{1, "V1.0"}});
  std::filesystem::permissions(DbFile(), std::filesystem::perms::owner_read |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
  CheckDatabase(state, screen, texts, folder.Folder());
  EXPECT_EQ(state.DbPath, DbFile());
  EXPECT_EQ(screen.versionCaption, "Korvane  Vestrel Version2.3");
  Identify();
  LoadSoftwareList(state, screen);
  EXPECT_EQ(screen.software, (std::vector<std::string>{"V1.0"}));
  EXPECT_EQ(ReadReleaseImages(DbFile(), "C60", kHv, "V1.0", {}).result, "");
}

// While another connection holds an exclusive lock, each call fails at once: CheckDatabase leaves
// the new state's DbPath empty, the list keeps its entries, and the fetch returns no image. Once
// the lock is rolled back, the same fetch succeeds.
TEST_F(CatalogueTest, LockedCatalogueFailsWithoutWaitingOrCrashing) {
  MakeCatalogue({{1, "V1.0"}});
  CheckDatabase(state, screen, texts, folder.Folder());
  ASSERT_EQ(state.DbPath, DbFile());

  // Another program holds an exclusive lock in the middle of a write.
  sqlite::Database other;
  ASSERT_TRUE(other.Open(DbFile()));
  ASSERT_EQ(other.Execute("begin exclusive; insert into dbversion(name) values('x');"), SQLITE_OK);

  SessionState s;
  FakeScreen sc;
  CheckDatabase(s, sc, texts, folder.Folder());
  EXPECT_EQ(s.DbPath, "");
  EXPECT_EQ(sc.status, "no ESC data found at DB!");

  Identify();
  screen.software = {"kept"};
  LoadSoftwareList(state, screen);
  EXPECT_EQ(screen.software, (std::vector<std::string>{"kept"}));

  const ReleaseImages locked = ReadReleaseImages(DbFile(), "C60", kHv, "V1.0", {});
  EXPECT_EQ(locked.result, "SQL parse Error.");
  EXPECT_TRUE(locked.image1.empty());

  ASSERT_EQ(other.Execute("rollback"), SQLITE_OK);
  EXPECT_EQ(ReadReleaseImages(DbFile(), "C60", kHv, "V1.0", {}).result, "");
}

}  // namespace
}  // namespace vestrel

namespace vestrel {
namespace {

// The catalogue comes from outside: opened for reading, it cannot be changed, and the work of
// its queries is bounded (a statement past the bound stops with SQLITE_INTERRUPT).
TEST(CatalogueFile, AReadOnlyHandleWritesNothingAndBoundsTheWork) {
  // The file is built and closed before the read-only handle opens it, so its size can be compared
  // afterwards.
  TempFolder folder;
  const std::string path = folder.File("settings.db3");
  {
    TestCatalogue db(path);
    db.Schema();
    db.DbVersion("2.3");
  }
  const auto bytes = [&] { return std::filesystem::file_size(path); };
  const auto before = bytes();

  sqlite::Database db;
  // The second argument is the work bound shared by every statement on this handle.
  ASSERT_TRUE(db.OpenReadOnly(path, 1'000'000));
  EXPECT_NE(db.Execute("insert into dbversion values('x')"), SQLITE_OK);
  EXPECT_NE(db.Execute("create table t(x)"), SQLITE_OK);

  sqlite::Statement counting;
  // Some hundred million steps without the bound.
  ASSERT_TRUE(counting.Prepare(db,
                               "with recursive r(n) as (select 1 union all select n + 1 from r "
                               "where n < 100000000) select count(*) from r"));
  // A hundred million recursive rows go past the million-step bound, so the step stops with
  // SQLITE_INTERRUPT and the handle records that its limit was reached.
  EXPECT_EQ(counting.Step(), SQLITE_INTERRUPT);
  EXPECT_TRUE(db.WorkLimitReached());
  // The bound covers the handle, not one statement: the next one gets a thousand steps at most.
  sqlite::Statement after;
  ASSERT_TRUE(after.Prepare(db,
                            "with recursive r(n) as (select 1 union all select n + 1 from r "
                            "where n < 1000) select count(*) from r"));
  // Only about a thousand steps are needed here, yet the statement is still interrupted, because
  // the first statement already used up the handle's budget.
  EXPECT_EQ(after.Step(), SQLITE_INTERRUPT);

  sqlite::Database fresh;
  // A handle opened without a bound argument reads the version row and reports no limit reached.
  ASSERT_TRUE(fresh.OpenReadOnly(path));
  sqlite::Statement version;
  ASSERT_TRUE(version.Prepare(fresh, "select name from dbversion"));
  EXPECT_EQ(version.Step(), SQLITE_ROW);
  EXPECT_EQ(version.ColumnText(0), "2.3");
  EXPECT_FALSE(fresh.WorkLimitReached());

  EXPECT_EQ(bytes(), before);
  // One entry left means the read-only handles wrote no journal or other file next to the
  // catalogue.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Folder()), {}), 1);
}

}  // namespace
}  // namespace vestrel
