// The connection poll, the settings read-back, Apply and Defaults against the emulated ESC on
// virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "esc/SettingsModel.h"
#include "tests/support/EscRig.h"

namespace vestrel::testing {
namespace {

using Dir = emu::Exchange::Dir;
using Bytes = std::vector<uint8_t>;

// One release that the catalogue lists, so an identified controller has firmware to offer; most
// tests build their catalogue from it.
const std::vector<Release> kOneRelease = {
    {"V1.10", "1.10", PatternBytes(40, 1), PatternBytes(20, 2)}};

// Returns a copy of one list's item texts. screen.lists is indexed by the underlying value of the
// SettingList enumerator, so enum order and list order must agree.
std::vector<std::string> Items(const FakeScreen& screen, SettingList list) {
  return screen.lists[static_cast<size_t>(list)].items;
}

// Counts every "(*)" in every item, including several in one item, by restarting the search one
// past each hit. A count of 1 per list shows that repeated reads never add the mark again.
int MarkCount(const FakeScreen& screen, SettingList list) {
  int marks = 0;
  for (const std::string& item : Items(screen, list)) {
    for (size_t at = item.find("(*)"); at != std::string::npos; at = item.find("(*)", at + 1))
      ++marks;
  }
  return marks;
}

// Copies the index-th frame the host sent, or returns an empty vector when fewer frames were
// recorded. A missing frame then fails the comparison instead of indexing past the end.
Bytes HostFrame(const emu::Emulator& emulator, size_t index) {
  const auto frames = emulator.Frames(Dir::Host);
  return index < frames.size() ? Bytes(frames[index].begin(), frames[index].end()) : Bytes{};
}

// The status text and lime lamp set before the poll check that a poll without an ESC clears them.
TEST(PollConnection, WithoutAnEscTriesTenHellosAtLeast150MsApartAndShowsNoEsc) {
  EscRig rig;
  rig.emulator->escPresent = false;
  rig.Plug();
  rig.screen.status = "old status";
  rig.screen.lamps[0] = Colour::Lime;
  rig.esc.PollConnection();

  // Ten writes leave nine gaps, each at least 150 ms of virtual time. One poll without an ESC
  // therefore spans at least 1350 ms.
  const auto times = rig.emulator->HostWriteTimes();
  ASSERT_EQ(times.size(), 10u);
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], 150u);
  for (size_t i = 0; i < 10; ++i)
    EXPECT_EQ(HostFrame(*rig.emulator, i), (Bytes{0xA5, 0x00, 0xFF, 0x5A}));
  EXPECT_FALSE(rig.state.Connected);
  EXPECT_FALSE(rig.state.Polling);
  EXPECT_FALSE(rig.state.DeviceAnswering);
  // A menu count of 1 is the base entry only; identification adds the driver-version entry at
  // index 1.
  EXPECT_EQ(rig.screen.LampColour(Lamp::Shape1), Colour::DarkGreen);
  EXPECT_EQ(rig.screen.status, "");
  EXPECT_EQ(rig.screen.DeviceMenuCount(), 1);
  EXPECT_FALSE(rig.screen.ButtonEnabled(Button::btnUpdateFirmware));
}

