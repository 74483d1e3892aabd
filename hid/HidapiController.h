// Real adaptors through hidapi's hidraw backend. Devices come from hid_enumerate; changes in the
// set of hidraw devices come from a udev monitor, or, where udev does not run, from comparing a
// fresh enumeration about once a second. A checked-out device reads on its own thread (see
// ReportReader).
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hid/HidController.h"
#include "hid/ListedDevice.h"
#include "hid/ReportReader.h"

class QSocketNotifier;
class QTimer;
struct udev;
struct udev_monitor;

namespace vestrel {

// The opened device: a source of input reports (read on the reader's thread) and a sink for output
// reports (written on the user-interface thread).
class HidPort : public ReportSource {
 public:
  // Writes one output report, report ID first. False when the system refused it.
  virtual bool Write(const uint8_t* data, size_t length) = 0;
};

// A checked-out device. `port` is null when the device could not be opened for reading and
// writing: it is still handed out, but reads nothing and writes fail. `onReturn` runs when the
// object is destroyed (the device goes back to its controller).
class HidapiDevice : public HidDevice {
 public:
  HidapiDevice(HidDeviceIdentity identity, std::unique_ptr<HidPort> port,
               std::function<void()> onReturn = {});
  ~HidapiDevice() override;

  uint16_t VendorId() const override { return identity_.vendorId; }
  uint16_t ProductId() const override { return identity_.productId; }
  std::string ProductName() const override { return identity_.product; }
  std::string Path() const override { return identity_.path; }
  bool OpenedReadWrite() const override { return port_ != nullptr; }
  uint16_t OutputReportLength() const override { return identity_.outputReportLength; }
  bool WriteReport(const uint8_t* data, size_t length) override;
  void SetReadSleepTime(int ms) override;
  void SetDataHandler(DataHandler handler) override;

  int ReadSleepTime() const { return sleepMs_; }
  bool Reading() const { return reader_.Running(); }

 private:
  HidDeviceIdentity identity_;
  std::unique_ptr<HidPort> port_;
  std::function<void()> onReturn_;
  ReportReader reader_;
  int sleepMs_ = kDefaultReadSleepMs;
};

class HidapiController : public HidController {
 public:
  HidapiController();
  ~HidapiController() override;

  void SetDeviceChangeHandler(std::function<void()> handler) override;
  void Enumerate(const std::function<bool(HidDevice& device, int index)>& visit) override;
  std::unique_ptr<HidDevice> CheckOut(int index) override;
  std::string LibraryVersion() const override;

  // Whether changes are watched through udev (else by the periodic comparison).
  bool WatchingUdev() const { return monitor_ != nullptr; }
  // Controllers and opened devices using hidapi now; hidapi is shut down when none is left.
  static int LibraryUsers();

 private:
  struct Listed {
    std::string path;
    HidDeviceIdentity identity;
    bool operator==(const Listed& other) const;
  };
  static std::vector<Listed> ReadDeviceList();
  // Re-reads the list; raises the device-change event when it changed or when `raiseAlways`.
  void Refresh(bool raiseAlways);
  void RaiseDeviceChange();
  void StartUdevMonitor();
  void OnUdevEvent();

  QObject context_;  // receiver of timers and notifications; they stop with it
  std::function<void()> deviceChange_;
  std::vector<Listed> devices_;
  std::shared_ptr<std::set<std::string>> checkedOut_;  // paths handed out and not yet returned

  ::udev* udev_ = nullptr;
  ::udev_monitor* monitor_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> pollTimer_;
};

}  // namespace vestrel
