// A HID device as an enumeration shows it: identity only. Reading and writing need a check-out.
#pragma once

#include <string>
#include <utility>

#include "hid/HidController.h"

namespace vestrel {

struct HidDeviceIdentity {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string product;  // UTF-8, empty when the device has none
  uint16_t outputReportLength = 0;
  std::string path;  // the system's path, empty when it has none
};

class ListedDevice : public HidDevice {
 public:
  explicit ListedDevice(HidDeviceIdentity identity) : identity_(std::move(identity)) {}

  uint16_t VendorId() const override { return identity_.vendorId; }
  uint16_t ProductId() const override { return identity_.productId; }
  std::string ProductName() const override { return identity_.product; }
  std::string Path() const override { return identity_.path; }
  bool OpenedReadWrite() const override { return false; }
  uint16_t OutputReportLength() const override { return identity_.outputReportLength; }
  bool WriteReport(const uint8_t*, size_t) override { return false; }
  void SetReadSleepTime(int) override {}
  void SetDataHandler(DataHandler) override {}

 private:
  HidDeviceIdentity identity_;
};

// The read-thread sleep time a device accepts; values outside are ignored.
constexpr int kMinReadSleepMs = 10;
constexpr int kMaxReadSleepMs = 10000;
constexpr int kDefaultReadSleepMs = 100;

}  // namespace vestrel
