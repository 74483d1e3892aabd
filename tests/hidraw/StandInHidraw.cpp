#include "tests/hidraw/StandInHidraw.h"

#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>

namespace vestrel::testing {

namespace fs = std::filesystem;

namespace {

constexpr fuse_ino_t kRootInode = FUSE_ROOT_ID;
constexpr size_t kQueueLimit = 64;  // HIDRAW_BUFFER_SIZE
constexpr size_t kMaxWrite = 4096;  // HID_MAX_BUFFER_SIZE
constexpr unsigned kHidrawMajor = 240;
// No test keeps one stand-in this long; a run that does is stuck.
constexpr std::chrono::seconds kWatchdogLimit{
    240};  // dynamic in the kernel; any free number will do here
constexpr const char* kUsbRoot = "/sys/devices/pci0000:00/0000:00:14.0/usb1";

std::string g_root;         // the private tmpfs that holds /sys, /dev and the FUSE mount point
std::string g_unavailable;  // why the stand-in cannot run, when it cannot

fuse_ino_t InodeOf(int node) {
  return kRootInode + 1 + static_cast<fuse_ino_t>(node);
}

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  return static_cast<bool>(file);
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

// The kernel's sysfs entries of one USB HID device with its hidraw node.
struct SysfsPaths {
  fs::path usbDevice, interface, hid, hidraw, classLink;
};

SysfsPaths PathsOf(int node, const StandInDevice& device) {
  const std::string port = "1-" + std::to_string(node + 1);
  SysfsPaths p;
  p.usbDevice = fs::path(kUsbRoot) / port;
  p.interface = p.usbDevice / (port + ":1.0");
  p.hid = p.interface / ("0003:" + Hex4(device.vendorId) + ":" + Hex4(device.productId) + "." +
                         Hex4(static_cast<unsigned>(node + 1)));
  p.hidraw = p.hid / "hidraw" / ("hidraw" + std::to_string(node));
  p.classLink = fs::path("/sys/class/hidraw") / ("hidraw" + std::to_string(node));
  return p;
}

std::string Lower4(unsigned value) {
  std::string text = Hex4(value);
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return std::tolower(c); });
  return text;
}

// What hidapi 0.13's hidraw backend and libudev read: the hidraw class entries (libudev's
// enumeration of the subsystem), DEVNAME in the node's uevent (the path hidapi opens), HID_ID,
// HID_NAME and HID_UNIQ in the hid parent's uevent (bus, vendor, product, serial), the USB device
// parent's manufacturer, product and bcdDevice, the USB interface's bInterfaceNumber, and
// <node>/device/report_descriptor (usage page and usage; the tool reads it for the report
// lengths). Each directory's "subsystem" link names its subsystem; a device is a directory with
// a uevent file.
bool WriteSysfs(int node, const StandInDevice& device, const std::vector<uint8_t>& descriptor) {
  const SysfsPaths p = PathsOf(node, device);
  std::error_code ec;
  fs::create_directories(p.hidraw, ec);
  if (ec) return false;
  const std::string vid = Lower4(device.vendorId), pid = Lower4(device.productId);
  const std::string busPort = std::to_string(node + 1);
  bool ok = true;
  // The USB device: what hidapi reads for the strings, the release and the vendor and product.
  ok &= WriteFile(p.usbDevice / "uevent",
                  "MAJOR=189\nMINOR=" + busPort + "\nDEVNAME=bus/usb/001/" + busPort +
                      "\nDEVTYPE=usb_device\nDRIVER=usb\nPRODUCT=" + vid + "/" + pid + "/100\n");
  ok &= WriteFile(p.usbDevice / "idVendor", vid + "\n");
  ok &= WriteFile(p.usbDevice / "idProduct", pid + "\n");
  ok &= WriteFile(p.usbDevice / "bcdDevice", "0100\n");
  ok &= WriteFile(p.usbDevice / "manufacturer", device.manufacturer + "\n");
  ok &= WriteFile(p.usbDevice / "product", device.product + "\n");
  ok &= WriteFile(p.usbDevice / "serial", device.serial + "\n");
  fs::create_symlink("/sys/bus/usb", p.usbDevice / "subsystem", ec);
  ok &= !ec;
  // The interface, for the interface number.
  ok &=
      WriteFile(p.interface / "uevent", "DEVTYPE=usb_interface\nDRIVER=usbhid\nINTERFACE=3/0/0\n");
  ok &= WriteFile(p.interface / "bInterfaceNumber", "00\n");
  fs::create_symlink("/sys/bus/usb", p.interface / "subsystem", ec);
  ok &= !ec;
  // The HID device: bus, vendor and product, name and serial, and the report descriptor.
  ok &= WriteFile(p.hid / "uevent",
                  "DRIVER=hid-generic\nHID_ID=0003:0000" + Hex4(device.vendorId) + ":0000" +
                      Hex4(device.productId) + "\nHID_NAME=" + device.manufacturer + " " +
                      device.product + "\nHID_PHYS=usb-0000:00:14.0-" + busPort +
                      "/input0\nHID_UNIQ=" + device.serial + "\nMODALIAS=hid:b0003g0001v0000" +
                      Hex4(device.vendorId) + "p0000" + Hex4(device.productId) + "\n");
  ok &= WriteFile(p.hid / "report_descriptor", std::string(descriptor.begin(), descriptor.end()));
  fs::create_symlink("/sys/bus/hid", p.hid / "subsystem", ec);
  ok &= !ec;
  // The hidraw node, last: enumeration finds it through the class link.
  const std::string name = "hidraw" + std::to_string(node);
  ok &= WriteFile(p.hidraw / "uevent", "MAJOR=" + std::to_string(kHidrawMajor) + "\nMINOR=" +
                                           std::to_string(node) + "\nDEVNAME=" + name + "\n");
  ok &=
      WriteFile(p.hidraw / "dev", std::to_string(kHidrawMajor) + ":" + std::to_string(node) + "\n");
  fs::create_symlink("/sys/class/hidraw", p.hidraw / "subsystem", ec);
  ok &= !ec;
  fs::create_directory_symlink("../..", p.hidraw / "device", ec);
  ok &= !ec;
  fs::create_directory_symlink(fs::path("../..") / p.hidraw.lexically_relative("/sys"), p.classLink,
                               ec);
  return ok && !ec;
}