// Extended family: the identity strings come through verbatim, and each list shows the byte that
// SetSettings stored for it.
TEST(PollConnection, IdentifiesListsAndReadsTheSettingsOfAnExtendedFamily) {
  EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.23");
  rig.MakeCatalogue(kOneRelease);
  rig.emulator->esc.SetSettings({1, 1, 1, 2, 0, 2, 1});
  rig.Connect();

  ASSERT_TRUE(rig.Ready());
  EXPECT_EQ(rig.state.FamilyTitle, "AIRPLANE_ESC_HV");
  EXPECT_EQ(rig.state.ControllerName, "EMU-60A");
  EXPECT_EQ(rig.state.DriverVersion, "V1.23");
  ASSERT_EQ(rig.screen.DeviceMenuCount(), 2);
  EXPECT_EQ(rig.screen.DeviceMenuItem(1), "ESC Driver Version 1.23");
  EXPECT_EQ(rig.screen.software, std::vector<std::string>{"V1.10"});
  EXPECT_TRUE(rig.screen.ButtonEnabled(Button::btnUpdate));
  // The read request of this family carries one data byte.
  bool sawLongRequest = false;
  // Checks only that some host frame equals the expected request exactly; the position and number
  // of such frames are not checked.
  for (const auto& f : rig.emulator->Frames(Dir::Host))
    sawLongRequest |=
        Bytes(f.begin(), f.end()) == Bytes{0xA5, 0x09, 0x01, 0x00, 0x00, 0xFF, 0x11, 0x62, 0x5A};
  EXPECT_TRUE(sawLongRequest);
  // expected[i] pairs with kSettings[i] by position, so this array follows kSettings order.
  const int expected[] = {1, 1, 1, 2, 0, 2, 1};
  for (size_t i = 0; i < kSettings.size(); ++i) {
    EXPECT_EQ(rig.screen.ListIndex(kSettings[i].list), expected[i]) << i;
    EXPECT_TRUE(rig.screen.ListEnabled(kSettings[i].list));
  }
  // The mark sits on the factory entry, index 2 for this list, whatever the ESC reported.
  EXPECT_EQ(Items(rig.screen, SettingList::cbCatOffVoltage),
            (std::vector<std::string>{"Low", "Middle", "High(*)"}));
  // After the read, both the answering flag and the busy cursor are back to false.
  EXPECT_FALSE(rig.state.DeviceAnswering);
  EXPECT_FALSE(rig.screen.busyCursor);
}

TEST(PollConnection, CompactFamilyUsesTheShortReadFrameAndBytesSevenToThirteen) {
  EscRig rig("AIRPLANE", "EMU-40A", "V2.10");
  rig.MakeCatalogue(kOneRelease);
  // Every byte is 0xEE except those set below. A setting taken from any byte other than 7 to 13
  // would be out of range and would show no selection.
  rig.emulator->esc.settingsReply.assign(16, 0xEE);
  rig.emulator->esc.settingsReply[7] = 1;   // brake On
  rig.emulator->esc.settingsReply[11] = 0;  // voltage Low
  rig.emulator->esc.settingsReply[8] = 0;
  rig.emulator->esc.settingsReply[9] = 0;
  rig.emulator->esc.settingsReply[10] = 0;
  rig.emulator->esc.settingsReply[12] = 1;
  rig.emulator->esc.settingsReply[13] = 0;
  rig.Connect();
  ASSERT_TRUE(rig.Ready());

  bool sawShortRequest = false;
  for (const auto& f : rig.emulator->Frames(Dir::Host))
    sawShortRequest |=
        Bytes(f.begin(), f.end()) == Bytes{0xA5, 0x09, 0x00, 0x00, 0x00, 0x44, 0xFA, 0x5A};
  EXPECT_TRUE(sawShortRequest);
  // Brake comes from byte 7 and voltage from byte 11, so setting i is byte 7 + i of the compact
  // reply.
  EXPECT_EQ(rig.screen.ListIndex(SettingList::cbBrake), 1);
  EXPECT_EQ(rig.screen.ListIndex(SettingList::cbCatOffVoltage), 0);
  // The factory mark is on "Off" even though the ESC reports "On".
  EXPECT_EQ(Items(rig.screen, SettingList::cbBrake), (std::vector<std::string>{"Off(*)", "On"}));
  EXPECT_EQ(rig.screen.DeviceMenuItem(1), "ESC Driver Version 2.10");
}

TEST(PollConnection, IdentifiedControllerWithoutFirmwareStaysConnectedButDark) {
  EscRig rig;
  // The only release is one the comment calls hidden. The controller is still connected, but it
  // gets no lamp, no update button, no version menu entry and no settings read.
  rig.MakeCatalogue({{"V9@", "9", PatternBytes(16, 3), PatternBytes(16, 4)}});  // hidden only
  rig.Connect(1);
  EXPECT_TRUE(rig.state.Connected);
  EXPECT_EQ(rig.screen.LampColour(Lamp::Shape1), Colour::DarkGreen);
  EXPECT_FALSE(rig.screen.ButtonEnabled(Button::btnUpdate));
  EXPECT_EQ(rig.screen.DeviceMenuCount(), 1);
  EXPECT_TRUE(rig.emulator->esc.settingsWrites.empty());
  // Byte 1 of a host frame is the request code; 9 is the settings read, as the judging-read test
  // below names it.
  for (const auto& f : rig.emulator->Frames(Dir::Host))
    EXPECT_NE(f[1], 9) << "settings read";
}

