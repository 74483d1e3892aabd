// Feeds arbitrary report streams to the tool's side of the link: ReceiveBlocks, SendBlocks and the
// acknowledgement checks, on virtual time. Whatever arrives, they must neither read nor write
// outside their buffers, hang, or break their promises (the destination of a failed read is left
// alone; the busy lamp is dark after every return).
//
// Input: byte 0 flags, byte 1 the write after which writes fail (0: never), then the stream of
// input reports, each as [timing][length][length bytes]. A report is delivered after the host's
// next write, (timing & 0x7F) * 2 ms later; timing bit 7 delivers the following report with it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/State.h"
#include "core/VirtualClock.h"
#include "hid/ReportPort.h"
#include "link/CommandLink.h"
#include "tests/support/FakeScreen.h"

namespace {

using namespace vestrel;

class StreamPort : public ReportPort {
 public:
  StreamPort(VirtualClock& clock, const uint8_t* data, size_t size, uint32_t failAfter)
      : clock_(clock), data_(data), size_(size), failAfter_(failAfter) {}

  bool AdaptorPresent() const override { return true; }

  int SendReport(const uint8_t* frame, int length) override {
    if (length < 0 || length > 64) std::abort();  // the link never writes such a frame
    (void)frame;
    ++writes_;
    if (failAfter_ != 0 && writes_ > failAfter_) return 0;
    ScheduleNext();
    return 1;
  }

  int ReceiveReport(uint8_t* buffer, uint32_t limitMs) override {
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

  // Posts the next report of the stream (and those chained to it).
  void ScheduleNext() {
    bool chained = true;
    while (chained && pos_ + 2 <= size_) {
      const uint8_t timing = data_[pos_];
      const size_t length = std::min<size_t>(data_[pos_ + 1], size_ - pos_ - 2);
      std::vector<uint8_t> report(data_ + pos_ + 2, data_ + pos_ + 2 + length);
      pos_ += 2 + length;
      chained = (timing & 0x80) != 0;
      clock_.Post([this, report = std::move(report)] { Store(report); },
                  static_cast<uint32_t>(timing & 0x7F) * 2);
    }
  }

 private:
  // As the data event does: the report ID is dropped, at most 65 bytes are kept.
  void Store(const std::vector<uint8_t>& report) {
    mailbox_.fill(0);
    length_ = report.empty() ? 0 : std::min<size_t>(report.size() - 1, mailbox_.size());
    if (length_ > 0) std::memcpy(mailbox_.data(), report.data() + 1, length_);
    ready_ = true;
  }

  VirtualClock& clock_;
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t failAfter_;
  uint32_t writes_ = 0;
  std::array<uint8_t, 65> mailbox_{};
  size_t length_ = 0;
  bool ready_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  VirtualClock clock(0xFFFFF000u);  // close to the tick counter's wrap-around
  SessionState state;
  vestrel::testing::FakeScreen screen;
  StreamPort port(clock, data + 2, size - 2, data[1]);
  CommandLink link(port, clock, state, screen);
  state.FamilyTitle = (flags & 1) ? "AIRPLANE" : "AIRPLANE_ESC_HV";
  state.Connected = (flags & 2) != 0;
  state.DeviceAnswering = true;
  screen.lamps[1] = Colour::Lime;

  if (flags & 8) {
    static const std::vector<uint8_t> image(40, 0x5A);
    link.SendBlocks(Code::FirmwareSection1, image.data(), 40, 0);
    if (screen.LampColour(Lamp::Shape2) != Colour::DarkGreen) std::abort();
    state.Connected = (flags & 2) != 0;
  }

  // An exactly sized destination, so that any write past it is caught.
  std::vector<uint8_t> destination(512, 0xC3);
  const uint8_t code = (flags & 4) ? Code::ReadSettings : Code::ReadIdentification;
  if (link.ReceiveBlocks(code, destination.data()) == LinkResult::Failure)
    for (uint8_t b : destination)
      if (b != 0xC3) std::abort();  // a failed read leaves the destination alone
  if (screen.LampColour(Lamp::Shape2) != Colour::DarkGreen) std::abort();

  port.ScheduleNext();
  link.CheckAck(static_cast<uint8_t>(flags >> 4));
  port.ScheduleNext();
  link.WaitAck(Code::Ack, 10);
  return 0;
}