void RemoveSysfs(int node, const StandInDevice& device) {
  const SysfsPaths p = PathsOf(node, device);
  std::error_code ec;
  fs::remove(p.classLink, ec);
  fs::remove_all(p.usbDevice, ec);
}

void AppendItem(std::vector<uint8_t>& out, uint8_t tag, unsigned value) {
  if (value <= 0xFF) {
    out.insert(out.end(), {static_cast<uint8_t>(tag | 1), static_cast<uint8_t>(value)});
  } else {
    out.insert(out.end(), {static_cast<uint8_t>(tag | 2), static_cast<uint8_t>(value & 0xFF),
                           static_cast<uint8_t>(value >> 8)});
  }
}

}  // namespace

StandInDevice NumberedAdaptor() {
  StandInDevice device;
  device.reports = {{1, 4}, {2, 8}, {3, 9}, {4, 64}};
  return device;
}

StandInDevice UnnumberedAdaptor(uint16_t length) {
  StandInDevice device;
  device.reports = {{0, length}};
  return device;
}

std::vector<uint8_t> ReportDescriptorOf(const StandInDevice& device) {
  std::vector<uint8_t> d = {0x06, 0x00, 0xFF,  // usage page (vendor defined)
                            0x09, 0x01,        // usage 1
                            0xA1, 0x01,        // collection (application)
                            0x15, 0x00,        // logical minimum 0
                            0x26, 0xFF, 0x00,  // logical maximum 255
                            0x75, 0x08};       // report size 8 bits
  for (const StandInReport& r : device.reports) {
    if (r.id != 0) AppendItem(d, 0x84, r.id);     // report ID
    AppendItem(d, 0x94, r.length);                // report count
    d.insert(d.end(), {0x09, 0x01, 0x81, 0x02});  // usage, input (data, variable, absolute)
    AppendItem(d, 0x94, r.length);
    d.insert(d.end(), {0x09, 0x01, 0x91, 0x02});  // usage, output
  }
  d.push_back(0xC0);  // end collection
  return d;
}

// ---------------------------------------------------------------------------------------------

struct HidrawStandIn::Device {
  int node = -1;
  StandInDevice spec;
  std::vector<uint8_t> descriptor;
  std::shared_ptr<emu::Emulator> emulator;
  bool gone = false;
  std::vector<std::vector<uint8_t>> written;
  std::set<uint64_t> handles;