TEST(PollConnection, UnpluggingReturnsToNoEscWithinOnePollAndReplugReconnects) {
  EscRig rig;
  rig.MakeCatalogue(kOneRelease);
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  // Once identified, a poll only checks presence and does not re-identify or re-read.
  rig.esc.PollConnection();  // identified: only the hello
  EXPECT_TRUE(rig.Ready());

  rig.Unplug();
  // A single poll after unplugging is enough to drop the connection and disable the lists.
  rig.esc.PollConnection();
  EXPECT_FALSE(rig.state.Connected);
  EXPECT_EQ(rig.screen.LampColour(Lamp::Shape1), Colour::DarkGreen);
  EXPECT_EQ(rig.screen.DeviceMenuCount(), 1);
  EXPECT_FALSE(rig.screen.ListEnabled(SettingList::cbBrake));
  // The last identity and list stay until the next identification.
  EXPECT_EQ(rig.state.ControllerName, "EMU-60A");
  EXPECT_EQ(rig.screen.SoftwareCount(), 1);

  // Replugging needs only one poll to identify again and restore the version menu entry.
  rig.Plug();
  rig.esc.PollConnection();
  EXPECT_TRUE(rig.Ready());
  EXPECT_EQ(rig.screen.DeviceMenuCount(), 2);
}

TEST(PollConnection, AnEscThatAnswersHelloButNotIdentificationIsRetriedQuietly) {
  EscRig rig;
  rig.MakeCatalogue(kOneRelease);
  // Every request is refused and every reply corrupted, so identification cannot succeed while the
  // hello may still be answered.
  rig.emulator->faults.nakRequests = 1000;
  rig.emulator->faults.corruptEveryNth = 1;
  rig.Connect(1);
  EXPECT_FALSE(rig.state.Connected);
  // Such a failure stays silent: no info window and no status text.
  EXPECT_TRUE(rig.screen.infoWindows.empty());
  EXPECT_EQ(rig.screen.status, "");
}

TEST(ReadSettings, MarksAreNeverDoubledAndOutOfRangeLeavesNoSelection) {
  EscRig rig("AIRPLANE_PID", "EMU-40A");
  rig.MakeCatalogue(kOneRelease);
  // Brake offers two options, so a byte of 3 matches no item.
  rig.emulator->esc.settingsReply[7] = 3;  // brake has two options
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  EXPECT_EQ(rig.screen.ListIndex(SettingList::cbBrake), -1);
  // Even with no selection, the list stays enabled.
  EXPECT_TRUE(rig.screen.ListEnabled(SettingList::cbBrake));

  // ReadSettings runs only with DeviceAnswering set (the failure cases return "Error." without
  // it), so each pass sets the flag and clears it afterwards.
  for (int i = 0; i < 3; ++i) {
    rig.state.DeviceAnswering = true;
    ASSERT_EQ(rig.esc.ReadSettings(), "");
    rig.state.DeviceAnswering = false;
  }
  for (const SettingSpec& s : kSettings) {
    // After four reads in total, each list has exactly one mark, and it is on the item at that
    // setting's factoryIndex.
    EXPECT_EQ(MarkCount(rig.screen, s.list), 1);
    EXPECT_NE(Items(rig.screen, s.list)[static_cast<size_t>(s.factoryIndex)].find("(*)"),
              std::string::npos);
  }
}

