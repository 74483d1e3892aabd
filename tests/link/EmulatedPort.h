// A report port straight onto an emu::Emulator on a VirtualClock, with the report exchange's
// semantics: one-report mailbox (newest wins), a 5 ms wait before every receive, then up to the
// limit (the wait ends once more than the limit has passed), reports not starting with the frame
// head dropped. For link tests that want no adaptor discovery in between.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "core/VirtualClock.h"
#include "emulator/Emulator.h"
#include "hid/ReportPort.h"
#include "link/Frames.h"

namespace vestrel::testing {

class EmulatedPort : public ReportPort {
 public:
  EmulatedPort(VirtualClock& clock, emu::Emulator& emulator) : clock_(clock), emulator_(emulator) {
    emulator_.clock = &clock_;
    emulator_.sendInputReport = [this, alive = alive_](std::vector<uint8_t> report,
                                                       uint32_t delayMs) {
      clock_.Post(
          [this, alive, report = std::move(report)] {
            if (*alive && plugged_) Store(report);
          },
          delayMs);
    };
    emulator_.unplug = [this] { plugged_ = false; };
  }
  ~EmulatedPort() override {
    *alive_ = false;
    emulator_.sendInputReport = nullptr;
    emulator_.unplug = nullptr;
  }

  bool AdaptorPresent() const override { return plugged_; }

  int SendReport(const uint8_t* frame, int length) override {
    if (!plugged_ || length < 0 || length > 64) return 0;
    std::array<uint8_t, 65> report{};
    report[0] = frames::ReportIdForLength(static_cast<size_t>(length));
    std::memcpy(report.data() + 1, frame, static_cast<size_t>(length));
    return emulator_.OnOutputReport(report.data(),
                                    std::min<size_t>(emulator_.adaptor.outputReportLength, 65))
               ? 1
               : 0;
  }

  int ReceiveReport(uint8_t* buffer, uint32_t limitMs) override {
    if (!plugged_) return 0;
    WaitMs(clock_, 5);
    clock_.WaitUntil([this] { return ready_; }, limitMs + 1);
    if (!ready_ || mailbox_[0] != kFrameHead) {
      ready_ = false;
      mailbox_.fill(0);
      return 0;
    }
    std::memcpy(buffer, mailbox_.data(), length_);
    mailbox_.fill(0);
    ready_ = false;
    return 1;
  }

  // Delivers `frame` as an input report (report ID by its length) after `delayMs`, as if the ESC
  // had sent it.
  void Inject(const std::vector<uint8_t>& frame, uint32_t delayMs) {
    std::vector<uint8_t> report(65, 0);
    report[0] = frames::ReportIdForLength(frame.size());
    std::copy(frame.begin(), frame.begin() + static_cast<long>(std::min<size_t>(frame.size(), 64)),
              report.begin() + 1);
    clock_.Post(
        [this, alive = alive_, report] {
          if (*alive && plugged_) Store(report);
        },
        delayMs);
  }

  bool plugged_ = true;

 private:
  void Store(const std::vector<uint8_t>& report) {
    mailbox_.fill(0);
    length_ = std::min<size_t>(report.size() > 0 ? report.size() - 1 : 0, mailbox_.size());
    if (length_ > 0) std::memcpy(mailbox_.data(), report.data() + 1, length_);
    ready_ = true;
  }

  VirtualClock& clock_;
  emu::Emulator& emulator_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::array<uint8_t, 65> mailbox_{};
  size_t length_ = 0;
  bool ready_ = false;
};

}  // namespace vestrel::testing