  bool Numbered() const { return !spec.reports.empty() && spec.reports[0].id != 0; }
  // The input report as the kernel hands it out: the report number and the report's declared
  // length for a numbered device, the declared length alone otherwise. The emulated adaptor
  // gives report ID first, padded to its input length. Empty for a report the descriptor lacks.
  std::vector<uint8_t> AsRead(const std::vector<uint8_t>& report) const {
    if (report.empty()) return {};
    const uint8_t id = Numbered() ? report[0] : 0;
    for (const StandInReport& r : spec.reports) {
      if (r.id != id) continue;
      std::vector<uint8_t> out(report.begin() + (Numbered() ? 0 : 1), report.end());
      out.resize(r.length + (Numbered() ? 1u : 0u), 0);
      return out;
    }
    return {};
  }
};

struct HidrawStandIn::Handle {
  std::shared_ptr<Device> device;
  bool nonBlocking = false;
  std::deque<std::vector<uint8_t>> queue;
  fuse_pollhandle* poll = nullptr;
  std::deque<std::pair<fuse_req_t, size_t>> parkedReads;
};

// The FUSE low-level callbacks, forwarded to the stand-in.
struct FuseOps {
  static HidrawStandIn& Self(fuse_req_t req) {
    return *static_cast<HidrawStandIn*>(fuse_req_userdata(req));
  }
  static void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Self(req).Lookup(req, parent, name);
  }
  static void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    Self(req).GetAttr(req, ino);
  }
  static void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Self(req).Open(req, ino, fi);
  }
  static void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info* fi) {
    Self(req).Read(req, fi->fh, size);
  }
  static void Write(fuse_req_t req, fuse_ino_t, const char* buf, size_t size, off_t,
                    fuse_file_info* fi) {
    Self(req).Write(req, fi->fh, buf, size);
  }
  static void Flush(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }
  static void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    Self(req).Release(req, fi->fh);
  }
  static void Poll(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, fuse_pollhandle* ph) {
    Self(req).Poll(req, fi->fh, ph);
  }
  static void Ioctl(fuse_req_t req, fuse_ino_t, unsigned int cmd, void*, fuse_file_info* fi,
                    unsigned flags, const void*, size_t, size_t outSize) {
    if (flags & FUSE_IOCTL_COMPAT) {
      fuse_reply_err(req, ENOSYS);
      return;
    }
    Self(req).Ioctl(req, fi->fh, cmd, outSize);
  }
};

namespace {

struct stat AttrOf(fuse_ino_t ino) {
  struct stat st {};
  st.st_ino = ino;
  if (ino == kRootInode) {
    st.st_mode = S_IFDIR | 0755;
    st.st_nlink = 2;
  } else {
    // A regular file: a character device inode would send opens to a kernel driver instead.
    st.st_mode = S_IFREG | 0666;
    st.st_nlink = 1;
  }
  return st;
}

}  // namespace

void HidrawStandIn::Lookup(void* request, uint64_t parent, const char* name) {
  auto req = static_cast<fuse_req_t>(request);
  std::unique_lock<std::mutex> lock(mutex_);
  if (parent == kRootInode) {
    for (const auto& [node, device] : devices_) {
      if ("hidraw" + std::to_string(node) != name) continue;
      lock.unlock();
      fuse_entry_param entry{};
      entry.ino = InodeOf(node);
      entry.attr = AttrOf(entry.ino);
      fuse_reply_entry(req, &entry);
      return;
    }
  }
  lock.unlock();
  fuse_reply_err(req, ENOENT);
}

void HidrawStandIn::GetAttr(void* request, uint64_t ino) {
  const struct stat st = AttrOf(ino);
  fuse_reply_attr(static_cast<fuse_req_t>(request), &st, 0);
}

