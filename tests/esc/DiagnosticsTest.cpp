// What the diagnostic log holds after real work against the emulated ESC: every report both ways,
// the bindings, and the outcome of the user's commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/DiagnosticLog.h"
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

  rig.upgrade.btnUpdateFirmwareClick();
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
