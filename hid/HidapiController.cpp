#include "hid/HidapiController.h"

#include <hidapi.h>

#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/DiagnosticLog.h"
#include "hid/ReportDescriptor.h"

#ifdef VESTREL_HAVE_UDEV
#include <libudev.h>
#endif

namespace vestrel {

namespace {

constexpr uint16_t kDefaultOutputReportLength = 65;
constexpr int kPollIntervalMs = 1000;

std::string Utf8(const wchar_t* text) {
  if (!text) return {};
  return QString::fromWCharArray(text).toStdString();
}

// hidapi before 0.15 keeps one error text per handle, which every read and every write replaces
// and frees: a reader thread and a writer thread sharing a handle could free the same text twice
// when both fail at once, as they do when the adaptor is pulled out. With those versions the
// device is opened twice, one handle to read and one to write. From 0.15 on, reads keep an error
// text of their own and one handle serves both threads.
#if HID_API_VERSION < HID_API_MAKE_VERSION(0, 15, 0)
constexpr bool kHandlePerThread = true;
#else
constexpr bool kHandlePerThread = false;
#endif

// Controllers and opened devices that use hidapi now. The last to go shuts hidapi down (hid_exit),
// so a device checked out of a controller that is gone keeps the library up.
std::mutex g_usersMutex;
int g_users = 0;
std::string g_startError;  // why hid_init failed the last time it ran; "" when it started

void AcquireHidapi() {
  std::lock_guard<std::mutex> lock(g_usersMutex);
  if (g_users++ != 0) return;
  if (hid_init() == 0) {
    g_startError.clear();
    return;
  }
  // Without the library no real adaptor can be listed, while the emulator still can: the log
  // and the console say why, once.
  const std::string why = Utf8(hid_error(nullptr));
  g_startError = why.empty() ? std::string("hid_init failed") : why;
  const std::string line = "the USB HID library could not start (" + g_startError +
                           "): no real adaptor can be listed; an emulated one still can";
  NoteEvent(line);
  std::fprintf(stderr, "vestrel: %s\n", line.c_str());
}

void ReleaseHidapi() {
  std::lock_guard<std::mutex> lock(g_usersMutex);
  if (--g_users == 0) hid_exit();
}

// An opened hidraw device: the reader thread reads through `reader` while the user-interface
// thread writes through `writer` (the same handle unless kHandlePerThread).
class HidrawPort : public HidPort {
 public:
  HidrawPort(hid_device* reader, hid_device* writer, bool numbered)
      : reader_(reader), writer_(writer), numbered_(numbered) {
    AcquireHidapi();
  }
  ~HidrawPort() override {
    hid_close(reader_);
    if (writer_ != reader_) hid_close(writer_);
    ReleaseHidapi();
  }

  int Read(uint8_t* buffer, size_t size, int timeoutMs) override {
    if (numbered_) return hid_read_timeout(reader_, buffer, size, timeoutMs);
    // Reports of a device without report IDs carry none: they get ID 0, as on other systems.
    if (size < 2) return -1;
    const int length = hid_read_timeout(reader_, buffer + 1, size - 1, timeoutMs);
    if (length <= 0) return length;
    buffer[0] = 0;
    return length + 1;
  }

  bool Write(const uint8_t* data, size_t length) override {
    if (numbered_ || length == 0 || data[0] == 0)
      return hid_write(writer_, data, length) == static_cast<int>(length);
    // A device without report IDs takes 0 in the report ID's place, which the system leaves out;
    // any other first byte would go to the device as data, making the report one byte too long.
    std::vector<uint8_t> report(data, data + length);
    report[0] = 0;
    return hid_write(writer_, report.data(), length) == static_cast<int>(length);
  }