void HidrawStandIn::Open(void* request, uint64_t ino, void* info) {
  auto req = static_cast<fuse_req_t>(request);
  auto fi = static_cast<fuse_file_info*>(info);
  std::unique_lock<std::mutex> lock(mutex_);
  std::shared_ptr<Device> device;
  for (const auto& [node, d] : devices_)
    if (InodeOf(node) == ino) device = d;
  if (!device || device->gone) {
    lock.unlock();
    fuse_reply_err(req, ENODEV);
    return;
  }
  // The node's permissions when no udev rule lets the user write: root passes any mode check,
  // so the refusal is made here, as the kernel makes it for a user.
  if ((fi->flags & O_ACCMODE) != O_RDONLY && device->spec.denyWrite) {
    lock.unlock();
    fuse_reply_err(req, EACCES);
    return;
  }
  auto handle = std::make_shared<Handle>();
  handle->device = device;
  handle->nonBlocking = (fi->flags & O_NONBLOCK) != 0;
  const uint64_t id = nextHandle_++;
  handles_[id] = handle;
  device->handles.insert(id);
  lock.unlock();
  fi->fh = id;
  fi->direct_io = 1;  // every read and write reaches us whole, as one report
  fi->nonseekable = 1;
  fuse_reply_open(req, fi);
}

void HidrawStandIn::Read(void* request, uint64_t fh, size_t size) {
  auto req = static_cast<fuse_req_t>(request);
  std::unique_lock<std::mutex> lock(mutex_);
  const auto it = handles_.find(fh);
  if (it == handles_.end()) {
    lock.unlock();
    fuse_reply_err(req, EBADF);
    return;
  }
  Handle& handle = *it->second;
  if (!handle.queue.empty()) {
    const std::vector<uint8_t> report = std::move(handle.queue.front());
    handle.queue.pop_front();
    lock.unlock();
    fuse_reply_buf(req, reinterpret_cast<const char*>(report.data()),
                   std::min(size, report.size()));
    return;
  }
  const int error = handle.device->gone ? EIO : handle.nonBlocking ? EAGAIN : 0;
  if (error != 0) {
    lock.unlock();
    fuse_reply_err(req, error);
    return;
  }
  handle.parkedReads.emplace_back(req, size);  // answered by the next report or the unplug
}

void HidrawStandIn::Write(void* request, uint64_t fh, const char* buffer, size_t size) {
  auto req = static_cast<fuse_req_t>(request);
  std::unique_lock<std::mutex> lock(mutex_);
  const auto it = handles_.find(fh);
  int error = 0;
  if (it == handles_.end()) {
    error = EBADF;
  } else if (it->second->device->gone) {
    error = ENODEV;
  } else if (size < 2 || size > kMaxWrite) {
    error = EINVAL;
  } else {
    // Hold the device: the emulator may pull the plug from inside.
    const std::shared_ptr<Device> device = it->second->device;
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    device->written.emplace_back(bytes, bytes + size);
    // Without report numbers the leading 0 stays behind; the emulated adaptor takes every report
    // report ID first, so it gets the 0 in that place.
    if (!device->emulator->OnOutputReport(bytes, size)) error = EIO;
  }
  lock.unlock();
  if (error != 0)
    fuse_reply_err(req, error);
  else
    fuse_reply_write(req, size);
}

void HidrawStandIn::Poll(void* request, uint64_t fh, fuse_pollhandle* ph) {
  auto req = static_cast<fuse_req_t>(request);
  std::unique_lock<std::mutex> lock(mutex_);
  const auto it = handles_.find(fh);
  if (it == handles_.end()) {
    lock.unlock();
    if (ph) fuse_pollhandle_destroy(ph);
    fuse_reply_err(req, EBADF);
    return;
  }
  Handle& handle = *it->second;
  unsigned mask = POLLOUT | POLLWRNORM;
  if (!handle.queue.empty()) mask |= POLLIN | POLLRDNORM;
  if (handle.device->gone) mask |= POLLERR | POLLHUP;
  if (ph) {
    if (handle.poll) fuse_pollhandle_destroy(handle.poll);
    handle.poll = ph;  // the kernel waits for a word when the file becomes ready
  }
  lock.unlock();
  fuse_reply_poll(req, mask);
}