TEST(ReadSettings, AReplyThatDoesNotCoverTheBlockApplyWritesBackIsAFailedRead) {
  struct Case {
    const char* family;
    size_t length;
    bool read;
  };
  // Worked lengths: the compact block is 16 bytes. The extended block starts at 176 and is 64
  // bytes long, so it needs 176 + 64 = 240, and 239 is one short. Its settings are bytes 192 to
  // 198, and 195 bytes cover only 192 to 194.
  const std::vector<Case> cases = {
      {"AIRPLANE_PID", 15, false},     {"AIRPLANE_PID", 16, true},
      {"AIRPLANE_ESC_HV", 195, false},  // reaches the first settings only
      {"AIRPLANE_ESC_HV", 239, false}, {"AIRPLANE_ESC_HV", 240, true},
  };
  for (const Case& c : cases) {
    EscRig rig(c.family);
    rig.MakeCatalogue(kOneRelease);
    // The ESC starts with brake at 1 and is then switched to all zeros. A full read shows brake 0,
    // while a failed read leaves the 1 from connecting.
    rig.emulator->esc.SetSettings({1, 1, 1, 1, 1, 2, 1});
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.family << " " << c.length;
    rig.emulator->esc.SetSettings({0, 0, 0, 0, 0, 0, 0});
    rig.emulator->faults.settingsReplyLength = c.length;
    const auto bufferBefore = rig.state.SettingsBuffer;
    rig.state.DeviceAnswering = true;
    EXPECT_EQ(rig.esc.ReadSettings(), c.read ? "" : "Get Settings Fail.")
        << c.family << " " << c.length;
    // A failed read changes neither the buffer nor the lists; a full one shows what came.
    EXPECT_EQ(rig.state.SettingsBuffer == bufferBefore, !c.read) << c.family << " " << c.length;
    EXPECT_EQ(rig.screen.ListIndex(SettingList::cbBrake), c.read ? 0 : 1)
        << c.family << " " << c.length;
  }
}

// One ReadSettings failure case: a label for messages, a change made to the connected rig, and the
// exact text expected back.
struct ReadFailure {
  const char* name;
  std::function<void(EscRig&)> arrange;
  std::string expected;
};

TEST(ReadSettings, FailureTexts) {
  const std::vector<ReadFailure> cases = {
      {"lamp dark", [](EscRig& r) { r.screen.lamps[0] = Colour::DarkGreen; }, "USB Error"},
      {"no controller", [](EscRig& r) { r.state.ControllerName.clear(); }, "USB Error"},
      {"not answering flag", [](EscRig& r) { r.state.DeviceAnswering = false; }, "Error."},
      {"hello unanswered", [](EscRig& r) { r.emulator->faults.noAnswer = true; }, "Return Fail."},
      {"write refused",
       [](EscRig& r) {
         // With Connected cleared, the read must reach the ESC again first, and that write is
         // refused. This gives "Connect Fail.", unlike "Return Fail." for an unanswered hello.
         r.emulator->faults.refuseWrites = true;
         r.state.Connected = false;
       },
       "Connect Fail."},
      {"reply corrupt", [](EscRig& r) { r.emulator->faults.corruptEveryNth = 1; },
       "Get Settings Fail."},
  };
  for (const auto& c : cases) {
    EscRig rig;
    rig.MakeCatalogue(kOneRelease);
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    // Snapshots taken after connecting, so any failure must leave both the buffer and every list
    // index exactly as they were.
    const auto listsBefore = rig.screen.lists;
    const auto bufferBefore = rig.state.SettingsBuffer;
    rig.state.DeviceAnswering = true;
    c.arrange(rig);
    const size_t framesBefore = rig.emulator->Frames(Dir::Host).size();
    rig.screen.cursorChanges.clear();
    EXPECT_EQ(rig.esc.ReadSettings(), c.expected) << c.name;
    EXPECT_EQ(rig.state.SettingsBuffer, bufferBefore) << c.name;
    for (size_t i = 0; i < listsBefore.size(); ++i)
      EXPECT_EQ(rig.screen.lists[i].index, listsBefore[i].index) << c.name;
    // The lamp, controller and flag checks fail before any frame is sent. The "USB Error" checks
    // also fail before the cursor is touched.
    if (c.expected == "USB Error" || c.expected == "Error.") {
      EXPECT_EQ(rig.emulator->Frames(Dir::Host).size(), framesBefore) << c.name;
    }
    if (c.expected == "USB Error") {
      EXPECT_TRUE(rig.screen.cursorChanges.empty()) << c.name;
    }
    // The busy cursor is cleared on every path, failures included.
    EXPECT_FALSE(rig.screen.busyCursor) << c.name;
  }
}

