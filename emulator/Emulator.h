// The emulated adaptor and the ESC behind it, free of any transport: output reports go in, input
// reports come out with the delay after which they reach the host. The socket server of
// vestrel-emulator and the in-process backend of the tests both drive this class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Adaptor.h"
#include "core/Clock.h"
#include "emulator/EscModel.h"
#include "emulator/Faults.h"
#include "emulator/Replay.h"

namespace vestrel::emu {

struct AdaptorInfo {
  uint16_t vendorId = kAdaptorVendorId;
  uint16_t productId = kAdaptorProductId;
  uint16_t outputReportLength = 65;  // report ID included
  uint16_t inputReportLength = 65;   // report ID included
  std::string product = "Vestrel Adaptor";
};

// One frame that passed the adaptor, for tests and traces.
struct Exchange {
  enum class Dir { Host, Esc };
  // Host frames: Delivered to the ESC, Refused (the write failed) or Dropped (lost on the way).
  // ESC frames: Delivered to the host (after delayMs) or Lost.
  enum class Fate { Delivered, Refused, Dropped, Lost };
  Dir dir;
  Fate fate;
  uint32_t tMs;  // clock tick when it passed (0 without a clock)
  uint32_t delayMs;
  Frame frame;
  uint32_t hostReport;  // ordinal of the host report it belongs to (1-based)
  uint8_t reportId;     // report ID it travelled with
};

class Emulator {
 public:
  Emulator();
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  AdaptorInfo adaptor;
  bool escPresent = true;  // false: the adaptor is there but no ESC answers

  EscModel esc;   // what the ESC holds and how it answers
  Faults faults;  // knobs that apply to every exchange
  // Optional: time stamps for the record.
  Clock* clock = nullptr;
  // When set, the ESC side is the one a saved log recorded: every report the tool writes is
  // answered from the log (after faults.answerDelayMs) instead of by `esc`; no other fault applies.
  std::shared_ptr<ReplayPlayer> replay;

  // The host wrote one output report (report ID first). False when the adaptor refuses the write.
  bool OnOutputReport(const uint8_t* report, size_t length);

  // Installed by the transport: deliver `report` (report ID first, inputReportLength bytes) to the
  // host after `delayMs`.
  std::function<void(std::vector<uint8_t> report, uint32_t delayMs)> sendInputReport;
  // Installed by the transport: the adaptor goes away (a fault knob pulls the plug).
  std::function<void()> unplug;

  // ---- Record ---------------------------------------------------------------------------------
  std::vector<Exchange> exchanges;  // every frame in both directions, in order
  uint32_t hostReports() const { return hostReports_; }
  // Frames of one direction (all fates, or only those with `fate`).
  std::vector<Frame> Frames(Exchange::Dir dir) const;
  std::vector<Frame> Frames(Exchange::Dir dir, Exchange::Fate fate) const;
  // Times of the host's write attempts (refused ones included).
  std::vector<uint32_t> HostWriteTimes() const;
  void ClearRecord() { exchanges.clear(); }

 private:
  void DeliverFrame(const std::vector<uint8_t>& frame, uint32_t delayMs);
  bool ReplayReport(const uint8_t* report, size_t length, uint32_t ordinal);
  uint32_t Now() const { return clock ? clock->TickMs() : 0; }
  FaultRandom& Random();

  uint32_t hostReports_ = 0;
  bool otherEscOn_ = false;
  FaultRandom misleadRandom_;
  FaultRandom random_;
  bool seeded_ = false;
  uint64_t seed_ = 0;
};

}  // namespace vestrel::emu
