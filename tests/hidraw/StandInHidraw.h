// A stand-in for the kernel's hidraw devices, so that the tool's real adaptor path (hidapi's
// hidraw backend, libudev's enumeration, the report descriptor from sysfs) runs unchanged against
// the emulated adaptor and ESC on a machine without USB and without /dev/uhid.
//
// Each device is a file served by a FUSE session in this process, reached as /dev/hidrawN (a link
// to the FUSE file, so that plugging and unplugging never mounts while a FUSE request waits),
// beside the sysfs entries the kernel would make for a USB HID device (the hidraw class entry, its
// hid parent with uevent and report_descriptor, the USB interface and device with their vendor,
// product and strings). /dev, /sys and /run/udev are private to this process: PrepareNamespace()
// gives it a mount namespace of its own before any thread starts.
//
// The file behaves as Documentation/hid/hidraw.rst of the Linux kernel describes a hidraw node
// (details of the error codes from drivers/hid/hidraw.c):
// - read() returns one input report, the report number first when the descriptor numbers its
//   reports, without it otherwise; a report longer than the buffer is cut. It blocks until a
//   report is there (EAGAIN when opened O_NONBLOCK) and fails with EIO once the device is gone.
// - write() sends one output report: its first byte is the report number, 0 for a device whose
//   descriptor numbers no reports (that byte does not reach the device then). Fewer than two
//   bytes are refused (EINVAL); once the device is gone writes fail with ENODEV.
// - poll() is always writable, readable while a report waits, and reports POLLERR | POLLHUP once
//   the device is gone.
// - HIDIOCGRDESCSIZE, HIDIOCGRDESC and HIDIOCGRAWINFO give the descriptor's size, the descriptor
//   and bus, vendor and product; every ioctl fails with ENODEV once the device is gone.
// - every open file has its own queue of input reports (at most 64; more are dropped).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Adaptor.h"
#include "emulator/Emulator.h"

struct fuse_session;
struct fuse_pollhandle;

namespace vestrel::testing {

// One report of a device: its number (0 for a device that numbers none) and its length in bytes
// after the number, the same for input and output.
struct StandInReport {
  uint8_t id;
  uint16_t length;
};

struct StandInDevice {
  // All numbered (ids 1..255), or one report with id 0.
  std::vector<StandInReport> reports;
  bool denyWrite = false;  // opening it for writing fails with EACCES (no udev rule)
  uint16_t vendorId = kAdaptorVendorId;
  uint16_t productId = kAdaptorProductId;
  std::string manufacturer = "Silicon Labs";
  std::string product = "Vestrel Adaptor";
  std::string serial = "0001";
};

// The adaptor's descriptor: input and output reports 1..4 of 4, 8, 9 and 64 bytes.
StandInDevice NumberedAdaptor();
// A device whose descriptor numbers no reports: one input and one output report of `length`.
StandInDevice UnnumberedAdaptor(uint16_t length);

// The HID report descriptor of `device`: a vendor collection with one input and one output item
// per report, each preceded by its report ID when it has one.
std::vector<uint8_t> ReportDescriptorOf(const StandInDevice& device);

class HidrawStandIn {
 public:
  // Gives this process a mount namespace with its own /dev, /sys and /run/udev. Call before any
  // thread starts. Empty when the stand-in can run, else the reason it cannot.
  static std::string PrepareNamespace();
  static const std::string& UnavailableReason();
  // Undoes what PrepareNamespace left in the shared file system (its empty temporary folder).
  static void CleanUp();

  HidrawStandIn() = default;
  ~HidrawStandIn();
  HidrawStandIn(const HidrawStandIn&) = delete;
  HidrawStandIn& operator=(const HidrawStandIn&) = delete;

  // Mounts the FUSE file system and starts serving it. False with the reason when it cannot.
  bool Start(std::string* error);

  // Plugs a device in with `emulator` playing it: its node and sysfs entries appear. Returns the
  // node number N of /dev/hidrawN, -1 on failure.
  int Plug(std::shared_ptr<emu::Emulator> emulator, const StandInDevice& device);
  // The device goes: open files fail from now on, the node and sysfs entries disappear.
  void Unplug(int node);
  static std::string NodePath(int node);

  // Every write that reached device `node`, as write() got it (report number first).
  std::vector<std::vector<uint8_t>> Written(int node);
  // Number of files open on device `node`.
  int OpenFiles(int node);
  // Waits until no file is open on device `node` (FUSE reports a close a moment after close()
  // returned). False when some still is after `limit`.
  bool WaitUntilClosed(int node, std::chrono::milliseconds limit);

  // Runs `f` while the device side is held still (the emulator is used by the FUSE thread).
  template <class F>
  auto Locked(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f();
  }

 private:
  struct Device;
  struct Handle;
  struct Pending {
    std::chrono::steady_clock::time_point due;
    std::weak_ptr<Device> device;
    std::vector<uint8_t> report;
  };

  // FUSE requests (on the session thread).
  friend struct FuseOps;
  void Lookup(void* req, uint64_t parent, const char* name);
  void GetAttr(void* req, uint64_t ino);
  void Open(void* req, uint64_t ino, void* fi);
  void Read(void* req, uint64_t fh, size_t size);
  void Write(void* req, uint64_t fh, const char* buffer, size_t size);
  void Poll(void* req, uint64_t fh, fuse_pollhandle* ph);
  void Ioctl(void* req, uint64_t fh, unsigned int cmd, size_t outSize);
  void Release(void* req, uint64_t fh);

  // With mutex_ held.
  void UnplugLocked(int node);
  void DeliverLocked(Device& device, const std::vector<uint8_t>& report);
  void WakeLocked(Handle& handle);
  void DeliveryLoop();
  void Watch();

  std::mutex mutex_;
  std::condition_variable deliveryWake_;
  std::condition_variable closed_;
  std::vector<Pending> pending_;
  bool stopping_ = false;
  std::map<int, std::shared_ptr<Device>> devices_;  // by node, while plugged in
  std::map<int, std::shared_ptr<Device>> everPlugged_;
  std::map<uint64_t, std::shared_ptr<Handle>> handles_;
  uint64_t nextHandle_ = 1;

  std::string mountPoint_;
  std::string connection_;  // its number in the FUSE control file system
  fuse_session* session_ = nullptr;
  std::thread loop_;
  std::thread delivery_;
  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool watchEnded_ = false;
  std::thread watchdog_;
};

}  // namespace vestrel::testing