TEST(Apply, WritesTheListPositionsIntoTheBlockAsRead) {
  for (const std::string family : {"AIRPLANE_ESC_HV", "AIRPLANE_PID"}) {
    EscRig rig(family, "EMU-60A");
    rig.MakeCatalogue(kOneRelease);
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << family;
    const Bytes replyBefore = rig.emulator->esc.settingsReply;
    // Position 2 of the voltage list is the marked "High(*)". The byte written is the position,
    // whatever the item text.
    const int choice[] = {1, 1, 1, 2, 2, 0, 1};  // "High(*)" writes 2: the mark plays no part
    for (size_t i = 0; i < kSettings.size(); ++i)
      rig.screen.SetListIndex(kSettings[i].list, choice[i]);
    // Disabled beforehand so the test can show that Apply enables it again.
    rig.screen.SetButtonEnabled(Button::btnUpdateFirmware, false);

    rig.esc.btnUpdateClick();

    ASSERT_EQ(rig.emulator->esc.settingsWrites.size(), 1u) << family;
    const Bytes& written = rig.emulator->esc.settingsWrites[0];
    const bool compact = family == "AIRPLANE_PID";
    // Worked layout: the extended block is reply bytes 176 to 239, with the settings at block
    // bytes 16 to 22. The compact block is reply bytes 0 to 15, with the settings at 7 to 13.
    const size_t blockOffset = compact ? 0 : 176, settings = compact ? 7 : 16;
    ASSERT_EQ(written.size(), compact ? 16u : 64u);
    // Outside the seven setting bytes, every byte must be written back exactly as the ESC reported
    // it.
    for (size_t i = 0; i < written.size(); ++i) {
      if (i >= settings && i < settings + 7)
        EXPECT_EQ(written[i], choice[i - settings]) << family << " byte " << i;
      else
        EXPECT_EQ(written[i], replyBefore[blockOffset + i]) << family << " byte " << i;
    }
    EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{"setting_succ"});
    EXPECT_TRUE(rig.screen.ButtonEnabled(Button::btnUpdateFirmware));
    EXPECT_TRUE(rig.screen.WindowEnabled());
    EXPECT_FALSE(rig.state.DeviceAnswering);
  }
}

TEST(Apply, AListWithoutSelectionWritesBackTheByteTheEscReported) {
  EscRig rig;
  rig.MakeCatalogue(kOneRelease);
  // 198 = 176 + 16 + 6 is the seventh setting. A value of 7 matches no item, so the list shows no
  // selection.
  rig.emulator->esc.settingsReply[198] = 7;  // governor out of range
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  ASSERT_EQ(rig.screen.ListIndex(SettingList::cbGovernor), -1);
  rig.esc.btnUpdateClick();
  ASSERT_EQ(rig.emulator->esc.settingsWrites.size(), 1u);
  // Block byte 22 (= 16 + 6) carries the reported 7 back unchanged, since no list position exists
  // to replace it.
  EXPECT_EQ(rig.emulator->esc.settingsWrites[0][22], 7);
}

