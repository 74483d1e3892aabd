// The settings file format: round trips, tolerated variations, and the files it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "esc/SettingsFile.h"
#include "esc/SettingsModel.h"
#include "tests/support/FakeScreen.h"

namespace vestrel::testing {
namespace {

// Section header, identity, then the seven keys in the order of the value array, which gives {1,
// 0, 1, 2, 0, 2, 1} as the variations test expects.
const std::string kValid =
    "[vestrel-settings]\n"
    "family=AIRPLANE\n"
    "controller=EMU-40A\n"
    "driver_version=V2.10\n"
    "brake=1\n"
    "battery=0\n"
    "cutoff_mode=1\n"
    "start_mode=2\n"
    "voltage_protect=0\n"
    "timing=2\n"
    "governor=1\n";

// Changes only the first match; if there is none, the current test fails and the text comes back
// unchanged.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SettingsFile, RoundTripKeepsIdentityAndEveryChoice) {
  struct Case {
    std::string family, controller, driver;
    std::array<int, kSettingListCount> values;
  } cases[] = {
      {"AIRPLANE", "EMU-40A", "V2.10", {0, 0, 0, 0, 2, 1, 0}},
      {"AIRPLANE_ESC_HV", "EMU-60A", "V1.00", {1, 1, 1, 2, 0, 2, 1}},
      // Bytes an ESC might send: inner blanks, a backslash, '=' and ';', control and high bytes.
      {"AIR PLANE", "X\\Y=Z;#", "V\n1\xFF", {1, 0, 1, 1, 1, 0, 1}},
      {" lead", "trail ", "\x01", {0, 1, 0, 2, 2, 2, 0}},
  };
  // Serialise, parse, then serialise again must give equal fields and identical text, so values
  // holding '=', ';', '#', a backslash, a line break, edge blanks or non-UTF-8 bytes must be
  // written in a form the parser turns back exactly.
  for (const Case& c : cases) {
    SettingsFile file{c.family, c.controller, c.driver, c.values};
    const std::string text = SerialiseSettingsFile(file);
    const SettingsFileParse parsed = ParseSettingsFile(text);
    ASSERT_EQ(parsed.error, "") << text;
    EXPECT_EQ(parsed.file.family, c.family);
    EXPECT_EQ(parsed.file.controller, c.controller);
    EXPECT_EQ(parsed.file.driverVersion, c.driver);
    EXPECT_EQ(parsed.file.values, c.values);
    EXPECT_EQ(SerialiseSettingsFile(parsed.file), text);
  }
}

TEST(SettingsFile, HandWrittenVariationsAreRead) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"Windows line ends", Replace(kValid, "\n", "\r\n")},
      {"byte order mark", "\xEF\xBB\xBF" + kValid},
      {"comments and blank lines", "; saved by hand\n# note\n\n" + kValid + "\n; end\n"},
      {"upper-case names and blanks",
       Replace(Replace(kValid, "[vestrel-settings]", "[ VESTREL-Settings ]"), "brake=1",
               "  BRAKE =  1  ")},
      {"other sections and unknown keys",
       "[notes]\nbrake=9\n" + Replace(kValid, "governor=1", "governor=1\nfuture_setting=7")},
      {"no driver version", Replace(kValid, "driver_version=V2.10\n", "")},
      {"leading zeros", Replace(kValid, "start_mode=2", "start_mode=002")},
  };
  // Every variation must produce the same identity and the same seven values as kValid.
  for (const Case& c : cases) {
    const SettingsFileParse parsed = ParseSettingsFile(c.text);
    ASSERT_EQ(parsed.error, "") << c.what;
    EXPECT_EQ(parsed.file.family, "AIRPLANE") << c.what;
    EXPECT_EQ(parsed.file.controller, "EMU-40A") << c.what;
    EXPECT_EQ(parsed.file.values, (std::array<int, 7>{1, 0, 1, 2, 0, 2, 1})) << c.what;
  }
}