void HidrawStandIn::Ioctl(void* request, uint64_t fh, unsigned int cmd, size_t outSize) {
  auto req = static_cast<fuse_req_t>(request);
  std::unique_lock<std::mutex> lock(mutex_);
  const auto it = handles_.find(fh);
  if (it == handles_.end() || it->second->device->gone) {
    lock.unlock();
    fuse_reply_err(req, it == handles_.end() ? EBADF : ENODEV);
    return;
  }
  const std::shared_ptr<Device> device = it->second->device;
  lock.unlock();
  switch (cmd) {
    case HIDIOCGRDESCSIZE: {
      const int size = static_cast<int>(device->descriptor.size());
      fuse_reply_ioctl(req, 0, &size, sizeof size);
      return;
    }
    case HIDIOCGRDESC: {
      // The caller's size field cannot be seen here (the request passes no input for a read
      // ioctl); the whole descriptor is given, which is what a caller asking for the size from
      // HIDIOCGRDESCSIZE gets from the kernel too.
      auto descriptor = std::make_unique<hidraw_report_descriptor>();
      descriptor->size = static_cast<uint32_t>(device->descriptor.size());
      std::copy(device->descriptor.begin(), device->descriptor.end(), descriptor->value);
      fuse_reply_ioctl(req, 0, descriptor.get(), std::min(outSize, sizeof *descriptor));
      return;
    }
    case HIDIOCGRAWINFO: {
      hidraw_devinfo info{};
      info.bustype = BUS_USB;
      info.vendor = static_cast<int16_t>(device->spec.vendorId);
      info.product = static_cast<int16_t>(device->spec.productId);
      fuse_reply_ioctl(req, 0, &info, sizeof info);
      return;
    }
    default:
      fuse_reply_err(req, ENOTTY);
  }
}

void HidrawStandIn::Release(void* request, uint64_t fh) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto it = handles_.find(fh);
  if (it != handles_.end()) {
    Handle& handle = *it->second;
    if (handle.poll) fuse_pollhandle_destroy(handle.poll);
    handle.poll = nullptr;
    handle.device->handles.erase(fh);
    handles_.erase(it);
  }
  lock.unlock();
  closed_.notify_all();
  fuse_reply_err(static_cast<fuse_req_t>(request), 0);
}

void HidrawStandIn::WakeLocked(Handle& handle) {
  while (!handle.parkedReads.empty() && (!handle.queue.empty() || handle.device->gone)) {
    const auto [req, size] = handle.parkedReads.front();
    handle.parkedReads.pop_front();
    if (handle.queue.empty()) {
      fuse_reply_err(req, EIO);
      continue;
    }
    const std::vector<uint8_t> report = std::move(handle.queue.front());
    handle.queue.pop_front();
    fuse_reply_buf(req, reinterpret_cast<const char*>(report.data()),
                   std::min(size, report.size()));
  }
  if (handle.poll) {
    fuse_lowlevel_notify_poll(handle.poll);
    fuse_pollhandle_destroy(handle.poll);
    handle.poll = nullptr;
  }
}

void HidrawStandIn::DeliverLocked(Device& device, const std::vector<uint8_t>& report) {
  const std::vector<uint8_t> asRead = device.AsRead(report);
  if (asRead.empty()) return;  // a report number the descriptor does not declare
  for (const uint64_t id : device.handles) {
    Handle& handle = *handles_.at(id);
    if (handle.queue.size() < kQueueLimit) handle.queue.push_back(asRead);
    WakeLocked(handle);
  }
}

void HidrawStandIn::UnplugLocked(int node) {
  const auto it = devices_.find(node);
  if (it == devices_.end()) return;
  Device& device = *it->second;
  device.gone = true;
  for (const uint64_t id : device.handles)
    WakeLocked(*handles_.at(id));
  // The node and the sysfs entries go; files open on the device stay open, and fail.
  ::unlink(NodePath(node).c_str());
  RemoveSysfs(node, device.spec);
  devices_.erase(it);
}

void HidrawStandIn::DeliveryLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (pending_.empty()) {
      deliveryWake_.wait(lock);
      continue;
    }
    const auto next =
        std::min_element(pending_.begin(), pending_.end(),
                         [](const Pending& a, const Pending& b) { return a.due < b.due; });
    if (next->due > std::chrono::steady_clock::now()) {
      deliveryWake_.wait_until(lock, next->due);
      continue;
    }
    const Pending due = std::move(*next);
    pending_.erase(next);
    if (const auto device = due.device.lock(); device && !device->gone)
      DeliverLocked(*device, due.report);
  }
}

// ---------------------------------------------------------------------------------------------

