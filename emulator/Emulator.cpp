#include "emulator/Emulator.h"

#include <algorithm>

namespace vestrel::emu {

Emulator::Emulator() = default;
Emulator::~Emulator() = default;

bool Emulator::OnOutputReport(const uint8_t* report, size_t length) {
  if (length < 2) return true;
  const uint8_t* frame = report + 1;
  const size_t frameLength = length - 1;
  // Hello (A5 00 FF 5A) is answered with A5 01 FE 5A.
  if (escPresent && frameLength >= 4 && frame[0] == 0xA5 && frame[1] == 0x00 && frame[2] == 0xFF &&
      frame[3] == 0x5A) {
    DeliverFrame({0xA5, 0x01, 0xFE, 0x5A}, 0);
  }
  return true;
}

void Emulator::DeliverFrame(const std::vector<uint8_t>& frame, uint32_t delayMs) {
  if (!sendInputReport) return;
  std::vector<uint8_t> report(std::max<size_t>(adaptor.inputReportLength, frame.size() + 1), 0);
  const size_t n = frame.size();
  report[0] = n == 4 ? 1 : n == 8 ? 2 : n == 9 ? 3 : 4;
  std::copy(frame.begin(), frame.end(), report.begin() + 1);
  sendInputReport(std::move(report), delayMs);
}

}  // namespace vestrel::emu
