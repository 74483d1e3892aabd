// A saved diagnostic log played back as the ESC: the tool, doing what the user did, reaches what
// the log recorded, whatever ESC the emulator would otherwise play.
#include "emulator/Replay.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/DiagnosticLog.h"
#include "core/FailureLog.h"
#include "core/Text.h"
#include "esc/SettingsModel.h"
#include "tests/support/EscRig.h"

namespace vestrel::testing {
namespace {

using emu::ParseReplayLog;
using emu::ReplayExchange;
using emu::ReplayPlayer;
using Report = std::vector<uint8_t>;

// Parses log text into exchanges and fails the current test with the parser's own error text when
// the log is refused. On a refusal the returned vector is whatever the parser left, which the
// refusal test expects to be empty.
std::vector<ReplayExchange> Parse(const std::string& text) {
  std::vector<ReplayExchange> exchanges;
  std::string error;
  EXPECT_TRUE(ParseReplayLog(text, &exchanges, &error)) << error;
  return exchanges;
}

TEST(ReplayLog, TheReportsOfASavedLogAreReadAsExchanges) {
  // As the tool writes it, with a header, events, a repeat, a cut report and CR line ends.
  const std::string text =
      "# tool: vestrel 1.0.0\n"
      "# ESC: controller EMU-40A\n"
      "2025-12-15T12:00:00.000Z  esc   03 01 02\n"  // before any report of the tool: passed over
      "2025-12-15T12:00:00.001Z  event adaptor bound: Vestrel Adaptor\n"
      "2025-12-15T12:00:00.100Z  host  01 FE 01 00 FF\r\n"
      "2025-12-15T12:00:00.105Z  esc   01 fe 0b 00 ff\r\n"
      "2025-12-15T12:00:03.100Z  repeat the exchange above 29 more times, the last ending here\n"
      "\n"
      "2025-12-15T12:00:03.200Z  host  01 FE 07 00 FF\n"
      "2025-12-15T12:00:03.205Z  esc   04 FE 02 00 10 AA ... (200 bytes)\n"
      "2025-12-15T12:00:03.210Z  esc   04 FE 02 01 10 BB\n"
      "2025-12-15T12:00:03.300Z  host  01 FE 08 00 FF\n"
      "2025-12-15T12:00:03.400Z  event the report above could not be written\n";
  // The leading esc line comes before any host report and is skipped, and events and the blank
  // line are ignored. The repeat line folds 29 more into the first exchange. Both esc lines after
  // the second host report become its answers, and the last host report gets none.
  const std::vector<ReplayExchange> exchanges = Parse(text);
  ASSERT_EQ(exchanges.size(), 3u);
  // Lowercase hex in the answer reads the same as uppercase, and the CR before each line end is
  // not part of the report.
  EXPECT_EQ(exchanges[0].host, (Report{0x01, 0xFE, 0x01, 0x00, 0xFF}));
  EXPECT_EQ(exchanges[0].answers, (std::vector<Report>{{0x01, 0xFE, 0x0B, 0x00, 0xFF}}));
  // The exchange itself plus the 29 more that the repeat line names: 1 + 29 = 30.
  EXPECT_EQ(exchanges[0].times, 30u);
  EXPECT_EQ(exchanges[0].line, 5u);
  // The cut report keeps only its 6 written bytes; the "... (200 bytes)" tail adds nothing.
  EXPECT_EQ(exchanges[1].answers, (std::vector<Report>{{0x04, 0xFE, 0x02, 0x00, 0x10, 0xAA},
                                                       {0x04, 0xFE, 0x02, 0x01, 0x10, 0xBB}}));
  EXPECT_EQ(exchanges[1].times, 1u);
  EXPECT_TRUE(exchanges[2].answers.empty());
}

// Each refusal is checked against its exact error text. A host report with no esc answer is not an
// exchange a repeat can follow. A missing count gets the same text as a repeat that follows
// nothing. Twenty nines are past any 64-bit count, so that case is out of range.
TEST(ReplayLog, WhatIsNoSavedLogIsRefusedNamingTheLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"no report of the tool", "# tool: vestrel\nT  event started\nT  esc   01 02\n",
       "the log holds no report of the tool"},
      {"empty", "", "the log holds no report of the tool"},
      {"not hexadecimal", "T  host  01 FE 0G\n",
       "line 1: a report of the tool that cannot be read"},
      {"digits run together", "T  host  01FE\n",
       "line 1: a report of the tool that cannot be read"},
      {"odd digit", "T  host  01 F\n", "line 1: a report of the tool that cannot be read"},
      {"empty ESC report", "T  host  01\nT  esc   \n",
       "line 2: a report of the ESC that cannot be read"},
      {"repeat of nothing", "T  repeat the exchange above 3 more times\n",
       "line 1: a repeat that follows no exchange"},
      {"repeat after an unanswered report", "T  host  01\nT  repeat the exchange above 3 more\n",
       "line 2: a repeat that follows no exchange"},
      {"repeat without a count", "T  host  01\nT  esc   01\nT  repeat the exchange above x\n",
       "line 3: a repeat that follows no exchange"},
      {"repeat count out of range",
       "T  host  01\nT  esc   01\nT  repeat the exchange above 99999999999999999999 more\n",
       "line 3: a repeat count out of range"},
  };
  for (const Case& c : cases) {
    std::vector<ReplayExchange> exchanges;
    std::string error;
    EXPECT_FALSE(ParseReplayLog(c.text, &exchanges, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    // A refused log leaves the output empty, even when lines before the bad one could be read.
    EXPECT_TRUE(exchanges.empty()) << c.name;
  }
}

// Reports of ID 1 carry a 4-byte frame; what follows it in the report is not compared.
Report Short(uint8_t code, uint8_t padding = 0) {
  return {0x01, 0xFE, code, 0x00, 0xFF, padding, padding};
}

TEST(ReplayPlayer, AnswersFollowTheLogWhateverTheNumberOfIdlePolls) {
  // hello x3 -> A; read -> B, C; write -> nothing; write again -> D.
  const std::vector<ReplayExchange> script = {
      {Short(1), {Short(0x0B)}, 3, 1},
      {Short(7), {Short(0x21), Short(0x22)}, 1, 2},
      {Short(8), {}, 1, 3},
      {Short(8), {Short(0x0A)}, 1, 4},
  };
  // The script's exchanges are given as host report, answers, times and line. Each case lists what
  // the tool writes, the answers expected for each write, and the player's Unmatched and Finished
  // afterwards.
  struct Case {
    const char* name;
    std::vector<Report> written;
    std::vector<std::vector<Report>> answers;
    size_t unmatched;
    bool finished;
  };
  const Report a = Short(0x0B), b = Short(0x21), c = Short(0x22), d = Short(0x0A);
  // The cases below show how the player moves through the script. With fewer hellos than recorded,
  // the read still moves on to the next exchange. With more, the extra hellos are still answered
  // A, but the last exchange is never reached, so Finished stays false. Short(9) gets no answer
  // and is counted unmatched without moving the position. A log can start at the read. A repeated
  // write after the last exchange gets D again and is not counted unmatched.
  const std::vector<Case> cases = {
      {"as recorded",
       {Short(1), Short(1), Short(1), Short(7), Short(8), Short(8)},
       {{a}, {a}, {a}, {b, c}, {}, {d}},
       0,
       true},
      {"fewer idle polls",
       {Short(1), Short(7), Short(8), Short(8)},
       {{a}, {b, c}, {}, {d}},
       0,
       true},
      {"more idle polls",
       {Short(1), Short(1), Short(1), Short(1), Short(1), Short(7)},
       {{a}, {a}, {a}, {a}, {a}, {b, c}},
       0,
       false},
      {"other padding after the frame", {Short(1, 0x55), Short(7, 0xAA)}, {{a}, {b, c}}, 0, false},
      {"a frame the log does not have",
       {Short(1), Short(9), Short(7)},
       {{a}, {}, {b, c}},
       1,
       false},
      {"the log begins in the middle of a session", {Short(7), Short(8)}, {{b, c}, {}}, 0, false},
      {"a retry the log does not have is unanswered",
       {Short(1), Short(7), Short(8), Short(8), Short(8)},
       {{a}, {b, c}, {}, {d}, {d}},
       0,
       true},
  };
  for (const Case& k : cases) {
    // Each case gets a fresh player, so its position and unmatched count do not carry over from
    // the case before.
    ReplayPlayer player(script);
    std::vector<std::vector<Report>> answers;
    for (const Report& r : k.written)
      answers.push_back(player.Answer(r.data(), r.size()));
    EXPECT_EQ(answers, k.answers) << k.name;
    EXPECT_EQ(player.Unmatched(), k.unmatched) << k.name;
    EXPECT_EQ(player.Finished(), k.finished) << k.name;
  }
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, which callers
// check where it matters.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes `log` the active one while it lives.
struct Recording {
  // Recording is declared before the rig inside the tests' blocks. The rig is therefore destroyed
  // first, while the log is still active, so the rig's last traffic is still recorded. The
  // destructor then clears the active log so none is left pointing at this one.
  DiagnosticLog log;
  Recording() { SetActiveDiagnosticLog(&log); }
  ~Recording() { SetActiveDiagnosticLog(nullptr); }
};

using SettingsShown = std::array<int, kSettingListCount>;
// One list index for each entry of kSettings, in that order, so two screens can be compared as a
// whole array.
SettingsShown Shown(const EscRig& rig) {
  SettingsShown shown{};
  for (size_t i = 0; i < kSettings.size(); ++i)
    shown[i] = rig.screen.ListIndex(kSettings[i].list);
  return shown;
}

// A rig whose emulator plays `logText` back; its own ESC would be another one altogether.
std::unique_ptr<EscRig> ReplayRig(const std::string& logText) {
  // The rig's own identity and settings differ from every recorded one. Any recorded value that
  // shows up after connecting must therefore have come from the log.
  auto rig = std::make_unique<EscRig>("AIRPLANE_ESC_HV", "OTHER-99", "V9.99");
  rig->emulator->esc.SetSettings({3, 3, 1, 1, 1, 3, 1});
  // The player is shared, so tests can read its Unmatched and Finished through the emulator after
  // the run.
  rig->emulator->replay = std::make_shared<ReplayPlayer>(Parse(logText));
  return rig;
}

TEST(Replay, AConnectionAndItsSettingsReadComeBackAsRecorded) {
  std::string saved;
  SettingsShown recordedSettings{};
  {
    Recording recording;
    EscRig rig("AIRPLANE", "EMU-40A", "V2.10");
    rig.emulator->esc.SetSettings({1, 1, 1, 2, 0, 2, 1});
    rig.MakeCatalogue({{"V2.10", "2.10", PatternBytes(64, 1), PatternBytes(32, 2)}});
    rig.Connect();
    ASSERT_TRUE(rig.Ready());
    for (int i = 0; i < 5; ++i)
      rig.esc.PollConnection();  // idle polls, folded in the log
    recordedSettings = Shown(rig);
    // Formatted inside the block, while the rig and the active log still exist.
    saved = recording.log.Format();
  }
  // Five idle polls after connecting must appear as a repeat line, so the playback below has to
  // deal with a folded count.
  ASSERT_NE(saved.find("repeat the exchange above"), std::string::npos) << saved;

  std::unique_ptr<EscRig> replay = ReplayRig(saved);
  // The user's catalogue lists the ESC of the log, not the emulator's own.
  ASSERT_EQ(MakeCatalogue(replay->folder.Folder(), "AIRPLANE", "EMU-40A",
                          {{"V2.10", "2.10", PatternBytes(64, 1), PatternBytes(32, 2)}}, "2.3"),
            "");
  // The catalogue is written beforehand under the recorded ESC's family and controller, since the
  // identity the tool reads comes from the log.
  replay->Connect();
  ASSERT_TRUE(replay->Ready());
  // Compared by prefix, as only the leading characters are checked here.
  EXPECT_EQ(replay->state.ControllerName.substr(0, 7), "EMU-40A");
  EXPECT_EQ(replay->state.FamilyTitle.substr(0, 8), "AIRPLANE");
  EXPECT_EQ(replay->state.DriverVersion.substr(0, 5), "V2.10");
  EXPECT_EQ(Shown(*replay), recordedSettings);
  // The recorded indices are those the recording rig was given, not the replay rig's {3, 3, 1, 1,
  // 1, 3, 1}.
  EXPECT_EQ(recordedSettings, (SettingsShown{1, 1, 1, 2, 0, 2, 1}));
  // More idle polls than were recorded are answered as they were.
  for (int i = 0; i < 8; ++i)
    replay->esc.PollConnection();
  // Eight polls, more than the five recorded, are answered from the repeated exchange, and none go
  // unmatched.
  EXPECT_TRUE(replay->state.Connected);
  EXPECT_EQ(replay->emulator->replay->Unmatched(), 0u);
  // Nothing came from the emulator's own ESC.
  EXPECT_TRUE(replay->emulator->esc.settingsWrites.empty());
}

TEST(Replay, AFailedApplyFailsAgainFromTheLogSavedByItself) {
  const emu::Settings chosen = {0, 1, 0, 1, 1, 0, 1};
  const auto choose = [&](EscRig& rig) {
    for (size_t i = 0; i < kSettings.size(); ++i)
      rig.screen.SetListIndex(kSettings[i].list, chosen[i]);
  };
  TempFolder state("vestrel-state");
  std::string result, message, savedPath;
  {
    Recording recording;
    // With a failure folder set, a failed command saves the log to a file by itself.
    recording.log.SetFailureFolder(state.Folder() + "logs/");
    EscRig rig("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
    rig.MakeCatalogue({{"V1.00", "1.00", PatternBytes(64, 1), PatternBytes(32, 2)}});
    rig.Connect();
    ASSERT_TRUE(rig.Ready());
    // The fault is set after connecting, so the connection and identification are recorded
    // normally.
    rig.emulator->faults.settingsNotStored = true;
    choose(rig);
    result = rig.esc.btnUpdateClick();
    ASSERT_EQ(result, "Settings Not Stored.");
    ASSERT_FALSE(rig.screen.infoWindows.empty());
    message = rig.screen.infoWindows.back();
    // Taken inside the block, before the log stops being active.
    savedPath = recording.log.LastFailureLog();
  }
  ASSERT_FALSE(savedPath.empty());
  ASSERT_EQ(message, "setting_fail\nThe diagnostic log was saved to " + savedPath);

  // Plays back the file the failed command saved, not a formatted copy.
  std::unique_ptr<EscRig> replay = ReplayRig(ReadFile(savedPath));
  ASSERT_EQ(MakeCatalogue(replay->folder.Folder(), "AIRPLANE_ESC_HV", "EMU-60A",
                          {{"V1.00", "1.00", PatternBytes(64, 1), PatternBytes(32, 2)}}, "2.3"),
            "");
  replay->Connect();
  ASSERT_TRUE(replay->Ready());
  choose(*replay);
  EXPECT_EQ(replay->esc.btnUpdateClick(), result);
  // No log is active during playback, so nothing is saved and the message has no second line.
  EXPECT_EQ(replay->screen.infoWindows.back(), "setting_fail");  // no log was set to be saved
  // The lists show what the ESC held after the write, as they did when it was recorded.
  EXPECT_EQ(Shown(*replay), (SettingsShown{0, 0, 0, 0, 2, 1, 0}));
  EXPECT_EQ(replay->emulator->replay->Unmatched(), 0u);
  // The replayed command used every recorded exchange, up to the last.
  EXPECT_TRUE(replay->emulator->replay->Finished());
}

// Logs saved by vestrel-cli after a failed command against vestrel-emulator (the paths in their
// headers shortened): played back, the same command fails with the result the log recorded.
TEST(Replay, SavedLogsOfFailedCommandsFailTheSameWay) {
  struct Case {
    const char* file;
    const char* resultEvent;  // the event that recorded the command's result
    std::function<std::string(EscRig&)> run;
  };
  const std::vector<Case> cases = {
      {"apply-not-stored.log", "apply result: ",
       [](EscRig& rig) {
         rig.screen.SetListIndex(SettingList::cbBrake, 0);  // as `vestrel-cli set brake=0` did
         return rig.esc.btnUpdateClick();
       }},
      {"defaults-not-restored.log",
       "defaults result: ", [](EscRig& rig) { return rig.esc.btnDefaultClick(); }},
  };
  for (const Case& c : cases) {
    const std::string text = ReadFile(std::string(VESTREL_REPLAY_TEST_DATA) + c.file);
    // Empty means the file was missing or unreadable, as ReadFile gives "" then.
    ASSERT_FALSE(text.empty()) << c.file;
    // What the log says: the ESC's identity and the command's result.
    const auto after = [&](const std::string& start) {
      const size_t at = text.find(start);
      if (at == std::string::npos) return std::string();
      const size_t begin = at + start.size();
      return text.substr(begin, text.find('\n', begin) - begin);
    };
    const std::string esc = after("# ESC: controller ");
    // For "EMU-40A, family AIRPLANE, version V2.10": family is 7, giving controller "EMU-40A". ",
    // family " is 9 characters, so the family starts at 16 and, with version at 24, is 24 - 7 - 9
    // = 8 long: "AIRPLANE". ", version " is 10 characters, leaving "V2.10".
    const size_t family = esc.find(", family "), version = esc.find(", version ");
    ASSERT_TRUE(family != std::string::npos && version != std::string::npos) << c.file;
    const std::string controller = esc.substr(0, family);
    const std::string familyTitle = esc.substr(family + 9, version - family - 9);
    const std::string driverVersion = esc.substr(version + 10);
    // The two leading spaces and "event" match an entry line of the log rather than any header
    // text.
    const std::string recorded = after(std::string("  event ") + c.resultEvent);
    ASSERT_FALSE(recorded.empty()) << c.file;

    std::unique_ptr<EscRig> replay = ReplayRig(text);
    ASSERT_EQ(
        MakeCatalogue(replay->folder.Folder(), familyTitle, controller,
                      {{driverVersion, "1", PatternBytes(64, 1), PatternBytes(32, 2)}}, "2.3"),
        "")
        << c.file;
    replay->Connect();
    ASSERT_TRUE(replay->Ready()) << c.file;
    EXPECT_EQ(TrimControl(replay->state.ControllerName), controller) << c.file;
    EXPECT_EQ(TrimControl(replay->state.FamilyTitle), familyTitle) << c.file;
    EXPECT_EQ(TrimControl(replay->state.DriverVersion), driverVersion) << c.file;

    // The same user action on the replay rig must return the exact result text the log recorded.
    EXPECT_EQ(c.run(*replay), recorded) << c.file;
    EXPECT_EQ(replay->emulator->replay->Unmatched(), 0u) << c.file;
    EXPECT_TRUE(replay->emulator->replay->Finished()) << c.file;
  }
}

}  // namespace
}  // namespace vestrel::testing
