// What the tool needs of a HID device controller: device-change events, enumeration, check-out
// and return, per-device identity, product string, open state, a data event fed by a per-device
// reader, the output report length and report writes. Backends: hidapi (real adaptors) and the
// emulator (a local socket, or in-process on virtual time for tests).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vestrel {

class HidDevice {
 public:
  virtual ~HidDevice() = default;

  virtual uint16_t VendorId() const = 0;
  virtual uint16_t ProductId() const = 0;
  // Product string as UTF-8; empty when the device reports none.
  virtual std::string ProductName() const = 0;
  // The system's path of the device (the hidraw node, or the emulator's socket); empty when it
  // has none. It names the adaptor on the command line and keys its lock.
  virtual std::string Path() const { return {}; }
  // Whether the device could be opened for both reading and writing.
  virtual bool OpenedReadWrite() const = 0;
  // Length of an output report including its report ID byte.
  virtual uint16_t OutputReportLength() const = 0;
  // Writes `length` bytes (report ID first) as one output report. False when the write failed.
  virtual bool WriteReport(const uint8_t* data, size_t length) = 0;
  // How long the reader waits at a stretch before it looks whether it must stop (10..10000 ms).
  virtual void SetReadSleepTime(int ms) = 0;

  // Called on the user-interface thread for each input report, one at a time, in arrival order,
  // only while that thread handles events. `data` excludes the report ID byte.
  using DataHandler =
      std::function<void(HidDevice& device, uint8_t reportId, const uint8_t* data, uint16_t size)>;
  // Setting a handler starts the reader (when the device is open for reading and writing);
  // clearing it (an empty function) stops the reader and waits for its end, after which no report
  // of this device is delivered.
  virtual void SetDataHandler(DataHandler handler) = 0;
};

class HidController {
 public:
  virtual ~HidController() = default;

  // Raised on the user-interface thread once after start-up (when events are first handled) and
  // after every change in the set of HID devices; the device list is up to date when it runs.
  virtual void SetDeviceChangeHandler(std::function<void()> handler) = 0;

  // Visits every plugged-in HID device in list order with its index; stops when `visit` returns
  // false. The reference is valid during the call only; use CheckOut to keep a device.
  virtual void Enumerate(const std::function<bool(HidDevice& device, int index)>& visit) = 0;

  // Hands out the device at `index` for exclusive use, or nullptr when the index is out of range
  // or the device is checked out already. Destroying the returned object returns it.
  virtual std::unique_ptr<HidDevice> CheckOut(int index) = 0;

  // The HID library under this controller and its version ("hidapi 0.13.1"), for the diagnostic
  // log's header; empty when it uses none.
  virtual std::string LibraryVersion() const { return {}; }

  // Read-thread sleep time given to the devices the tool binds.
  int DevThreadSleepTime = 20;
};

}  // namespace vestrel
