// The whole stack below the window on virtual time: the in-process emulator behind the adaptor
// list and mailbox, the command link, the ESC operations and the firmware upgrade, with a fake
// screen. A catalogue is made in a temporary folder when a test asks for one. The soak builds its
// runs on it too, so it needs no test framework: a helper that cannot do its part throws
// std::runtime_error, which fails the test that called it.
#pragma once

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/State.h"
#include "core/Texts.h"
#include "core/VirtualClock.h"
#include "emulator/Emulator.h"
#include "emulator/InProcessHid.h"
#include "stack/Stack.h"
#include "tests/support/FakeScreen.h"
#include "tests/support/Fixtures.h"

namespace vestrel::testing {

class EscRig {
 public:
  explicit EscRig(const std::string& family = kStartupFamily,
                  const std::string& controller = "EMU-60A",
                  const std::string& driverVersion = "V1.00")
      : EscRig(ownClock_, ownClock_, family, controller, driverVersion) {}

  // A rig whose adaptor list and stack see time through `watchedClock` (a wrapper around
  // `virtualClock` that watches the calls, say), while the emulator runs on `virtualClock`.
  EscRig(VirtualClock& virtualClock, Clock& watchedClock, const std::string& family,
         const std::string& controller, const std::string& driverVersion)
      : clock(virtualClock), stackClock(watchedClock), emulator(std::make_shared<emu::Emulator>()) {
    emulator->clock = &clock;
    emulator->esc.controllerName = controller;
    emulator->esc.driverVersion = driverVersion;
    emulator->esc.SetFamily(family);
    // Each rig keeps its upgrade records to itself.
    stack.SetStateFolder(StateFolder());
  }

  // Where the rig's stack records upgrades under way.
  std::string StateFolder() const { return folder.Folder() + "state/"; }

  // Writes a catalogue that lists `releases` for the emulated controller and family.
  void MakeCatalogue(const std::vector<Release>& releases, const std::string& dbVersion = "2.3") {
    const std::string error =
        testing::MakeCatalogue(folder.Folder(), emulator->esc.familyTitle,
                               emulator->esc.controllerName, releases, dbVersion);
    if (!error.empty()) throw std::runtime_error("making the catalogue: " + error);
  }

  void WriteRules(const std::string& text) {
    const std::string path = folder.Folder() + "version_control.ini";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot write " + path);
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

  // Loses the next `count` blocks the ESC sends in answer to `request` (7 identification, 9
  // settings) on their way to the tool. Call once the adaptor is plugged in.
  void LoseBlocks(uint8_t request, int count) {
    auto deliver = emulator->sendInputReport;
    auto left = std::make_shared<int>(count);
    emulator->sendInputReport = [deliver, left, request](std::vector<uint8_t> report,
                                                         uint32_t delayMs) {
      // Report ID, then the frame: head, code.
      if (*left > 0 && report.size() > 3 && report[1] == 0xA5 && report[2] == request) {
        --*left;
        return;
      }
      deliver(std::move(report), delayMs);
    };
  }

  // Start-up as the window does it: the catalogue check with the initial family, then the
  // adaptor, then polls until the ESC is identified (or `polls` polls have run).
  void Connect(int polls = 3) {
    stack.CheckDatabase();
    Plug();
    for (int i = 0; i < polls && !Ready(); ++i)
      esc.PollConnection();
  }
  bool Ready() const { return state.Connected && ControllerLampLit(screen); }

 private:
  VirtualClock ownClock_{1000};  // the rig's clock unless one is given; first, as the others use it

 public:
  VirtualClock& clock;
  Clock& stackClock;
  TempFolder folder{"vestrel-rig"};
  emu::InProcessHid hid{stackClock};
  std::shared_ptr<emu::Emulator> emulator;
  int emulatorId = -1;
  FakeScreen screen;
  LanguageTexts texts;
  int timerEnables = 0;
  Stack stack{hid, stackClock, screen, texts, folder.Folder(), [this] { ++timerEnables; }};
  SessionState& state = stack.State();
  AdaptorManager& adaptors = stack.Adaptors();
  CommandLink& link = stack.Link();
  EscSession& esc = stack.Esc();
  FirmwareUpgrade& upgrade = stack.Upgrade();
};

}  // namespace vestrel::testing
