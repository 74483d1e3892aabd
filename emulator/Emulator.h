// The emulated adaptor and the ESC behind it, free of any transport: output reports go in, input
// reports come out with the delay after which they reach the host. The socket server of
// vestrel-emulator and the in-process backend of the tests both drive this class.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vestrel::emu {

constexpr uint16_t kAdaptorVendorId = 0x10C4;
constexpr uint16_t kAdaptorProductId = 0x82CD;

struct AdaptorInfo {
  uint16_t vendorId = kAdaptorVendorId;
  uint16_t productId = kAdaptorProductId;
  uint16_t outputReportLength = 65;  // report ID included
  uint16_t inputReportLength = 65;   // report ID included
  std::string product = "Vestrel Adaptor";
};

class Emulator {
 public:
  Emulator();
  ~Emulator();

  AdaptorInfo adaptor;
  bool escPresent = true;  // false: the adaptor is there but no ESC answers

  // The host wrote one output report (report ID first). False when the adaptor refuses the write.
  bool OnOutputReport(const uint8_t* report, size_t length);

  // Installed by the transport: deliver `report` (report ID first, inputReportLength bytes) to the
  // host after `delayMs`.
  std::function<void(std::vector<uint8_t> report, uint32_t delayMs)> sendInputReport;
  // Installed by the transport: the adaptor goes away (a fault knob pulls the plug).
  std::function<void()> unplug;

 private:
  void DeliverFrame(const std::vector<uint8_t>& frame, uint32_t delayMs);
};

}  // namespace vestrel::emu
