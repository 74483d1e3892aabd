// The tool's link on virtual time against the emulated adaptor and ESC, through the same report
// exchange the tool uses (AdaptorManager) on the in-process HID controller.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "core/State.h"
#include "core/VirtualClock.h"
#include "emulator/Emulator.h"
#include "emulator/InProcessHid.h"
#include "hid/AdaptorManager.h"
#include "hid/ReportPort.h"
#include "link/CommandLink.h"
#include "tests/support/FakeScreen.h"

namespace vestrel::testing {

using Dir = emu::Exchange::Dir;
using Fate = emu::Exchange::Fate;

struct LinkRig {
  VirtualClock clock{10000};
  SessionState state;
  FakeScreen screen;
  std::shared_ptr<emu::Emulator> emu = std::make_shared<emu::Emulator>();
  emu::InProcessHid hid{clock};
  int adaptorId = hid.PlugEmulator(emu);
  AdaptorManager manager{hid, clock, state, [] {}};
  CommandLink link{manager, clock, state, screen};

  LinkRig() {
    emu->clock = &clock;
    clock.PumpOnce();  // the device-change event binds the adaptor
    // An identified ESC with an exchange under way, as the callers of the block transfers set up.
    state.Connected = true;
    state.DeviceAnswering = true;
    state.FamilyTitle = "AIRPLANE";
    screen.lamps[1] = Colour::DarkGreen;
  }

  emu::EscModel& esc() { return emu->esc; }

  // Delivers `frame` as an input report after `delayMs`, as if the ESC had sent it.
  void Inject(const std::vector<uint8_t>& frame, uint32_t delayMs) {
    std::vector<uint8_t> report(65, 0);
    report[0] = ReportIdForFrameLength(frame.size());
    std::copy(frame.begin(), frame.begin() + static_cast<long>(std::min<size_t>(frame.size(), 64)),
              report.begin() + 1);
    hid.Inject(adaptorId, std::move(report), delayMs);
  }
  // Pulls the adaptor out and lets the device change run.
  void Unplug() {
    hid.Unplug(adaptorId);
    clock.PumpOnce();
  }

  std::vector<frames::Frame> HostFrames() const { return emu->Frames(Dir::Host); }
  // Host frames of one code (short frames and blocks alike).
  std::vector<frames::Frame> HostFrames(uint8_t code) const {
    std::vector<frames::Frame> out;
    for (const auto& f : emu->Frames(Dir::Host))
      if (f.size() > 1 && f[1] == code) out.push_back(f);
    return out;
  }
  std::vector<const emu::Exchange*> HostExchanges() const {
    std::vector<const emu::Exchange*> out;
    for (const auto& e : emu->exchanges)
      if (e.dir == Dir::Host) out.push_back(&e);
    return out;
  }
  // Opens an exchange as every caller does: hello and its answer.
  bool Hello() {
    return link.SendCommand(Code::Hello) == LinkResult::Success &&
           link.WaitAck(Code::HelloAnswer, 10) == AckResult::Acknowledged;
  }
};

inline std::vector<uint8_t> Bytes(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(seed + i * 13);
  return out;
}

}  // namespace vestrel::testing