 private:
  hid_device* reader_;
  hid_device* writer_;
  bool numbered_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// HidapiDevice

HidapiDevice::HidapiDevice(HidDeviceIdentity identity, std::unique_ptr<HidPort> port,
                           std::function<void()> onReturn)
    : identity_(std::move(identity)), port_(std::move(port)), onReturn_(std::move(onReturn)) {}

HidapiDevice::~HidapiDevice() {
  // The reader uses the port: it ends before the port closes.
  reader_.Stop();
  port_.reset();
  if (onReturn_) onReturn_();
}

bool HidapiDevice::WriteReport(const uint8_t* data, size_t length) {
  if (!port_ || !data || length == 0) return false;
  return port_->Write(data, length);
}

void HidapiDevice::SetReadSleepTime(int ms) {
  if (ms < kMinReadSleepMs || ms > kMaxReadSleepMs) return;
  sleepMs_ = ms;
  reader_.SetSleepTime(ms);
}

void HidapiDevice::SetDataHandler(DataHandler handler) {
  reader_.Stop();
  if (handler && port_) reader_.Start(*port_, *this, std::move(handler), sleepMs_);
}

// ---------------------------------------------------------------------------------------------
// HidapiController

bool HidapiController::Listed::operator==(const Listed& other) const {
  return path == other.path && identity.vendorId == other.identity.vendorId &&
         identity.productId == other.identity.productId &&
         identity.product == other.identity.product;
}

HidapiController::HidapiController() : checkedOut_(std::make_shared<std::set<std::string>>()) {
  AcquireHidapi();
  devices_ = ReadDeviceList();
  StartUdevMonitor();
  if (!monitor_) {
    pollTimer_ = std::make_unique<QTimer>();
    pollTimer_->setInterval(kPollIntervalMs);
    QObject::connect(pollTimer_.get(), &QTimer::timeout, &context_, [this] { Refresh(false); });
    pollTimer_->start();
  }
  // The first device-change event comes once events are handled.
  QTimer::singleShot(0, &context_, [this] { Refresh(true); });
}

HidapiController::~HidapiController() {
  notifier_.reset();
  pollTimer_.reset();
#ifdef VESTREL_HAVE_UDEV
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
#endif
  ReleaseHidapi();
}

int HidapiController::LibraryUsers() {
  std::lock_guard<std::mutex> lock(g_usersMutex);
  return g_users;
}

void HidapiController::SetDeviceChangeHandler(std::function<void()> handler) {
  deviceChange_ = std::move(handler);
}

std::vector<HidapiController::Listed> HidapiController::ReadDeviceList() {
  std::vector<Listed> list;
  hid_device_info* all = hid_enumerate(0, 0);
  for (const hid_device_info* info = all; info; info = info->next) {
    Listed listed;
    listed.path = info->path ? info->path : "";
    listed.identity.vendorId = info->vendor_id;
    listed.identity.productId = info->product_id;
    listed.identity.product = Utf8(info->product_string);
    listed.identity.outputReportLength = kDefaultOutputReportLength;
    listed.identity.path = listed.path;
    list.push_back(std::move(listed));
  }
  hid_free_enumeration(all);
  return list;
}

void HidapiController::Refresh(bool raiseAlways) {
  std::vector<Listed> fresh = ReadDeviceList();
  const bool changed = fresh != devices_;
  devices_ = std::move(fresh);
  if (changed || raiseAlways) RaiseDeviceChange();
}

void HidapiController::RaiseDeviceChange() {
  // A copy: the handler may replace itself.
  auto handler = deviceChange_;
  if (handler) handler();
}

void HidapiController::Enumerate(const std::function<bool(HidDevice& device, int index)>& visit) {
  // The handler may check devices out while this runs, which does not change the list.
  const std::vector<Listed> devices = devices_;
  for (size_t i = 0; i < devices.size(); ++i) {
    ListedDevice device(devices[i].identity);
    if (!visit(device, static_cast<int>(i))) break;
  }
}

std::string HidapiController::LibraryVersion() const {
  // The library loaded at run time, which may be newer than the headers built against.
  const char* version = hid_version_str();
  std::string text = std::string("hidapi ") + (version ? version : HID_API_VERSION_STR);
  std::lock_guard<std::mutex> lock(g_usersMutex);
  if (!g_startError.empty()) text += " (could not start: " + g_startError + ")";
  return text;
}

std::unique_ptr<HidDevice> HidapiController::CheckOut(int index) {
  if (index < 0 || static_cast<size_t>(index) >= devices_.size()) return nullptr;
  const Listed& listed = devices_[static_cast<size_t>(index)];
  if (listed.path.empty() || checkedOut_->count(listed.path) > 0) return nullptr;

  HidDeviceIdentity identity = listed.identity;
  bool numbered = true;
  if (const auto lengths = ReadHidrawReportLengths(listed.path)) {
    if (lengths->output > 0) identity.outputReportLength = lengths->output;
    numbered = lengths->numbered;
  }
  // Opened for reading and writing only when every handle opens.
  std::unique_ptr<HidPort> port;
  hid_device* reader = hid_open_path(listed.path.c_str());
  hid_device* writer = !reader            ? nullptr
                       : kHandlePerThread ? hid_open_path(listed.path.c_str())
                                          : reader;
  if (reader && writer) {
    port = std::make_unique<HidrawPort>(reader, writer, numbered);
  } else if (reader) {
    hid_close(reader);
  }
  checkedOut_->insert(listed.path);
  std::weak_ptr<std::set<std::string>> registry = checkedOut_;
  auto onReturn = [registry, path = listed.path] {
    if (auto set = registry.lock()) set->erase(path);
  };
  return std::make_unique<HidapiDevice>(std::move(identity), std::move(port), std::move(onReturn));
}

void HidapiController::StartUdevMonitor() {
#ifdef VESTREL_HAVE_UDEV
  udev_ = udev_new();
  if (!udev_) return;
  // Without a running udev daemon the monitor would never hear of a device.
  udev_queue* queue = udev_queue_new(udev_);
  const bool active = queue && udev_queue_get_udev_is_active(queue);
  if (queue) udev_queue_unref(queue);
  if (!active) return;
  udev_monitor* monitor = udev_monitor_new_from_netlink(udev_, "udev");
  if (!monitor) return;
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    udev_monitor_unref(monitor);
    return;
  }
  monitor_ = monitor;
  notifier_ =
      std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, &context_,
                   [this] { OnUdevEvent(); });
#endif
}

void HidapiController::OnUdevEvent() {
#ifdef VESTREL_HAVE_UDEV
  bool addedOrRemoved = false;
  // The monitor's socket does not block: take every event that is waiting.
  while (udev_device* device = udev_monitor_receive_device(monitor_)) {
    const char* action = udev_device_get_action(device);
    if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) {
      addedOrRemoved = true;
    }
    udev_device_unref(device);
  }
  if (addedOrRemoved) Refresh(true);
#endif
}

}  // namespace vestrel
