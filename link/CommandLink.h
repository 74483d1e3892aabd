// Command frames, acknowledgements and block transfers with the ESC, over the report exchange.
// Results follow the tool's conventions: 1 success / 0 failure; acknowledgement checks return
// 0 acknowledged, 1 another frame, 2 nothing.
#pragma once

#include <cstdint>

#include "core/Clock.h"
#include "core/Screen.h"
#include "core/State.h"
#include "hid/ReportPort.h"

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

class CommandLink {
 public:
  CommandLink(ReportPort& port, Clock& clock, SessionState& state, Screen& screen)
      : port_(port), clock_(clock), state_(state), screen_(screen) {}

  int SendCommand(uint8_t code);
  int CheckAck(uint8_t code);
  int WaitAck(uint8_t code, int tries);
  // Sends `length` bytes as 16-byte blocks with `code`; waits `settleMs` after the last block was
  // acknowledged. `data` may be null when length is 0.
  int SendBlocks(uint8_t code, const uint8_t* data, int length, uint32_t settleMs);
  // Requests data with `code` and assembles the blocks into `destination` (512 bytes).
  int ReceiveBlocks(uint8_t code, uint8_t* destination);

 private:
  ReportPort& port_;
  Clock& clock_;
  SessionState& state_;
  Screen& screen_;
};

}  // namespace vestrel
