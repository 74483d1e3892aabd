// The per-device reader: a thread that reads input reports and hands each one to the
// user-interface thread, waiting until the handler has run before it reads the next. So reports
// reach the handler one at a time, in arrival order, and only while the user-interface thread
// handles events.
//
// The hand-over is a queued call into the user-interface thread plus a wait on a condition that
// either the finished handler or a stop request ends. A plain blocking queued call would do the
// same until the user-interface thread stops a reader that is blocked handing over: both would
// wait for the other. Here a stop wakes the reader at once and a hand-over still queued is
// dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "hid/HidController.h"

class QThread;

namespace vestrel {

// Where a reader gets its reports from: the opened device.
class ReportSource {
 public:
  virtual ~ReportSource() = default;
  // Waits up to `timeoutMs` for one input report and copies it (report ID first) into `buffer`.
  // Returns its length, 0 when none came in time, -1 when the device failed (for example it was
  // unplugged); the reader ends after a failure. Called on the reader's thread only.
  virtual int Read(uint8_t* buffer, size_t size, int timeoutMs) = 0;
};

class ReportReader {
 public:
  // Bytes taken per read; longer reports are cut by the system.
  static constexpr size_t kReadBufferSize = 4096;

  ReportReader();
  ~ReportReader();  // stops the reader

  ReportReader(const ReportReader&) = delete;
  ReportReader& operator=(const ReportReader&) = delete;

  // Starts reading from `source` and handing reports to `handler` as (owner, report ID, bytes
  // after the ID, their count). Needs a QCoreApplication; does nothing without one. A reader that
  // runs already is stopped first. `source` and `owner` must stay valid until Stop returns.
  void Start(ReportSource& source, HidDevice& owner, HidDevice::DataHandler handler, int sleepMs);
  // Stops the thread and waits for its end; no report is handed over afterwards. Safe to call
  // from within the handler.
  void Stop();
  // How long a read waits at a stretch before the thread looks whether it must stop.
  void SetSleepTime(int ms);
  bool Running() const { return thread_ != nullptr; }

 private:
  struct Channel;
  static void ReadLoop(const std::shared_ptr<Channel>& channel, ReportSource& source);
  static void Deliver(const std::shared_ptr<Channel>& channel, const uint8_t* report, size_t size);

  std::shared_ptr<Channel> channel_;
  QThread* thread_ = nullptr;
  int sleepMs_ = 100;
};

}  // namespace vestrel