TEST(Apply, FailureTextsAndTheMessageShown) {
  struct Case {
    const char* name;
    std::function<void(EscRig&)> arrange;
    std::string expected;
  };
  // The texts are compared exactly, punctuation included. Apply's "Return Fail" has no final
  // period, unlike the read's.
  const std::vector<Case> cases = {
      {"lamp dark", [](EscRig& r) { r.screen.lamps[0] = Colour::DarkGreen; }, "USB Error"},
      {"not connected", [](EscRig& r) { r.state.Connected = false; }, "Error."},
      {"write refused",
       [](EscRig& r) {
         // Connected is false, so the not-connected check answers "Error." before any write is
         // tried.
         r.emulator->faults.refuseWrites = true;
         r.state.Connected = false;
       },
       "Error."},
      {"hello unanswered", [](EscRig& r) { r.emulator->faults.noAnswer = true; }, "Return Fail"},
      {"blocks refused", [](EscRig& r) { r.emulator->faults.nakEveryNth = 1; },
       "Update Settings Fail."},
  };
  for (const auto& c : cases) {
    EscRig rig;
    rig.MakeCatalogue(kOneRelease);
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    rig.state.DeviceAnswering = true;
    c.arrange(rig);
    EXPECT_EQ(rig.esc.WriteSettings(), c.expected) << c.name;
    EXPECT_TRUE(rig.emulator->esc.settingsWrites.empty()) << c.name;
  }
  // Connect Fail: the hello cannot be written even with the write retries of a connection.
  EscRig rig;
  rig.MakeCatalogue(kOneRelease);
  rig.Connect();
  rig.state.DeviceAnswering = true;
  // Connected stays true here, so the hello is actually written, and refused.
  rig.emulator->faults.refuseWrites = true;
  EXPECT_EQ(rig.esc.WriteSettings(), "Connect Fail");

  // The user sees the language text of the failure.
  EscRig shown;
  shown.MakeCatalogue(kOneRelease);
  shown.Connect();
  shown.emulator->faults.nakEveryNth = 1;
  // With a language entry for the key, the window shows its text; the other tests see the key
  // names themselves.
  shown.texts.LangIni = IniFile::Parse("[english]\nsetting_fail=Could not write\n");
  shown.esc.btnUpdateClick();
  EXPECT_EQ(shown.screen.infoWindows, std::vector<std::string>{"Could not write"});
  // The failed transfer also leaves the rig disconnected.
  EXPECT_FALSE(shown.state.Connected);  // the transfer gave up
}

// Both buttons do nothing while a command is running (the answering flag is set) or while no ESC
// is connected.
TEST(Apply, NothingHappensWhileBusyOrWithoutAnEsc) {
  EscRig rig;
  rig.MakeCatalogue(kOneRelease);
  rig.Connect();
  rig.state.DeviceAnswering = true;
  rig.esc.btnUpdateClick();
  rig.esc.btnDefaultClick();
  rig.state.DeviceAnswering = false;
  rig.state.Connected = false;
  rig.esc.btnUpdateClick();
  rig.esc.btnDefaultClick();
  EXPECT_TRUE(rig.screen.infoWindows.empty());
  EXPECT_TRUE(rig.emulator->esc.settingsWrites.empty());
  EXPECT_EQ(rig.emulator->esc.factoryResets, 0u);
}

TEST(Defaults, RestoresTheFactorySettingsAndShowsThem) {
  EscRig rig;
  rig.MakeCatalogue(kOneRelease);
  rig.emulator->esc.SetSettings({1, 1, 1, 1, 1, 2, 1});
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  EXPECT_EQ(rig.screen.ListIndex(SettingList::cbBrake), 1);

  rig.esc.btnDefaultClick();
  EXPECT_EQ(rig.emulator->esc.factoryResets, 1u);
  // Factory positions in kSettings order, the same items the "(*)" marks point to.
  const int factory[] = {0, 0, 0, 0, 2, 1, 0};
  for (size_t i = 0; i < kSettings.size(); ++i)
    EXPECT_EQ(rig.screen.ListIndex(kSettings[i].list), factory[i]) << i;
  EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{"default_succ"});
  bool sawReset = false;
  for (const auto& f : rig.emulator->Frames(Dir::Host))
    sawReset |=
        Bytes(f.begin(), f.end()) == Bytes{0xA5, 0x0A, 0x01, 0x00, 0x00, 0xFF, 0xC3, 0x8C, 0x5A};
  EXPECT_TRUE(sawReset);
}

TEST(Defaults, AnEscThatNeverAcknowledgesTheResetClearsTheConnection) {
  EscRig rig("AIRPLANE");
  rig.MakeCatalogue(kOneRelease);
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  // Code 10 is the reset request, as byte 1 of the frames shows. ClearRecord makes the count below
  // cover only this click.
  rig.emulator->esc.refuseRequest = [](uint8_t code) { return code == 10; };
  rig.emulator->ClearRecord();
  rig.esc.btnDefaultClick();
  int resets = 0;
  for (const auto& f : rig.emulator->Frames(Dir::Host))
    resets += Bytes(f.begin(), f.end()) == Bytes{0xA5, 0x0A, 0x00, 0x00, 0x00, 0x98, 0x61, 0x5A};
  // The reset is sent ten times without an acknowledgement, after which the connection is dropped.
  EXPECT_EQ(resets, 10);
  EXPECT_FALSE(rig.state.Connected);
  EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{"default_fail"});
  EXPECT_TRUE(rig.screen.WindowEnabled());
}

