// Settings files against the emulated ESC: what was saved goes back into the ESC, byte for byte,
// once loaded and applied; a file of another ESC is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "esc/SettingsFile.h"
#include "esc/SettingsModel.h"
#include "tests/support/EscRig.h"

namespace vestrel::testing {
namespace {

const Release kRelease{"V2.10", "2.10", PatternBytes(64, 1), PatternBytes(32, 2)};

std::array<int, kSettingListCount> Shown(const FakeScreen& screen) {
  std::array<int, kSettingListCount> shown{};
  for (size_t i = 0; i < kSettings.size(); ++i)
    shown[i] = screen.ListIndex(kSettings[i].list);
  return shown;
}

emu::Settings AsBytes(const std::array<int, kSettingListCount>& values) {
  emu::Settings bytes{};
  for (size_t i = 0; i < values.size(); ++i)
    bytes[i] = static_cast<uint8_t>(values[i]);
  return bytes;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SettingsFileEsc, SavedSettingsGoBackIntoTheEscAfterLoadAndApply) {
  struct Case {
    const char* family;
    const char* controller;
    emu::Settings onEsc;
  } cases[] = {
      {"AIRPLANE", "EMU-40A", {1, 1, 1, 2, 0, 2, 1}},         // compact block
      {"AIRPLANE_ESC_HV", "EMU-60A", {1, 0, 1, 1, 1, 0, 1}},  // extended block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    EscRig rig(c.family, c.controller, "V2.10");
    rig.MakeCatalogue({kRelease});
    rig.emulator->esc.SetSettings(c.onEsc);
    const std::vector<uint8_t> replyBefore = rig.emulator->esc.settingsReply;
    rig.Connect();
    ASSERT_TRUE(rig.Ready());

    // Save: the lists as they show the ESC's settings, through a real file.
    const SettingsFileParse captured = CaptureSettings(rig.state, rig.screen);
    ASSERT_EQ(captured.error, "");
    const std::string path = rig.folder.Folder() + "saved.ini";
    WriteFile(path, SerialiseSettingsFile(captured.file));

    // Change them on the ESC: Defaults puts the factory settings back and shows them.
    rig.esc.btnDefaultClick();
    ASSERT_EQ(rig.emulator->esc.CurrentSettings(), emu::kFactorySettings);
    ASSERT_EQ(Shown(rig.screen), (std::array<int, 7>{0, 0, 0, 0, 2, 1, 0}));

    // Load: the lists show the file; the ESC is not written.
    const SettingsFileParse parsed = ParseSettingsFile(ReadFile(path));
    ASSERT_EQ(parsed.error, "");
    const size_t writesBefore = rig.emulator->esc.settingsWrites.size();
    ASSERT_EQ(LoadSettingsIntoLists(parsed.file, rig.state, rig.screen), "");
    EXPECT_EQ(AsBytes(Shown(rig.screen)), c.onEsc);
    EXPECT_EQ(rig.emulator->esc.settingsWrites.size(), writesBefore);
    EXPECT_EQ(rig.emulator->esc.CurrentSettings(), emu::kFactorySettings);

    // Apply: the ESC holds exactly what was saved, and the bytes around the settings are those
    // it sent.
    rig.esc.btnUpdateClick();
    EXPECT_EQ(rig.screen.infoWindows.back(), "setting_succ");
    EXPECT_EQ(rig.emulator->esc.CurrentSettings(), c.onEsc);
    EXPECT_EQ(rig.emulator->esc.settingsReply, replyBefore);
  }
}

TEST(SettingsFileEsc, AFileOfAnotherFamilyOrControllerIsRefusedAndChangesNothing) {
  EscRig saver("AIRPLANE", "EMU-40A", "V2.10");
  saver.MakeCatalogue({kRelease});
  saver.emulator->esc.SetSettings({1, 1, 1, 2, 0, 2, 1});
  saver.Connect();
  ASSERT_TRUE(saver.Ready());
  const SettingsFileParse saved = CaptureSettings(saver.state, saver.screen);
  ASSERT_EQ(saved.error, "");
  const std::string text = SerialiseSettingsFile(saved.file);

  struct Case {
    const char* family;
    const char* controller;
  } cases[] = {
      {"AIRPLANE_ESC_HV", "EMU-60A"}, {"AIRPLANE_PID", "EMU-40A"}, {"AIRPLANE", "EMU-41A"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.controller);
    EscRig rig(c.family, c.controller, "V2.10");
    rig.MakeCatalogue({kRelease});
    rig.Connect();
    ASSERT_TRUE(rig.Ready());
    const auto before = Shown(rig.screen);

    const SettingsFileParse parsed = ParseSettingsFile(text);
    ASSERT_EQ(parsed.error, "");
    const std::string error = LoadSettingsIntoLists(parsed.file, rig.state, rig.screen);
    EXPECT_EQ(error,
              "These settings were saved from controller EMU-40A (family AIRPLANE), but "
              "the connected ESC is controller " +
                  std::string(c.controller) + " (family " + c.family + "). Nothing was loaded.");
    EXPECT_EQ(Shown(rig.screen), before);
    EXPECT_TRUE(rig.emulator->esc.settingsWrites.empty());
  }
}

}  // namespace
}  // namespace vestrel::testing