TEST(SettingsFile, BadFilesAreRefusedWithAMessageThatSaysWhy) {
  std::string binary = kValid;
  // The header line takes 19 bytes, so index 20 falls inside the family line and puts a zero byte
  // in the text.
  binary[20] = '\0';
  struct Case {
    const char* what;
    std::string text;
    std::string expected;  // a part of the message
  } cases[] = {
      {"empty", "", "no [vestrel-settings] section"},
      {"binary", binary, "it is not text"},
      {"not UTF-8", Replace(kValid, "EMU-40A", "EMU\xC0\xAF"), "it is not text"},
      {"cut inside a character", kValid + "; \xE2\x82", "it is not text"},
      {"huge", kValid + std::string(kSettingsFileSizeLimit, ';'), "too large"},
      {"a language file", "[set]\nlang_select=2\n[english]\ntitle=Vestrel\n",
       "no [vestrel-settings] section"},
      {"settings outside the section", Replace(kValid, "[vestrel-settings]\n", ""),
       "no [vestrel-settings] section"},
      {"section twice", kValid + "[vestrel-settings]\n", "twice"},
      {"no family", Replace(kValid, "family=AIRPLANE\n", ""), "which ESC family"},
      {"empty family", Replace(kValid, "family=AIRPLANE", "family="), "which ESC family"},
      {"no controller", Replace(kValid, "controller=EMU-40A\n", ""), "which controller"},
      {"no governor", Replace(kValid, "governor=1\n", ""), "no value for Governor Mode"},
      {"brake twice", kValid + "brake=0\n", "brake is given twice"},
      {"brake out of range", Replace(kValid, "brake=1", "brake=2"), "Brake Mode: brake=2"},
      {"start mode out of range", Replace(kValid, "start_mode=2", "start_mode=3"),
       "use a number from 0 to 2"},
      {"negative", Replace(kValid, "timing=2", "timing=-1"), "Timing Mode: timing=-1"},
      {"a word", Replace(kValid, "brake=1", "brake=On"), "brake=On is not a choice"},
      {"a fraction", Replace(kValid, "brake=1", "brake=1.0"), "brake=1.0 is not a choice"},
      {"empty value", Replace(kValid, "battery=0", "battery="), "Battery Type"},
      {"a huge number", Replace(kValid, "brake=1", "brake=99999999999999999999"), "brake=999"},
      {"a line without '='", Replace(kValid, "brake=1", "brake"), "line 5 is not key=value"},
      {"unclosed section", "[vestrel-settings\n" + kValid, "line 1"},
      {"damaged escape", Replace(kValid, "EMU-40A", "EMU\\x4"), "controller has a damaged value"},
  };
  for (const Case& c : cases) {
    const SettingsFileParse parsed = ParseSettingsFile(c.text);
    EXPECT_NE(parsed.error.find(c.expected), std::string::npos)
        << c.what << ": got \"" << parsed.error << "\"";
  }
}

// The other values stay at zero, the first choice of each list, so only index i can fail:
// optionCount - 1 passes, optionCount fails with the setting's label, and -1 fails.
TEST(SettingsFile, ValidationChecksEveryRangeAgainstItsList) {
  for (size_t i = 0; i < kSettings.size(); ++i) {
    SettingsFile file{"AIRPLANE", "EMU-40A", "", {}};
    file.values[i] = kSettings[i].optionCount - 1;
    EXPECT_EQ(ValidateSettingsFile(file), "") << kSettingsFileKeys[i];
    file.values[i] = kSettings[i].optionCount;
    EXPECT_NE(ValidateSettingsFile(file).find(kSettingLabels[i]), std::string::npos);
    file.values[i] = -1;
    EXPECT_NE(ValidateSettingsFile(file), "");
  }
}

TEST(SettingsFile, CaptureTakesTheListsAndRefusesAListWithoutChoice) {
  FakeScreen screen;
  SessionState state;
  state.FamilyTitle = "AIRPLANE";
  state.ControllerName = "EMU-40A";
  state.DriverVersion = "V2.10";
  // Untouched FakeScreen lists show 0, 0, 0, 0, 2, 1, 0; setting start to 2 and governor to 1
  // gives the captured array.
  screen.SetListIndex(SettingList::cbStart, 2);
  screen.SetListIndex(SettingList::cbGovernor, 1);

  SettingsFileParse captured = CaptureSettings(state, screen);
  ASSERT_EQ(captured.error, "");
  EXPECT_EQ(captured.file.values, (std::array<int, 7>{0, 0, 0, 2, 2, 1, 1}));
  EXPECT_EQ(captured.file.driverVersion, "V2.10");

  // Index -1 means the list shows no choice, and capture refuses rather than saving a value.
  screen.SetListIndex(SettingList::cbTiming, -1);  // the ESC reported a value outside the list
  captured = CaptureSettings(state, screen);
  EXPECT_NE(captured.error.find("Timing Mode shows no choice"), std::string::npos);
}

TEST(SettingsFile, LoadingFillsTheListsOnlyForTheSameFamilyAndController) {
  SessionState state;
  state.FamilyTitle = "AIRPLANE";
  state.ControllerName = "EMU-40A";
  // The driver version V9.99 differs from the session, yet the first case fits: only family and
  // controller are compared, with exact case.
  const SettingsFile file{"AIRPLANE", "EMU-40A", "V9.99", {1, 1, 1, 1, 1, 1, 1}};
  struct Case {
    std::string family, controller;
    bool fits;
  } cases[] = {
      {"AIRPLANE", "EMU-40A", true},         {"AIRPLANE_ESC_HV", "EMU-40A", false},
      {"AIRPLANE", "EMU-60A", false},        {"airplane", "EMU-40A", false},
      {"AIRPLANE_ESC_HV", "EMU-60A", false},
  };
  for (const Case& c : cases) {
    // A new screen each time makes the lists start at their defaults; the shared state has both
    // fields overwritten in every case.
    FakeScreen screen;
    state.FamilyTitle = c.family;
    state.ControllerName = c.controller;
    const std::string error = LoadSettingsIntoLists(file, state, screen);
    std::array<int, kSettingListCount> shown{};
    for (size_t i = 0; i < kSettings.size(); ++i)
      shown[i] = screen.ListIndex(kSettings[i].list);
    if (c.fits) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(shown, file.values);
    } else {
      // The refusal names the connected controller so the user sees which ESC did not match.
      EXPECT_NE(error.find("Nothing was loaded"), std::string::npos) << c.family << c.controller;
      EXPECT_NE(error.find(c.controller), std::string::npos);
      EXPECT_EQ(shown, (std::array<int, 7>{0, 0, 0, 0, 2, 1, 0})) << "the lists stay as they were";
    }
  }
}

}  // namespace
}  // namespace vestrel::testing