TEST(Defaults, AFailedReReadDisablesTheLists) {
  EscRig rig;
  rig.MakeCatalogue(kOneRelease);
  rig.Connect();
  ASSERT_TRUE(rig.Ready());
  // The reset goes through, but the settings read that follows it (code 9) is refused, so the
  // lists are disabled rather than left showing stale values.
  rig.emulator->esc.refuseRequest = [](uint8_t code) { return code == 9; };
  rig.esc.btnDefaultClick();
  EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{"default_fail"});
  for (const SettingSpec& s : kSettings)
    EXPECT_FALSE(rig.screen.ListEnabled(s.list));
}

// An ESC (or adaptor) that misleads the tool: the command never reports a success the ESC does
// not bear out, and another ESC put on the adaptor is never written to as the one shown.
TEST(Commands, NeverASuccessTheEscDoesNotBearOut) {
  struct Case {
    const char* name;
    bool defaults;  // else Apply
    std::function<void(EscRig&)> arrange;
    std::string shown;
  };
  // Builds an arrange step that makes the emulator present a different ESC from host report
  // hostReports() + 1 onward, that is, after the reports already made.
  const auto otherEsc = [](const char* family) {
    return [family](EscRig& r) {
      r.emulator->faults.otherEsc =
          emu::OtherEsc{r.emulator->hostReports() + 1, "V1.00", "EMU-OTHER", family};
    };
  };
  const std::vector<Case> cases = {
      {"apply: blocks acknowledged, nothing stored", false,
       [](EscRig& r) { r.emulator->faults.settingsNotStored = true; }, "setting_fail"},
      {"apply: another ESC of the same family", false, otherEsc("AIRPLANE_ESC_HV"), "esc_changed"},
      {"apply: another ESC of a compact family", false, otherEsc("AIRPLANE"), "esc_changed"},
      {"defaults: acknowledged without a reset", true,
       [](EscRig& r) { r.emulator->faults.defaultsWithoutReset = true; }, "default_fail"},
      {"defaults: another ESC", true, otherEsc("AIRPLANE_ESC_HV"), "esc_changed"},
  };
  for (const Case& c : cases) {
    EscRig rig;
    rig.MakeCatalogue(kOneRelease);
    rig.emulator->esc.SetSettings({1, 1, 1, 1, 1, 2, 1});
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    // Brake moves from the stored 1 to 0, so an Apply has a real change to write.
    rig.screen.SetListIndex(SettingList::cbBrake, 0);
    c.arrange(rig);

    if (c.defaults)
      rig.esc.btnDefaultClick();
    else
      rig.esc.btnUpdateClick();

    EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{c.shown}) << c.name;
    // No case counts a factory reset, the two defaults cases included.
    EXPECT_EQ(rig.emulator->esc.factoryResets, 0u) << c.name;
    EXPECT_TRUE(rig.screen.WindowEnabled()) << c.name;
    // After a swap nothing was written, the other ESC still holds factory settings, and the next
    // poll identifies it afresh.
    if (c.shown == "esc_changed") {
      // Nothing reached the other ESC, and the next poll identifies it afresh.
      EXPECT_TRUE(rig.emulator->esc.settingsWrites.empty()) << c.name;
      EXPECT_EQ(rig.emulator->esc.CurrentSettings(), emu::kFactorySettings) << c.name;
      rig.esc.PollConnection();
      EXPECT_TRUE(rig.state.Connected) << c.name;
      EXPECT_EQ(rig.state.ControllerName, "EMU-OTHER") << c.name;
      EXPECT_EQ(rig.state.FamilyTitle, rig.emulator->esc.familyTitle) << c.name;
    }
  }
}

