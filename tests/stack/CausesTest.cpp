// An ESC that answers but cannot be worked on is said as such, with its cause: a settings reply
// too short for its family, or a catalogue that cannot be used (and why, naming the file); never
// as "no ESC answers" or "the catalogue does not list it".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "firmware/Sqlite.h"
#include "tests/support/EscRig.h"

namespace vestrel::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<Release> kReleases{{"V1.00", "1.00", PatternBytes(64, 1), PatternBytes(16, 2)}};

TEST(Causes, AShortSettingsReplyIsNamedUntilTheEscStopsAnswering) {
  struct Case {
    const char* family;
    size_t length;  // of the settings reply
    size_t needed;  // 0: the reply is long enough
  };
  const std::vector<Case> cases = {
      {"AIRPLANE", 15, 16},
      {"AIRPLANE_ESC_HV", 239, 240},
      {"AIRPLANE_ESC_HV", 16, 240},
      {"AIRPLANE_ESC_HV", 240, 0},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.family) + " " + std::to_string(c.length);
    EscRig rig(c.family, "EMU-60A");
    rig.MakeCatalogue(kReleases);
    rig.emulator->faults.settingsReplyLength = c.length;
    rig.Connect();
    if (c.needed == 0) {
      EXPECT_TRUE(rig.Ready()) << name;
      EXPECT_EQ(rig.stack.CurrentSituation(), Situation::Ready) << name;
      continue;
    }
    EXPECT_FALSE(rig.Ready()) << name;
    EXPECT_EQ(rig.stack.CurrentSituation(), Situation::SettingsUnreadable) << name;
    const std::string problem =
        "ESC EMU-60A (family " + std::string(c.family) +
        ") answers, but its settings reply is too short: " + std::to_string(c.length) +
        " bytes, where its settings need " + std::to_string(c.needed) +
        ". Its settings cannot be read, so settings and upgrades are not "
        "offered for it.";
    EXPECT_EQ(rig.stack.SituationProblem(), problem) << name;
    EXPECT_EQ(rig.stack.SituationNotice(), problem) << name;
    // Every poll meets the same reply: it stays said.
    rig.stack.PollTick();
    EXPECT_EQ(rig.stack.CurrentSituation(), Situation::SettingsUnreadable) << name;

    // The ESC stops answering: nothing answers any more, and that is what is said.
    rig.emulator->escPresent = false;
    rig.stack.PollTick();
    EXPECT_EQ(rig.stack.CurrentSituation(), Situation::NoEsc) << name;
    EXPECT_EQ(rig.stack.SituationProblem(), "") << name;
    // Another ESC with a full reply is worked on as usual.
    rig.emulator->escPresent = true;
    rig.emulator->faults.settingsReplyLength.reset();
    rig.stack.PollTick();
    EXPECT_TRUE(rig.Ready()) << name;
  }
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void Exec(const std::string& path, const std::string& sql) {
  sqlite::Database db;
  ASSERT_TRUE(db.OpenOrCreate(path)) << path;
  ASSERT_EQ(db.Execute(sql.c_str()), 0) << db.ErrorMessage();
}

TEST(Causes, ACatalogueThatCannotBeUsedIsNamedWithWhyNotAsNotListing) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, sqlite::Database& holder)> damage;
    std::string why;  // "" : the catalogue is used and does not list the ESC
  };
  const std::vector<Case> cases = {
      {"an endless view",
       [](const std::string& p, sqlite::Database&) {
         Exec(p,
              "drop table software; create view software as with recursive r(n) as (select 1 "
              "union all select n + 1 from r) select n as key, 1 as controller_key, 'V' || n as "
              "bootloader_version, '1' as version, x'00' as bootloader from r;");
       },
       "software in it is not a stored table"},
      {"a text file",
       [](const std::string& p, sqlite::Database&) { WriteBytes(p, "[english]\ntitle=x\n"); },
       "it is not a catalogue (file is not a database)"},
      {"another database",
       [](const std::string& p, sqlite::Database&) {
         fs::remove(p);
         Exec(p, "create table notes(body TEXT);");
       },
       "it is not a catalogue (no such table: splash)"},
      {"a folder",
       [](const std::string& p, sqlite::Database&) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "it is not a regular file"},
      {"locked by another program",
       [](const std::string& p, sqlite::Database& holder) {
         ASSERT_TRUE(holder.Open(p));
         ASSERT_EQ(holder.Execute("begin exclusive"), 0);
       },
       "another program holds it locked"},
      {"a catalogue of another controller",
       [](const std::string& p, sqlite::Database&) {
         Exec(p, "update controller set name = 'EMU-99X';");
       },
       ""},
  };
  for (const Case& c : cases) {
    EscRig rig("AIRPLANE", "EMU-60A");
    rig.MakeCatalogue(kReleases);
    const std::string path = rig.folder.Folder() + "settings.db3";
    sqlite::Database holder;
    c.damage(path, holder);
    rig.Connect();
    ASSERT_TRUE(rig.state.Connected) << c.name;
    EXPECT_FALSE(rig.Ready()) << c.name;
    if (c.why.empty()) {
      EXPECT_EQ(rig.stack.CurrentSituation(), Situation::NotListed) << c.name;
      EXPECT_EQ(rig.stack.SituationProblem(), "") << c.name;
      continue;
    }
    EXPECT_EQ(rig.stack.CurrentSituation(), Situation::CatalogueUnusable) << c.name;
    const std::string problem = "The catalogue " + path + " cannot be used: " + c.why + ".";
    EXPECT_EQ(rig.stack.SituationProblem(), problem) << c.name;
    const std::string notice = rig.stack.SituationNotice();
    EXPECT_EQ(notice.rfind(problem + " Settings and upgrades need a catalogue that can be used", 0),
              0u)
        << c.name << ": " << notice;
    EXPECT_EQ(notice.find("does not list"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace vestrel::testing
