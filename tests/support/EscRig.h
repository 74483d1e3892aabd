// The whole stack below the window on virtual time: the in-process emulator behind the adaptor
// list and mailbox, the command link, the ESC operations and the firmware upgrade, with a fake
// screen. A catalogue is made in a temporary folder when a test asks for one.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/State.h"
#include "core/Texts.h"
#include "core/VirtualClock.h"
#include "emulator/Emulator.h"
#include "emulator/InProcessHid.h"
#include "esc/EscSession.h"
#include "firmware/Catalogue.h"
#include "firmware/Programmer.h"
#include "hid/AdaptorManager.h"
#include "link/CommandLink.h"
#include "tests/support/FakeScreen.h"
#include "tools/CatalogueWriter.h"

namespace vestrel::testing {

// A folder that disappears with the test.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vestrel-rig-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string Folder() const { return path.string() + "/"; }
};

// Deterministic image bytes.
inline std::vector<uint8_t> PatternImage(size_t size, uint8_t seed) {
  std::vector<uint8_t> image(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : image) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return image;
}

struct Release {
  std::string label;
  std::string version;
  std::vector<uint8_t> image1;
  std::vector<uint8_t> image2;
};

class EscRig {
 public:
  explicit EscRig(const std::string& family = "AIRPLANE_ESC_HV",
                  const std::string& controller = "EMU-60A",
                  const std::string& driverVersion = "V1.00")
      : emulator(std::make_shared<emu::Emulator>()) {
    emulator->clock = &clock;
    emulator->esc.controllerName = controller;
    emulator->esc.driverVersion = driverVersion;
    emulator->esc.SetFamily(family);
  }

  // Writes a catalogue that lists `releases` for the emulated controller and family.
  void MakeCatalogue(const std::vector<Release>& releases, const std::string& dbVersion = "2.3") {
    authoring::CatalogueWriter writer;
    const std::string path = folder.Folder() + "settings.db3";
    ASSERT_EQ(writer.Create(path, dbVersion), "");
    ASSERT_EQ(writer.AddFamily(emulator->esc.familyTitle), "");
    ASSERT_EQ(writer.AddController(emulator->esc.familyTitle, emulator->esc.controllerName), "");
    for (const Release& r : releases)
      ASSERT_EQ(writer.AddRelease(emulator->esc.familyTitle, emulator->esc.controllerName, r.label,
                                  r.version, r.image1, r.image2, std::nullopt),
                "");
  }

  void WriteRules(const std::string& text) {
    FILE* f = std::fopen((folder.Folder() + "version_control.ini").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  // Plugs the emulated adaptor in and lets the device change bind it.
  void Plug() {
    emulatorId = hid.PlugEmulator(emulator);
    clock.Advance(1);
  }
  void Unplug() {
    hid.Unplug(emulatorId);
    clock.Advance(1);
  }

  // Start-up as the window does it: the catalogue check with the initial family, then the
  // adaptor, then polls until the ESC is identified (or `polls` polls have run).
  void Connect(int polls = 3) {
    CheckDatabase(state, screen, texts, folder.Folder());
    Plug();
    for (int i = 0; i < polls && !Ready(); ++i)
      esc.PollConnection();
  }
  bool Ready() const { return state.Connected && screen.LampColour(Lamp::Shape1) == Colour::Lime; }

  TempFolder folder;
  VirtualClock clock{1000};
  emu::InProcessHid hid{clock};
  std::shared_ptr<emu::Emulator> emulator;
  int emulatorId = -1;
  SessionState state;
  FakeScreen screen;
  LanguageTexts texts;
  int timerEnables = 0;
  AdaptorManager adaptors{hid, clock, state, [this] { ++timerEnables; }};
  CommandLink link{adaptors, clock, state, screen};
  EscSession esc{link,
                 clock,
                 state,
                 screen,
                 texts,
                 {[this] { CheckDatabase(state, screen, texts, folder.Folder()); },
                  [this] { LoadSoftwareList(state, screen); }}};
  FirmwareUpgrade upgrade{link, clock, state, screen, texts, folder.Folder()};
};

}  // namespace vestrel::testing