// A block read ends at the first report lost on the way. The reads a command makes to judge its
// result (the identity before it writes, the settings after) are made once more when they fail;
// the write itself is never repeated, and a second failure is the result.
TEST(Commands, AJudgingReadThatFailsIsMadeOnceMore) {
  struct Case {
    const char* name;
    bool defaults;    // else Apply
    uint8_t request;  // 7: the identity read, 9: the settings read-back
    int lost;         // blocks lost in answer to it, the first of each read
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"apply: one identity report lost", false, 7, 1, "setting_succ"},
      {"apply: one read-back report lost", false, 9, 1, "setting_succ"},
      {"apply: both identity reads fail", false, 7, 2, "esc_unconfirmed"},
      {"apply: both read-backs fail", false, 9, 2, "setting_fail"},
      {"defaults: one identity report lost", true, 7, 1, "default_succ"},
      {"defaults: one read-back report lost", true, 9, 1, "default_succ"},
      {"defaults: both read-backs fail", true, 9, 2, "default_fail"},
  };
  for (const Case& c : cases) {
    EscRig rig;
    rig.MakeCatalogue(kOneRelease);
    rig.emulator->esc.SetSettings({1, 1, 1, 1, 1, 2, 1});
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    rig.screen.SetListIndex(SettingList::cbBrake, 0);
    // Loses the first reply blocks to c.lost requests with code c.request. ClearRecord limits the
    // frame count to this command.
    rig.LoseBlocks(c.request, c.lost);
    rig.emulator->ClearRecord();

    if (c.defaults)
      rig.esc.btnDefaultClick();
    else
      rig.esc.btnUpdateClick();

    EXPECT_EQ(rig.screen.infoWindows, std::vector<std::string>{c.shown}) << c.name;
    // Two reads at most, each one request (a lost block is waited for, not asked again).
    size_t requests = 0;
    for (const auto& f : rig.emulator->Frames(Dir::Host))
      requests += f.size() > 1 && f[1] == c.request;
    EXPECT_EQ(requests, 2u) << c.name;
    // The write or the reset went out once, or not at all when the identity stayed unread.
    const size_t expectedWrites = c.shown == "esc_unconfirmed" ? 0u : 1u;
    EXPECT_EQ(
        c.defaults ? rig.emulator->esc.factoryResets : rig.emulator->esc.settingsWrites.size(),
        expectedWrites)
        << c.name;
    const bool success = c.shown == "setting_succ" || c.shown == "default_succ";
    if (success) {
      // Apply changes only the brake, to 0; the other six keep the values stored by SetSettings.
      const emu::Settings expected =
          c.defaults ? emu::kFactorySettings : emu::Settings{0, 1, 1, 1, 1, 2, 1};
      EXPECT_EQ(rig.emulator->esc.CurrentSettings(), expected) << c.name;
      // The second read found the ESC in full: the connection stands.
      EXPECT_TRUE(rig.state.Connected) << c.name;
      EXPECT_TRUE(rig.Ready()) << c.name;
    }
    EXPECT_FALSE(rig.state.DeviceAnswering) << c.name;
    EXPECT_TRUE(rig.screen.WindowEnabled()) << c.name;
  }
}

TEST(CheckSameEsc, TheSameEscPassesAnyDifferenceRefuses) {
  struct Case {
    const char* name;
    std::function<void(emu::EscModel&)> change;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"same", [](emu::EscModel&) {}, ""},
      {"driver version", [](emu::EscModel& e) { e.driverVersion = "V1.01"; }, "esc_changed"},
      {"controller", [](emu::EscModel& e) { e.controllerName = "EMU-80A"; }, "esc_changed"},
      {"family", [](emu::EscModel& e) { e.familyTitle = "AIRPLANE_PID"; }, "esc_changed"},
      {"identity unreadable",
       [](emu::EscModel& e) { e.refuseRequest = [](uint8_t) { return true; }; }, "esc_unconfirmed"},
  };
  for (const Case& c : cases) {
    EscRig rig;
    rig.MakeCatalogue(kOneRelease);
    rig.Connect();
    ASSERT_TRUE(rig.Ready()) << c.name;
    // The change is made after connecting, so the rig still holds the old identity to compare
    // against.
    c.change(rig.emulator->esc);
    EXPECT_EQ(rig.esc.CheckSameEsc(), c.result) << c.name;
    EXPECT_FALSE(rig.state.DeviceAnswering) << c.name;
    // A different ESC drops the identity shown; the same one keeps it.
    EXPECT_EQ(rig.state.Connected, c.result != "esc_changed") << c.name;
  }
}

}  // namespace
}  // namespace vestrel::testing
