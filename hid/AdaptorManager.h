// Adaptor discovery and the report exchange of the main controller: the list of adaptors found
// among the HID devices, the binding of the selected one, and the one-report mailbox its reports
// land in. The controller (TfrmMain) owns one of these; the link layer sees it as a ReportPort.
// Every report written and received, and each binding, is recorded in the active diagnostic log.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Adaptor.h"
#include "core/Clock.h"
#include "core/State.h"
#include "hid/AdaptorLock.h"
#include "hid/HidController.h"
#include "hid/ReportPort.h"

namespace vestrel {

// A report ID and 64 bytes: the size of the output report buffer and of the receive mailbox.
constexpr size_t kReportBufferSize = 65;
constexpr int kMaxFrameLength = 64;

// Entry text of an adaptor: its product string, or "Device VID=%04X PID=%04X" when it has none.
std::string AdaptorEntryText(const std::string& product, uint16_t vendorId, uint16_t productId);

// The list of discovered adaptors (DevListBox): entries in enumeration order, each with its text
// and the device checked out for it, and the selected entry (-1 for none). The window may show it;
// only AdaptorManager changes it.
class DeviceListModel {
 public:
  int Count() const { return static_cast<int>(entries_.size()); }
  // Text of the entry at `index`; empty for an index out of range.
  std::string Text(int index) const;
  // Device attached to the entry at `index`; null for an index out of range or an entry whose
  // check-out failed.
  HidDevice* Device(int index) const;
  int ItemIndex() const { return itemIndex_; }

 private:
  friend class AdaptorManager;
  struct Entry {
    std::string text;
    std::unique_ptr<HidDevice> device;
  };
  std::vector<Entry> entries_;
  int itemIndex_ = -1;
};

class AdaptorManager : public ReportPort {
 public:
  // Registers itself as the device-change handler of `hidCtl`. `enableTimer` starts Timer1.
  AdaptorManager(HidController& hidCtl, Clock& clock, SessionState& state,
                 std::function<void()> enableTimer);
  ~AdaptorManager() override;

  AdaptorManager(const AdaptorManager&) = delete;
  AdaptorManager& operator=(const AdaptorManager&) = delete;

  // ReportPort.
  bool AdaptorPresent() const override;
  int SendReport(const uint8_t* frame, int length) override;
  int ReceiveReport(uint8_t* buffer, uint32_t limitMs) override;
  int ReceiveReportThenPause(uint8_t* buffer, uint32_t limitMs, uint32_t pauseMs) override;

  // Visits one HID device of the controller's list; lists and checks out adaptors. Always true.
  bool HidCtlEnumerate(HidDevice& hidDev, int idx);
  // Rebuilds the adaptor list from nothing and binds the selected adaptor again.
  void HidCtlDeviceChange();
  // Releases the current binding and binds the selected entry; starts Timer1 when it binds.
  void SelectAdaptor();
  // Data event of the bound device: stores the report in the mailbox, newest first.
  void OnAdaptorData(HidDevice& hidDev, uint8_t reportId, const uint8_t* data, uint16_t size);

  // The window is being destroyed: later device changes and enumerations do nothing.
  void WindowDestroyed() { listGone_ = true; }

  // The bound adaptor could not be opened for reading and writing (on Linux: no permission on its
  // hidraw node), so nothing can be exchanged with it.
  bool BoundWithoutAccess() const { return withoutAccess_; }
  // Called with the new value whenever BoundWithoutAccess() changes: once when such an adaptor is
  // bound, once when it goes or opens. Rebinding the same adaptor after another device came or
  // went does not call it again.
  void SetAccessChangeHandler(std::function<void(bool withoutAccess)> handler) {
    accessChanged_ = std::move(handler);
  }

  // Only the adaptor at this system path is selected (empty: the last one found, as always).
  void SetPreferredPath(std::string path) { preferredPath_ = std::move(path); }
  // Binding takes the adaptor's lock (AdaptorLock): an adaptor another program holds is selected
  // but not bound, and AdaptorHolder() names that program until a later binding succeeds.
  void SetExclusive(bool exclusive) { exclusive_ = exclusive; }
  bool AdaptorHeld() const { return held_; }
  const std::string& AdaptorHolder() const { return holder_; }
  // Called with the new value whenever AdaptorHeld() changes.
  void SetHeldChangeHandler(std::function<void(bool held)> handler) {
    heldChanged_ = std::move(handler);
  }

  // Called after every binding or release of the selected adaptor (an adaptor came, went, or was
  // chosen), once the new binding is in place.
  void SetBindingChangeHandler(std::function<void()> handler) {
    bindingChanged_ = std::move(handler);
  }

  const DeviceListModel& DevListBox() const { return devList_; }
  HidDevice* CurrentDevice() const { return currentDevice_; }
  // The adaptor bound last, as it was when bound: after it has gone, what a command used.
  struct BoundAdaptor {
    bool known = false;  // false until an adaptor was bound
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string productName;
    std::string path;
  };
  const BoundAdaptor& LastBound() const { return lastBound_; }
  const std::array<uint8_t, kReportBufferSize>& RxReport() const { return rxReport_; }
  uint16_t RxLength() const { return rxLength_; }
  bool RxReady() const { return rxReady_ != 0; }

 private:
  // A receive that sleeps through its 5 ms and the pause after it: the report it takes is the
  // one the mailbox holds when the 5 ms end, or the first to arrive after them.
  struct DeferredTake {
    enum class State { Pending, Taken, Late };
    uint64_t atUs = 0;  // when the 5 ms end
    State state = State::Pending;
    std::array<uint8_t, kReportBufferSize> report{};
    uint16_t length = 0;
    bool ready = false;
  };

  void ReleaseBinding();
  // Copies the mailbox to `buffer` when it holds a frame (1) and empties it either way.
  int TakeMailbox(uint8_t* buffer);
  void SetWithoutAccess(bool withoutAccess, const std::string& entryText);
  void SetHeld(bool held, const std::string& holder);

  HidController& hidCtl_;
  Clock& clock_;
  SessionState& state_;
  std::function<void()> enableTimer_;

  DeviceListModel devList_;
  bool listGone_ = false;
  HidDevice* currentDevice_ = nullptr;  // owned by its list entry
  BoundAdaptor lastBound_;

  bool withoutAccess_ = false;
  std::function<void(bool)> accessChanged_;
  std::string preferredPath_;
  bool exclusive_ = false;
  std::unique_ptr<AdaptorLock> lock_;
  bool held_ = false;
  std::string holder_;
  std::function<void(bool)> heldChanged_;
  std::function<void()> bindingChanged_;

  std::array<uint8_t, kReportBufferSize> rxReport_{};
  uint16_t rxLength_ = 0;
  uint32_t rxReady_ = 0;
  DeferredTake* deferred_ = nullptr;  // the receive sleeping through its 5 ms, if any
};

}  // namespace vestrel
