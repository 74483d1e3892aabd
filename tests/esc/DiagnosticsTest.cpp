// What the diagnostic log holds after real work against the emulated ESC: every report both ways,
// the bindings, and the outcome of the user's commands.
#include <gtest/gtest.h>

#include <QtGlobal>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/DiagnosticLog.h"
#include "core/FailureLog.h"
#include "tests/support/EscRig.h"

namespace vestrel::testing {
namespace {

using Kind = DiagnosticLog::Kind;

// Makes `log` the active one for the test's lifetime.
struct ActiveLog {
  DiagnosticLog log;
  ActiveLog() { SetActiveDiagnosticLog(&log); }
  ~ActiveLog() { SetActiveDiagnosticLog(nullptr); }

  // Reports of `kind` whose frame (after the report ID and head) carries `code`.
  size_t Reports(Kind kind, uint8_t code) const {
    return static_cast<size_t>(
        std::count_if(log.Entries().begin(), log.Entries().end(), [&](const auto& e) {
          return e.kind == kind && e.bytes.size() >= 3 && e.bytes[1] == kFrameHead &&
                 e.bytes[2] == code;
        }));
  }
  bool HasEvent(const std::string& text) const {
    return std::any_of(log.Entries().begin(), log.Entries().end(),
                       [&](const auto& e) { return e.kind == Kind::Event && e.text == text; });
  }
};

TEST(Diagnostics, AnUpgradeLeavesTheFramesOfBothSectionsAndItsResult) {
  ActiveLog active;
  EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
  const Release oldRelease{"V1.00", "1.00", PatternBytes(320, 1), PatternBytes(80, 2)};
  const Release newRelease{"V2.00", "2.00", PatternBytes(320, 3), PatternBytes(80, 4)};
  rig.MakeCatalogue({oldRelease, newRelease});
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  for (int i = 0; i < rig.screen.SoftwareCount(); ++i)
    if (rig.screen.software[static_cast<size_t>(i)] == "V2.00") rig.screen.SetSoftwareIndex(i);
  ASSERT_EQ(rig.screen.SoftwareText(), "V2.00");

  rig.upgrade.btnUpdateFirmwareClick(rig.screen.SoftwareText());
  ASSERT_EQ(rig.emulator->esc.upgrades, 1u);

  // 320 bytes are 20 full blocks and the empty closing one with code 12, 80 bytes 5 and one with
  // code 4; each as written, the whole report with its report ID, and each acknowledged.
  EXPECT_EQ(active.Reports(Kind::Host, Code::FirmwareSection1), 21u);
  EXPECT_EQ(active.Reports(Kind::Host, Code::FirmwareSection2), 6u);
  EXPECT_GE(active.Reports(Kind::Esc, Code::Ack), 27u);
  EXPECT_GT(active.Reports(Kind::Host, Code::Hello), 0u);
  EXPECT_GT(active.Reports(Kind::Esc, Code::HelloAnswer), 0u);
  for (const auto& e : active.log.Entries()) {
    if (e.kind == Kind::Host) {
      EXPECT_EQ(e.bytes.size(), 65u);
    }
  }
  EXPECT_TRUE(active.HasEvent("adaptor bound: " + rig.adaptors.DevListBox().Text(0)));
  EXPECT_TRUE(active.HasEvent("programming result: success"));
}

TEST(Diagnostics, ApplyAndDefaultsRecordTheirResults) {
  ActiveLog active;
  EscRig rig("AIRPLANE", "EMU-40A", "V2.10");
  rig.MakeCatalogue({{"V2.10", "2.10", PatternBytes(64, 1), PatternBytes(32, 2)}});
  rig.Connect();
  ASSERT_TRUE(rig.Ready());

  rig.esc.btnUpdateClick();
  rig.esc.btnDefaultClick();
  EXPECT_TRUE(active.HasEvent("apply result: success"));
  EXPECT_TRUE(active.HasEvent("defaults result: success"));

  rig.emulator->esc.refuseRequest = [](uint8_t code) { return code == Code::ReadSettings; };
  rig.esc.btnDefaultClick();
  EXPECT_TRUE(active.HasEvent("defaults result: Get Settings Fail."));
}

// Each way Defaults can fail records its own text, and only an ESC that stopped answering (or
// whose connection went) leaves the connection cleared.
TEST(Diagnostics, DefaultsRecordWhyTheyFailed) {
  const auto darkLamp = [](EscRig& r) { r.screen.SetLampColour(Lamp::Shape1, Colour::DarkGreen); };
  struct Case {
    const char* name;
    std::function<void(EscRig&)> arrange;
    std::string recorded;
    bool connected;      // afterwards
    size_t hellos;       // hello frames the tool wrote or tried to write
    size_t resetFrames;  // factory-reset frames likewise
  };
  const std::vector<Case> cases = {
      {"hello unanswered", [](EscRig& r) { r.emulator->faults.noAnswer = true; }, "Return Fail.",
       false, 10, 0},
      {"hello cannot be written", [](EscRig& r) { r.emulator->faults.refuseWrites = true; },
       "Connect Fail.", true, 10, 0},  // one hello, its ten refused writes
      {"lamp dark", darkLamp, "USB Error", true, 0, 0},
      {"lamp goes dark while the hello is unanswered",
       [&](EscRig& r) {
         r.emulator->faults.noAnswer = true;
         r.clock.Post([&r, darkLamp] { darkLamp(r); }, 2000);
       },
       "USB Error", true, 2, 0},
      {"connection gone while the hello is unanswered",
       [](EscRig& r) {
         r.emulator->faults.noAnswer = true;
         r.clock.Post([&r] { r.state.Connected = false; }, 2000);
       },
       "Return Fail.", false, 2, 0},
      {"reset never acknowledged",
       [](EscRig& r) { r.emulator->esc.refuseRequest = [](uint8_t code) { return code == 10; }; },
       "Return Fail.", false, 1, 10},
  };
  for (const Case& c : cases) {
    ActiveLog active;
    EscRig rig("AIRPLANE", "EMU-40A", "V2.10");
    rig.MakeCatalogue({{"V2.10", "2.10", PatternBytes(64, 1), PatternBytes(32, 2)}});
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    rig.emulator->ClearRecord();
    c.arrange(rig);

    rig.esc.btnDefaultClick();

    EXPECT_TRUE(active.HasEvent("defaults result: " + c.recorded)) << c.name;
    EXPECT_EQ(rig.state.Connected, c.connected) << c.name;
    size_t hellos = 0, resets = 0;
    for (const auto& f : rig.emulator->Frames(emu::Exchange::Dir::Host)) {
      hellos += f.size() > 1 && f[1] == Code::Hello;
      resets += f.size() > 1 && f[1] == Code::FactoryDefaults;
    }
    EXPECT_EQ(hellos, c.hellos) << c.name;
    EXPECT_EQ(resets, c.resetFrames) << c.name;
    EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{"default_fail"}) << c.name;
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The value of header line `name` in a formatted log; "" when it has none.
std::string HeaderValue(const std::string& formatted, const std::string& name) {
  const std::string start = "# " + name + ": ";
  const size_t at = formatted.rfind(start, 0) == 0 ? 0 : formatted.find("\n" + start);
  if (at == std::string::npos) return {};
  const size_t begin = formatted.find(": ", at) + 2;
  return formatted.substr(begin, formatted.find('\n', begin) - begin);
}

// A failed Apply, Defaults or upgrade saves the log by itself, header first; the message keeps its
// text and names the file on a line of its own. A command that succeeds saves nothing.
TEST(Diagnostics, AFailedCommandSavesTheLogAndTheMessageNamesTheFile) {
  struct Case {
    const char* name;
    std::function<void(EscRig&)> arrange;
    std::function<void(EscRig&)> run;
    std::string message;   // the message window's text before the line naming the file
    std::string recorded;  // the result event the saved file holds
    bool saved;
  };
  const auto apply = [](EscRig& r) { r.esc.btnUpdateClick(); };
  const auto defaults = [](EscRig& r) { r.esc.btnDefaultClick(); };
  const auto upgrade = [](EscRig& r) {
    for (int i = 0; i < r.screen.SoftwareCount(); ++i)
      if (r.screen.software[static_cast<size_t>(i)] == "V2.20") r.screen.SetSoftwareIndex(i);
    ASSERT_EQ(r.screen.SoftwareText(), "V2.20");
    r.upgrade.btnUpdateFirmwareClick(r.screen.SoftwareText());
  };
  const std::vector<Case> cases = {
      {"apply not stored",
       [](EscRig& r) {
         r.emulator->faults.settingsNotStored = true;
         r.screen.SetListIndex(SettingList::cbBrake, 1);  // a change the ESC does not keep
       },
       apply, "setting_fail", "apply result: ", true},
      {"defaults without reset",
       [](EscRig& r) {
         r.emulator->esc.SetSettings({1, 1, 1, 1, 1, 1, 1});  // not the factory choices
         r.emulator->faults.defaultsWithoutReset = true;
       },
       defaults, "default_fail", "defaults result: ", true},
      {"upgrade refused blocks", [](EscRig& r) { r.emulator->faults.nakEveryNth = 1; }, upgrade,
       "upgrade_fail(Communicate Error.)\n", "programming result: ", true},
      {"apply succeeds", [](EscRig&) {}, apply, "setting_succ", "apply result: success", false},
      {"defaults succeed", [](EscRig&) {}, defaults, "default_succ", "defaults result: success",
       false},
  };
  for (const Case& c : cases) {
    ActiveLog active;
    TempFolder state("vestrel-state");
    const std::string folder = state.Folder() + "vestrel/logs/";
    active.log.SetFailureFolder(folder);
    EscRig rig("AIRPLANE", "EMU-40A", "V2.10");
    active.log.SetHeaderSource([&rig] { return rig.stack.LogHeader(); });
    rig.MakeCatalogue({{"V2.10", "2.10", PatternBytes(64, 1), PatternBytes(32, 2)},
                       {"V2.20", "2.20", PatternBytes(64, 3), PatternBytes(32, 4)}});
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    c.arrange(rig);
    rig.screen.infoWindows.clear();

    c.run(rig);

    ASSERT_FALSE(rig.screen.infoWindows.empty()) << c.name;
    const std::string shown = rig.screen.infoWindows.back();
    const std::string& saved = active.log.LastFailureLog();
    if (!c.saved) {
      EXPECT_EQ(shown, c.message) << c.name;
      EXPECT_EQ(saved, "") << c.name;
      EXPECT_FALSE(std::filesystem::exists(folder)) << c.name;
      active.log.SetHeaderSource({});
      continue;
    }
    // The result text first and unchanged, the file on the last line.
    ASSERT_EQ(shown.rfind(c.message, 0), 0u) << c.name << ": " << shown;
    const size_t lastLine = shown.rfind('\n');
    ASSERT_NE(lastLine, std::string::npos) << c.name;
    EXPECT_EQ(shown.substr(lastLine + 1), "The diagnostic log was saved to " + saved) << c.name;
    ASSERT_EQ(saved.rfind(folder + "vestrel-", 0), 0u) << c.name << ": " << saved;
    const std::string file = ReadFile(saved);
    EXPECT_EQ(HeaderValue(file, "ESC"), "controller EMU-40A, family AIRPLANE, version V2.10")
        << c.name;
    EXPECT_NE(file.find(c.recorded), std::string::npos) << c.name;
    EXPECT_NE(file.find("  host  "), std::string::npos) << c.name;
    active.log.SetHeaderSource({});
  }
}

// The header names the tool, the libraries, the system, the catalogue, the adaptor and the ESC
// as they stand when the log is formatted; the adaptor and the ESC stay named once they have gone.
TEST(Diagnostics, TheHeaderSaysWhatTheToolTalksTo) {
  ActiveLog active;
  EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
  active.log.SetHeaderSource([&rig] { return rig.stack.LogHeader(); });
  rig.MakeCatalogue({{"V1.00", "1.00", PatternBytes(64, 1), PatternBytes(32, 2)}}, "7.5");
  rig.stack.CheckDatabase();

  const std::string before = active.log.Format();
  EXPECT_EQ(before.rfind("# tool: vestrel " VESTREL_VERSION, 0), 0u) << before;
  EXPECT_EQ(HeaderValue(before, "Qt").rfind(qVersion(), 0), 0u) << before;
  EXPECT_EQ(HeaderValue(before, "HID library"), "none");  // the in-process adaptor uses none
  EXPECT_NE(HeaderValue(before, "system"), "");
  EXPECT_EQ(HeaderValue(before, "catalogue"), rig.folder.Folder() + "settings.db3, version 7.5");
  EXPECT_EQ(HeaderValue(before, "adaptor"), "none bound");
  EXPECT_EQ(HeaderValue(before, "ESC"), "not identified yet");

  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  const std::string connected = active.log.Format();
  const std::string adaptor = HeaderValue(connected, "adaptor");
  EXPECT_EQ(adaptor.rfind("vendor 10C4, product 82CD, \"Vestrel Adaptor\"", 0), 0u) << adaptor;
  EXPECT_EQ(HeaderValue(connected, "ESC"),
            "controller EMU-60A, family AIRPLANE_ESC_HV, version V1.00");
  // The header comes first, then the entries.
  EXPECT_LT(connected.find("# ESC: "), connected.find("  host  "));

  rig.Unplug();
  rig.esc.PollConnection();
  ASSERT_FALSE(rig.state.Connected);
  // The adaptor a failed command used is named after it has gone, not "none bound".
  const std::string gone = active.log.Format();
  EXPECT_EQ(HeaderValue(gone, "adaptor"), adaptor + " (no longer connected)");
  EXPECT_EQ(HeaderValue(gone, "ESC"), "controller EMU-60A, family AIRPLANE_ESC_HV, version V1.00");
  active.log.SetHeaderSource({});
}

TEST(Diagnostics, UnplugIsRecordedAndTheLogKeepsOnlyTheNewestEntries) {
  ActiveLog active;
  EscRig rig;
  rig.Plug();
  rig.Unplug();
  EXPECT_TRUE(active.HasEvent("adaptor unbound"));

  DiagnosticLog small(3);
  for (int i = 0; i < 5; ++i)
    small.Event(std::to_string(i));
  ASSERT_EQ(small.Entries().size(), 3u);
  EXPECT_EQ(small.Entries().front().text, "2");
  EXPECT_EQ(small.Entries().back().text, "4");
}

}  // namespace
}  // namespace vestrel::testing
