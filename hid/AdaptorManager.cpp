#include "hid/AdaptorManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "core/DiagnosticLog.h"

namespace vestrel {

std::string AdaptorEntryText(const std::string& product, uint16_t vendorId, uint16_t productId) {
  if (!product.empty()) return product;
  char text[32];
  std::snprintf(text, sizeof text, "Device VID=%04X PID=%04X", static_cast<unsigned>(vendorId),
                static_cast<unsigned>(productId));
  return text;
}

std::string DeviceListModel::Text(int index) const {
  if (index < 0 || index >= Count()) return {};
  return entries_[static_cast<size_t>(index)].text;
}

HidDevice* DeviceListModel::Device(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return entries_[static_cast<size_t>(index)].device.get();
}

AdaptorManager::AdaptorManager(HidController& hidCtl, Clock& clock, SessionState& state,
                               std::function<void()> enableTimer)
    : hidCtl_(hidCtl), clock_(clock), state_(state), enableTimer_(std::move(enableTimer)) {
  hidCtl_.SetDeviceChangeHandler([this] { HidCtlDeviceChange(); });
}

AdaptorManager::~AdaptorManager() {
  hidCtl_.SetDeviceChangeHandler({});
  ReleaseBinding();
  // Returning the devices stops their readers before the list goes.
  devList_.entries_.clear();
}

bool AdaptorManager::AdaptorPresent() const {
  return devList_.Count() > 0 && devList_.ItemIndex() >= 0;
}

void AdaptorManager::ReleaseBinding() {
  // Clearing the data event waits for the reader's end: no report of the old binding arrives after.
  if (currentDevice_) {
    currentDevice_->SetDataHandler({});
    NoteEvent("adaptor unbound");
  }
  currentDevice_ = nullptr;
  lock_.reset();
}

void AdaptorManager::SetHeld(bool held, const std::string& holder) {
  holder_ = held ? holder : std::string();
  if (held == held_) return;
  held_ = held;
  if (held) {
    if (DiagnosticLog* log = ActiveDiagnosticLog())
      log->Event("adaptor held by " + (holder.empty() ? std::string("another program") : holder));
  }
  if (heldChanged_) heldChanged_(held);
}

void AdaptorManager::SetWithoutAccess(bool withoutAccess, const std::string& entryText) {
  if (withoutAccess == withoutAccess_) return;
  withoutAccess_ = withoutAccess;
  if (withoutAccess) {
    NoteEvent("adaptor " + entryText + " cannot be opened for reading and writing");
  }
  if (accessChanged_) accessChanged_(withoutAccess);
}

bool AdaptorManager::HidCtlEnumerate(HidDevice& hidDev, int idx) {
  if (listGone_) return true;
  if (hidDev.VendorId() != kAdaptorVendorId || hidDev.ProductId() != kAdaptorProductId) return true;
  DeviceListModel::Entry entry;
  entry.text = AdaptorEntryText(hidDev.ProductName(), hidDev.VendorId(), hidDev.ProductId());
  devList_.entries_.push_back(std::move(entry));
  devList_.entries_.back().device = hidCtl_.CheckOut(idx);
  if (preferredPath_.empty() || hidDev.Path() == preferredPath_)
    devList_.itemIndex_ = devList_.Count() - 1;
  return true;
}

void AdaptorManager::HidCtlDeviceChange() {
  if (listGone_) return;
  // No device object may be used after it went back to the controller.
  ReleaseBinding();
  for (auto& entry : devList_.entries_)
    entry.device.reset();
  devList_.entries_.clear();
  devList_.itemIndex_ = -1;
  hidCtl_.Enumerate([this](HidDevice& hidDev, int idx) { return HidCtlEnumerate(hidDev, idx); });
  SelectAdaptor();
}

void AdaptorManager::SelectAdaptor() {
  ReleaseBinding();
  HidDevice* device = devList_.Device(devList_.ItemIndex());
  if (!device) {
    SetWithoutAccess(false, {});
    SetHeld(false, {});
    if (bindingChanged_) bindingChanged_();
    return;
  }
  if (exclusive_ && !device->Path().empty()) {
    std::string holder;
    lock_ = AdaptorLock::Acquire(device->Path(), &holder);
    if (!lock_) {
      SetWithoutAccess(false, {});
      SetHeld(true, holder);
      // The poll timer tries again until the holder lets go.
      if (enableTimer_) enableTimer_();
      return;
    }
  }
  SetHeld(false, {});
  currentDevice_ = device;
  lastBound_ = {true, device->VendorId(), device->ProductId(), device->ProductName(),
                device->Path()};
  currentDevice_->SetReadSleepTime(hidCtl_.DevThreadSleepTime);
  rxReport_.fill(0);
  rxLength_ = 0;
  rxReady_ = 0;
  const bool opened = currentDevice_->OpenedReadWrite();
  const std::string text = devList_.Text(devList_.ItemIndex());
  NoteEvent("adaptor bound: " + text + (opened ? "" : " (not open for reading and writing)"));
  if (opened) {
    currentDevice_->SetDataHandler(
        [this](HidDevice& hidDev, uint8_t reportId, const uint8_t* data, uint16_t size) {
          OnAdaptorData(hidDev, reportId, data, size);
        });
  }
  SetWithoutAccess(!opened, text);
  if (enableTimer_) enableTimer_();
  if (bindingChanged_) bindingChanged_();
}

int AdaptorManager::SendReport(const uint8_t* frame, int length) {
  if (!currentDevice_) return 0;
  // A frame travels whole after the report ID, or not at all.
  if (length < 0 || length > kMaxFrameLength || (length > 0 && !frame)) return 0;

  std::array<uint8_t, kReportBufferSize> report{};
  report[0] = ReportIdForFrameLength(static_cast<size_t>(length));
  if (length > 0) std::memcpy(report.data() + 1, frame, static_cast<size_t>(length));

  // The device's output report length is what gets written. The buffer holds a report ID and 64
  // bytes, which every frame of the link fits; a device announcing a longer output report gets
  // those 65 bytes rather than bytes from beyond the buffer.
  const size_t reportLength =
      std::min<size_t>(currentDevice_->OutputReportLength(), kReportBufferSize);
  // An output report too short for the frame would cut it: that write would be reported as
  // success while the ESC gets half a frame.
  if (reportLength < static_cast<size_t>(length) + 1) return 0;
  // A report that arrived before this frame goes out cannot be its answer (an adaptor or ESC that
  // repeats an answer late would otherwise answer the next frame with it): empty the mailbox.
  rxReport_.fill(0);
  rxLength_ = 0;
  rxReady_ = 0;
  const bool written = currentDevice_->WriteReport(report.data(), reportLength);
  if (DiagnosticLog* log = ActiveDiagnosticLog()) {
    log->Frame(DiagnosticLog::Kind::Host, report.data(), reportLength);
    if (!written) log->Event("the report above could not be written");
  }
  return written ? 1 : 0;
}

int AdaptorManager::ReceiveReport(uint8_t* buffer, uint32_t limitMs) {
  if (!currentDevice_ || !buffer) return 0;

  // The adaptor gets its 5 ms even when a report waits already.
  WaitMs(clock_, 5);
  // Pump while nothing is ready and no more than the limit has passed: the wait ends once more
  // than `limitMs` went by.
  const uint32_t timeout = limitMs == std::numeric_limits<uint32_t>::max() ? limitMs : limitMs + 1;
  clock_.WaitUntil([this] { return rxReady_ != 0; }, timeout);

  return TakeMailbox(buffer);
}

int AdaptorManager::TakeMailbox(uint8_t* buffer) {
  // Nothing came, or something that is not a frame: dropped.
  const bool frame = rxReady_ != 0 && rxReport_[0] == state_.FrameHead;
  if (frame) std::memcpy(buffer, rxReport_.data(), rxLength_);
  rxReport_.fill(0);
  rxReady_ = 0;
  return frame ? 1 : 0;
}

int AdaptorManager::ReceiveReportThenPause(uint8_t* buffer, uint32_t limitMs, uint32_t pauseMs) {
  if (pauseMs == 0 || limitMs == std::numeric_limits<uint32_t>::max()) {
    const int taken = ReceiveReport(buffer, limitMs);
    if (taken != 0) WaitMs(clock_, pauseMs);
    return taken;
  }
  if (!currentDevice_ || !buffer) return 0;

  // ReceiveReport takes the report when its 5 ms end, and the pause runs from there: two
  // wake-ups per report, one of them only to look into the mailbox. Here one sleep covers both,
  // and what would have been taken when the 5 ms ended is decided as reports arrive (the loop
  // wakes for those anyway): a report arriving after that moment either finds the one that was
  // due to be taken, which is set aside, or is itself taken on arrival, as ReceiveReport would.
  DeferredTake take;
  take.atUs = clock_.TickUs() + 5000;
  deferred_ = &take;
  clock_.WaitUntil([&take] { return take.state == DeferredTake::State::Late; }, 5 + pauseMs);
  deferred_ = nullptr;

  switch (take.state) {
    case DeferredTake::State::Taken: {
      // Taken when the 5 ms ended; the pause has run out since.
      const bool frame = take.ready && take.report[0] == state_.FrameHead;
      if (frame) std::memcpy(buffer, take.report.data(), take.length);
      return frame ? 1 : 0;
    }
    case DeferredTake::State::Late: {
      // Arrived after the 5 ms and taken then: the pause runs from now.
      const int taken = TakeMailbox(buffer);
      if (taken != 0) WaitMs(clock_, pauseMs);
      return taken;
    }
    case DeferredTake::State::Pending:
      break;
  }
  // No report arrived after the 5 ms: the mailbox holds what was there when they ended.
  if (rxReady_ != 0) return TakeMailbox(buffer);
  // Nothing at all so far: the rest of the receive's limit, then the pause from the report.
  const uint32_t limit = limitMs + 1;
  if (limit > pauseMs) clock_.WaitUntil([this] { return rxReady_ != 0; }, limit - pauseMs);
  const int taken = TakeMailbox(buffer);
  if (taken != 0) WaitMs(clock_, pauseMs);
  return taken;
}

void AdaptorManager::OnAdaptorData(HidDevice& hidDev, uint8_t reportId, const uint8_t* data,
                                   uint16_t size) {
  // A report of a device that is no longer bound (delivered while the binding changed) is not ours.
  if (&hidDev != currentDevice_) return;
  if (DiagnosticLog* log = ActiveDiagnosticLog()) {
    // As it came, report ID first (the frame itself does not need the ID).
    std::vector<uint8_t> report;
    report.reserve(size_t{1} + (data ? size : 0));
    report.push_back(reportId);
    if (data) report.insert(report.end(), data, data + size);
    log->Frame(DiagnosticLog::Kind::Esc, report.data(), report.size());
  }
  bool takenOnArrival = false;
  if (deferred_ && deferred_->state == DeferredTake::State::Pending &&
      clock_.TickUs() > deferred_->atUs) {
    if (rxReady_ != 0) {
      // The report in the mailbox was the one to take when the 5 ms ended.
      deferred_->report = rxReport_;
      deferred_->length = rxLength_;
      deferred_->ready = true;
      deferred_->state = DeferredTake::State::Taken;
    } else {
      takenOnArrival = true;
    }
  }
  // More than the mailbox holds is cut to fit.
  const uint16_t length =
      data ? static_cast<uint16_t>(std::min<size_t>(size, kReportBufferSize)) : uint16_t{0};
  rxLength_ = length;
  rxReport_.fill(0);
  if (length > 0) std::memcpy(rxReport_.data(), data, length);
  rxReady_ = 1;
  if (takenOnArrival) deferred_->state = DeferredTake::State::Late;
}

}  // namespace vestrel
