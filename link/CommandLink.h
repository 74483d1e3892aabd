// Command frames, acknowledgements and block transfers with the ESC, over the report exchange.
// Commands and transfers end in a LinkResult, acknowledgement checks in an AckResult.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/Clock.h"
#include "core/Screen.h"
#include "core/State.h"
#include "hid/ReportPort.h"
#include "link/Frames.h"

namespace vestrel {

// Command codes of the link.
namespace Code {
constexpr uint8_t Hello = 0;
constexpr uint8_t HelloAnswer = 1;
constexpr uint8_t Ack = 2;
constexpr uint8_t Nak = 3;
constexpr uint8_t FirmwareSection2 = 4;
constexpr uint8_t ReadIdentification = 7;
constexpr uint8_t WriteSettings = 8;
constexpr uint8_t ReadSettings = 9;
constexpr uint8_t FactoryDefaults = 10;
constexpr uint8_t FirmwareSection1 = 12;
}  // namespace Code

// What a command, a block transfer or a block receive came to.
enum class LinkResult : int { Failure = 0, Success = 1 };

class CommandLink {
 public:
  CommandLink(ReportPort& port, Clock& clock, SessionState& state, Screen& screen)
      : port_(port), clock_(clock), state_(state), screen_(screen) {}

  // Writes the command frame of `code` (its shape follows FamilyTitle for codes 9 and 10). While
  // Connected is set a failed write is retried: up to 10 tries within 1500 ms, the second 150 ms
  // after the first. Waits for no answer.
  LinkResult SendCommand(uint8_t code);
  // One receive attempt: whether the acknowledgement frame of `code` arrived, another frame, or
  // nothing (or there is no adaptor).
  AckResult CheckAck(uint8_t code);
  // Up to `tries` receive attempts, at least 150 ms apart; results as CheckAck. When a frame was
  // taken (0 or 1), waits a further `pauseAfterMs` from the moment it was taken before returning.
  AckResult WaitAck(uint8_t code, int tries, uint32_t pauseAfterMs = 0);
  // Sends `length` bytes as 16-byte blocks with `code`; waits `settleMs` after the last block was
  // acknowledged. `data` may be null when length is 0. Success when every block was acknowledged.
  // `acknowledged`, when given, hears the number of blocks acknowledged so far after each one
  // (before the settle wait after the last).
  LinkResult SendBlocks(uint8_t code, const uint8_t* data, int length, uint32_t settleMs,
                        const std::function<void(int acknowledged)>& acknowledged = {});
  // Requests data with `code` and assembles the blocks into `destination` (512 bytes). Success
  // when the data arrived completely; `destination` is written only then. Gives up after ten
  // failures since the last valid block (nothing received, an invalid block, or the request
  // refused). `received`, when given, is set to the number of data bytes that arrived (0 on
  // failure).
  LinkResult ReceiveBlocks(uint8_t code, uint8_t* destination, size_t* received = nullptr);

  static constexpr int kMaxTries = 10;
  static constexpr uint32_t kReceiveLimitMs = 150;
  static constexpr uint32_t kBlockPassPauseMs = 5;
  static constexpr uint32_t kRetrySpacingMs = 150;
  static constexpr uint32_t kWriteRetryWindowMs = 1500;
  static constexpr size_t kAssemblySize = 512;
  // The most data bytes one transfer can carry: the block index travels as 16 bits.
  static constexpr int kMaxSendLength = 65536 * static_cast<int>(frames::kMaxBlockData) - 1;

 private:
  frames::Framing Framing() const { return {state_.FrameHead, state_.FrameTail}; }
  void ToggleBusyLamp();
  int SendFrame(const frames::Frame& frame);
  // One receive attempt and, when it took a frame, the pause after it.
  int ReceiveThenPause(uint8_t* buffer, uint32_t pauseMs);

  ReportPort& port_;
  Clock& clock_;
  SessionState& state_;
  Screen& screen_;
};

}  // namespace vestrel
