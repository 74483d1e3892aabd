// The report exchange as the link protocol sees it: one frame per HID report, and a one-report
// mailbox for what the adaptor delivers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vestrel {

// Report ID of the output report that carries a frame of `length` bytes: 4 -> 1, 8 -> 2, 9 -> 3,
// anything else 4. The emulated adaptor answers with the same rule.
constexpr uint8_t ReportIdForFrameLength(size_t length) {
  return length == 4 ? 1 : length == 8 ? 2 : length == 9 ? 3 : 4;
}

class ReportPort {
 public:
  virtual ~ReportPort() = default;
  // An adaptor counts as present when the adaptor list has an entry and one is selected.
  virtual bool AdaptorPresent() const = 0;
  // Writes `frame` (length bytes, at most 64) as one output report. 1 when written, else 0.
  virtual int SendReport(const uint8_t* frame, int length) = 0;
  // Waits for the next report whose first byte is the frame head and copies it to `buffer`
  // (at least 65 bytes). 1 when one was taken, else 0.
  virtual int ReceiveReport(uint8_t* buffer, uint32_t limitMs) = 0;
  // ReceiveReport followed, when a report was taken (1), by a pause of `pauseMs` measured from the
  // moment it was taken; the frames written after it see the same times either way. A port that
  // can sleep through the receive's own wait and the pause at once does so; one that cannot
  // returns -1 without doing anything, and the caller receives and pauses itself.
  virtual int ReceiveReportThenPause(uint8_t* buffer, uint32_t limitMs, uint32_t pauseMs) {
    (void)buffer;
    (void)limitMs;
    (void)pauseMs;
    return -1;
  }
};

}  // namespace vestrel