std::string HidrawStandIn::PrepareNamespace() {
  auto fail = [](const std::string& why) {
    g_unavailable = why;
    return why;
  };
  if (::geteuid() != 0) return fail("the hidraw stand-in needs root (it mounts in a namespace)");
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return fail(Errno("no usable /dev/fuse"));
  if (::unshare(CLONE_NEWNS) != 0) return fail(Errno("unshare(CLONE_NEWNS)"));
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return fail(Errno("making the mounts private"));

  char root[] = "/tmp/vestrel-hidraw-XXXXXX";
  if (!::mkdtemp(root)) return fail(Errno("mkdtemp"));
  g_root = root;
  if (::mount("tmpfs", root, "tmpfs", 0, "mode=0755") != 0) return fail(Errno("tmpfs"));
  const fs::path base(g_root);
  std::error_code ec;
  for (const char* dir : {"sys/bus/usb", "sys/bus/hid", "sys/class/hidraw", "sys/devices", "olddev",
                          "dev", "fusectl", "udev"})
    fs::create_directories(base / dir, ec);
  if (ec) return fail("cannot build the stand-in's folders: " + ec.message());

  // /dev: a folder of our own, where the hidraw nodes can be made, with links to every node of
  // the real /dev (kept under olddev with everything mounted below it).
  const std::string oldDev = (base / "olddev").string();
  if (::mount("/dev", oldDev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
    return fail(Errno("binding /dev"));
  for (const auto& entry : fs::directory_iterator(oldDev, ec))
    fs::create_symlink(entry.path(), base / "dev" / entry.path().filename(), ec);
  if (::mount((base / "dev").c_str(), "/dev", nullptr, MS_BIND, nullptr) != 0)
    return fail(Errno("mounting the private /dev"));
  // /sys holds only the stand-in devices.
  if (::mount((base / "sys").c_str(), "/sys", nullptr, MS_BIND, nullptr) != 0)
    return fail(Errno("mounting the private /sys"));
  // No udev daemon answers for these devices: without /run/udev/control the tool sees none and
  // watches by enumerating about once a second.
  if (fs::is_directory("/run/udev") &&
      ::mount((base / "udev").c_str(), "/run/udev", nullptr, MS_BIND, nullptr) != 0)
    return fail(Errno("hiding /run/udev"));
  // The FUSE control file system, to end the session even with a file left open.
  ::mount("fusectl", (base / "fusectl").c_str(), "fusectl", 0, nullptr);
  return {};
}

const std::string& HidrawStandIn::UnavailableReason() {
  return g_unavailable;
}

void HidrawStandIn::CleanUp() {
  if (g_root.empty()) return;
  ::umount2(g_root.c_str(), MNT_DETACH);
  ::rmdir(g_root.c_str());
}

std::string HidrawStandIn::NodePath(int node) {
  return "/dev/hidraw" + std::to_string(node);
}

bool HidrawStandIn::Start(std::string* error) {
  if (!g_unavailable.empty() || g_root.empty()) {
    *error = g_unavailable.empty() ? "the namespace was not prepared" : g_unavailable;
    return false;
  }
  static const fuse_lowlevel_ops ops = [] {
    fuse_lowlevel_ops o{};
    o.lookup = FuseOps::Lookup;
    o.getattr = FuseOps::GetAttr;
    o.open = FuseOps::Open;
    o.read = FuseOps::Read;
    o.write = FuseOps::Write;
    o.flush = FuseOps::Flush;
    o.release = FuseOps::Release;
    o.poll = FuseOps::Poll;
    o.ioctl = FuseOps::Ioctl;
    return o;
  }();
  char program[] = "vestrel-hidraw";
  char* argv[] = {program, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, argv);
  session_ = fuse_session_new(&args, &ops, sizeof ops, this);
  fuse_opt_free_args(&args);
  if (!session_) {
    *error = "fuse_session_new failed";
    return false;
  }
  static int sessions = 0;
  mountPoint_ = g_root + "/fuse-" + std::to_string(++sessions);
  std::error_code ec;
  fs::create_directory(mountPoint_, ec);
  if (fuse_session_mount(session_, mountPoint_.c_str()) != 0) {
    fuse_session_destroy(session_);
    session_ = nullptr;
    *error = "cannot mount a FUSE file system here";
    return false;
  }
  loop_ = std::thread([this] { fuse_session_loop(session_); });
  watchdog_ = std::thread([this] { Watch(); });
  delivery_ = std::thread([this] { DeliveryLoop(); });
  // The connection's number, for ending it (see the destructor).
  struct stat st {};
  if (::stat(mountPoint_.c_str(), &st) == 0) connection_ = std::to_string(minor(st.st_dev));
  return true;
}

void HidrawStandIn::Watch() {
  std::unique_lock<std::mutex> lock(watchMutex_);
  if (watchWake_.wait_for(lock, kWatchdogLimit, [this] { return watchEnded_; })) return;
  // A thread of this process waits for an answer the session will never give (a request only
  // a fatal mistake leaves open): end the connection, which fails every waiting request, and
  // the run with it, rather than hang for good in a wait nothing can interrupt.
  std::fprintf(stderr, "hidraw stand-in: still running after %lld s, ending it\n",
               static_cast<long long>(kWatchdogLimit.count()));
  if (!connection_.empty()) WriteFile(fs::path(g_root) / "fusectl" / connection_ / "abort", "1");
  std::abort();
}

HidrawStandIn::~HidrawStandIn() {
  if (!session_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!devices_.empty())
      UnplugLocked(devices_.begin()->first);
    stopping_ = true;
    for (auto& [node, device] : everPlugged_) {
      device->emulator->sendInputReport = nullptr;
      device->emulator->unplug = nullptr;
    }
  }
  deliveryWake_.notify_all();
  delivery_.join();

  fuse_session_exit(session_);
  ::umount2(mountPoint_.c_str(), MNT_DETACH);
  // Unmounting alone ends the session only once no file is open on it any more: ending the
  // connection through the control file system ends it now.
  if (!connection_.empty()) WriteFile(fs::path(g_root) / "fusectl" / connection_ / "abort", "1");
  loop_.join();
  fuse_session_unmount(session_);  // finds it unmounted; frees what the mount kept
  {
    std::lock_guard<std::mutex> lock(watchMutex_);
    watchEnded_ = true;
  }
  watchWake_.notify_all();
  watchdog_.join();
  for (auto& [id, handle] : handles_)  // files the session ended while they were open
    if (handle->poll) fuse_pollhandle_destroy(handle->poll);
  fs::remove(mountPoint_);
  fuse_session_destroy(session_);
}

int HidrawStandIn::Plug(std::shared_ptr<emu::Emulator> emulator, const StandInDevice& spec) {
  std::lock_guard<std::mutex> lock(mutex_);
  int node = 0;
  while (devices_.count(node) != 0)
    ++node;  // the lowest free number, as the kernel gives them
  auto device = std::make_shared<Device>();
  device->node = node;
  device->spec = spec;
  device->descriptor = ReportDescriptorOf(spec);
  device->emulator = std::move(emulator);
  std::weak_ptr<Device> weak = device;
  // Both run inside Emulator::OnOutputReport, with the mutex held.
  device->emulator->sendInputReport = [this, weak](std::vector<uint8_t> report, uint32_t delayMs) {
    pending_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), weak,
                        std::move(report)});
    deliveryWake_.notify_one();
  };
  device->emulator->unplug = [this, weak] {
    if (const auto d = weak.lock(); d && !d->gone) UnplugLocked(d->node);
  };
  if (!WriteSysfs(node, spec, device->descriptor)) return -1;
  std::error_code ec;
  fs::create_symlink(fs::path(mountPoint_) / ("hidraw" + std::to_string(node)), NodePath(node), ec);
  if (ec) {
    RemoveSysfs(node, spec);
    return -1;
  }
  devices_[node] = device;
  everPlugged_[node] = device;
  return node;
}

void HidrawStandIn::Unplug(int node) {
  std::lock_guard<std::mutex> lock(mutex_);
  UnplugLocked(node);
}

std::vector<std::vector<uint8_t>> HidrawStandIn::Written(int node) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = everPlugged_.find(node);
  return it == everPlugged_.end() ? std::vector<std::vector<uint8_t>>{} : it->second->written;
}

bool HidrawStandIn::WaitUntilClosed(int node, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return closed_.wait_for(lock, limit, [&] {
    const auto it = everPlugged_.find(node);
    return it == everPlugged_.end() || it->second->handles.empty();
  });
}

int HidrawStandIn::OpenFiles(int node) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = everPlugged_.find(node);
  return it == everPlugged_.end() ? 0 : static_cast<int>(it->second->handles.size());
}

}  // namespace vestrel::testing
