// A HID controller for tests, on the clock of the test (a VirtualClock): emulated adaptors, each
// driven by an emu::Emulator, and plain devices with any identity. Plugging and unplugging at run
// time raise the device-change event through the clock; input reports arrive through the clock
// after their delay, one at a time, only while the clock handles events.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "emulator/Emulator.h"
#include "hid/HidController.h"

namespace vestrel::emu {

class InProcessHid : public HidController {
 public:
  // A device that is not an emulated adaptor: another HID device, or an adaptor whose reports the
  // test writes itself (Inject).
  struct PlainDevice {
    uint16_t vendorId = kAdaptorVendorId;
    uint16_t productId = kAdaptorProductId;
    std::string product;
    bool openReadWrite = true;  // false: listed and handed out, but reads nothing, writes fail
    uint16_t outputReportLength = 65;
    bool refuseWrites = false;
    std::string path;  // the system path it reports (none by default)
  };

  explicit InProcessHid(Clock& clock);
  ~InProcessHid() override;

  InProcessHid(const InProcessHid&) = delete;
  InProcessHid& operator=(const InProcessHid&) = delete;

  void SetDeviceChangeHandler(std::function<void()> handler) override;
  void Enumerate(const std::function<bool(HidDevice& device, int index)>& visit) override;
  std::unique_ptr<HidDevice> CheckOut(int index) override;

  // Plugs in an adaptor driven by `emulator` (its identity from emulator->adaptor) as the last
  // device of the list and returns its id. The emulator's sendInputReport and unplug are wired to
  // this device until it is unplugged.
  int PlugEmulator(std::shared_ptr<Emulator> emulator);
  int PlugDevice(PlainDevice device);
  // Pulls the device out. Its checked-out object stays valid but writes fail and reads nothing.
  void Unplug(int id);

  // Delivers `report` (report ID first) as an input report of device `id` after `delayMs`.
  void Inject(int id, std::vector<uint8_t> report, uint32_t delayMs = 0);

  // What a test looks at.
  bool Plugged(int id) const;
  bool CheckedOut(int id) const;
  // How many device objects have been handed out for device `id` so far.
  int CheckOutCount(int id) const;
  // A data handler is set on the checked-out object (its reader runs).
  bool Reading(int id) const;
  int ReadSleepTime(int id) const;
  // Every output report written to device `id`, each as written (report ID first).
  const std::vector<std::vector<uint8_t>>& Written(int id) const;
  int DeviceCount() const;

  struct State;

 private:
  int Add(std::shared_ptr<Emulator> emulator, PlainDevice plain);
  void PostDeviceChange();

  Clock& clock_;
  std::shared_ptr<State> state_;
};

}  // namespace vestrel::emu
