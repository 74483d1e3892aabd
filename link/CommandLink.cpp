#include "link/CommandLink.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vestrel {

namespace {
constexpr size_t kReceiveBufferSize = 512;
}

int CommandLink::SendFrame(const frames::Frame& frame) {
  return port_.SendReport(frame.data(), static_cast<int>(frame.size()));
}

LinkResult CommandLink::SendCommand(uint8_t code) {
  if (!port_.AdaptorPresent()) return LinkResult::Failure;
  const frames::Frame frame = Framing().Command(code, state_.FamilyTitle);

  if (!state_.Connected) return SendFrame(frame) != 0 ? LinkResult::Success : LinkResult::Failure;

  // With an identified ESC a refused write is worth retrying for a while: the pause is measured
  // from the first try, so only the second try is delayed and the rest follow at once.
  const uint32_t start = clock_.TickMs();
  for (int attempt = 0; attempt < kMaxTries; ++attempt) {
    if (ElapsedMs(clock_, start) > kWriteRetryWindowMs) return LinkResult::Failure;
    if (SendFrame(frame) != 0) return LinkResult::Success;
    WaitSince(clock_, start, kRetrySpacingMs);
  }
  return LinkResult::Failure;
}

AckResult CommandLink::CheckAck(uint8_t code) {
  if (!port_.AdaptorPresent()) return AckResult::Nothing;
  std::array<uint8_t, kReceiveBufferSize> buffer{};
  if (port_.ReceiveReport(buffer.data(), kReceiveLimitMs) == 0) return AckResult::Nothing;
  return Framing().CompareAck(buffer.data(), buffer.size(), code);
}

int CommandLink::ReceiveThenPause(uint8_t* buffer, uint32_t pauseMs) {
  if (pauseMs == 0) return port_.ReceiveReport(buffer, kReceiveLimitMs);
  const int merged = port_.ReceiveReportThenPause(buffer, kReceiveLimitMs, pauseMs);
  if (merged >= 0) return merged;
  const int taken = port_.ReceiveReport(buffer, kReceiveLimitMs);
  if (taken != 0) WaitMs(clock_, pauseMs);
  return taken;
}

AckResult CommandLink::WaitAck(uint8_t code, int tries, uint32_t pauseAfterMs) {
  if (!port_.AdaptorPresent()) return AckResult::Nothing;
  std::array<uint8_t, kReceiveBufferSize> buffer{};
  for (int attempt = 0; attempt < tries; ++attempt) {
    const uint32_t start = clock_.TickMs();
    if (ReceiveThenPause(buffer.data(), pauseAfterMs) != 0)
      return Framing().CompareAck(buffer.data(), buffer.size(), code);
    WaitSince(clock_, start, kRetrySpacingMs);
  }
  return AckResult::Nothing;
}

void CommandLink::ToggleBusyLamp() {
  const bool dark = screen_.LampColour(Lamp::Shape2) == Colour::DarkGreen;
  screen_.SetLampColour(Lamp::Shape2, dark ? Colour::Lime : Colour::DarkGreen);
}

LinkResult CommandLink::SendBlocks(uint8_t code, const uint8_t* data, int length, uint32_t settleMs,
                                   const std::function<void(int acknowledged)>& acknowledged) {
  constexpr int kBlock = static_cast<int>(frames::kMaxBlockData);
  LinkResult result = LinkResult::Failure;
  // A negative length, missing data or more blocks than a 16-bit index can number are caller
  // faults: nothing is sent.
  const bool sendable = length >= 0 && length <= kMaxSendLength && (length == 0 || data != nullptr);
  int tries = 0;
  int index = 0;
  uint32_t attemptStart = 0;
  const frames::Framing framing = Framing();

  // Every pass starts 5 ms after the previous block's answer was taken; with a frame taken, that
  // pause is part of waiting for the answer (one sleep where the port can).
  bool paused = false;
  while (sendable) {
    // The wait has handled what came in until it ended (an unplug, a late report), so the pass
    // looks at the state at once.
    if (!paused) WaitMs(clock_, kBlockPassPauseMs);
    paused = false;
    if (tries >= kMaxTries || !state_.Connected || !state_.DeviceAnswering ||
        state_.StopRequested) {
      state_.Connected = false;
      break;
    }
    if (tries > 0) WaitSince(clock_, attemptStart, kRetrySpacingMs);
    attemptStart = clock_.TickMs();

    const int offset = index * kBlock;
    const int n = std::min(kBlock, length - offset);
    const frames::Frame frame =
        framing.Block(code, static_cast<uint16_t>(index), n > 0 ? data + offset : nullptr,
                      static_cast<size_t>(n));
    const int sent = SendFrame(frame);
    // The lamp and the bar change at every attempt, once the block is on its way: what they ask
    // of the window is not in the time between the end of the pause and the block.
    ToggleBusyLamp();
    // A resent block advances the bar again, as it always has.
    if (screen_.ProgressVisible()) screen_.SetProgressPosition(screen_.ProgressPosition() + n);
    if (sent == 0) {
      ++tries;
      continue;
    }
    // After the closing block comes the settle wait instead of another pass.
    const uint32_t pauseMs = n < kBlock ? 0 : kBlockPassPauseMs;
    const AckResult ack = WaitAck(Code::Ack, kMaxTries, pauseMs);
    paused = pauseMs != 0 && ack != AckResult::Nothing;
    if (ack != AckResult::Acknowledged) {
      ++tries;
      continue;
    }
    if (acknowledged) acknowledged(index + 1);
    if (n < kBlock) {
      result = LinkResult::Success;
      WaitMs(clock_, settleMs);
      break;
    }
    tries = 0;
    ++index;
  }

  screen_.SetLampColour(Lamp::Shape2, Colour::DarkGreen);
  return result;
}

LinkResult CommandLink::ReceiveBlocks(uint8_t code, uint8_t* destination, size_t* received) {
  if (received != nullptr) *received = 0;
  std::array<uint8_t, kReceiveBufferSize> receive{};
  std::array<uint8_t, kAssemblySize> assembly{};
  const frames::Framing framing = Framing();
  int expected = 0;
  size_t byteCount = 0;
  int tries = 0;
  LinkResult result = LinkResult::Failure;

  for (bool request = true; destination != nullptr;) {
    if (request) {
      if (tries >= kMaxTries || !state_.DeviceAnswering || state_.StopRequested) break;
      if (SendCommand(code) == LinkResult::Failure) break;
      // The try count is not reset by a request: it counts every failure since the last valid
      // block, refused requests included, so an ESC that refuses every request ends the read
      // after ten refusals instead of keeping it going for ever.
      request = false;
    }

    clock_.PumpOnce();
    if (tries >= kMaxTries || !state_.DeviceAnswering || state_.StopRequested) {
      state_.Connected = false;
      break;
    }
    ToggleBusyLamp();
    receive.fill(0);
    if (port_.ReceiveReport(receive.data(), kReceiveLimitMs) == 0) {
      ++tries;
      continue;
    }
    // From the ESC a negative acknowledgement asks for the request again; what was assembled so
    // far stays.
    if (framing.CompareAck(receive.data(), receive.size(), Code::Nak) == AckResult::Acknowledged) {
      ++tries;
      request = true;
      continue;
    }

    // Only frame bytes a report can carry are looked at. A block must also fit the assembly
    // buffer where its index puts it; one that claims more than a block's worth of bytes or would
    // reach past the buffer is refused like any other invalid block.
    const frames::BlockView block =
        framing.ParseBlock(receive.data(), frames::kMaxReportFrame, code);
    const size_t position = static_cast<size_t>(expected) * frames::kMaxBlockData;
    const bool valid =
        block.ok() && block.index == expected && position + block.count <= assembly.size();
    LinkResult answered = LinkResult::Failure;
    if (valid) {
      tries = 0;
      std::copy(block.data, block.data + block.count, assembly.begin() + position);
      byteCount += block.count;
      ++expected;
      answered = SendCommand(Code::Ack);
    } else {
      ++tries;
      answered = SendCommand(Code::Nak);
    }
    if (answered == LinkResult::Failure) break;
    if (!valid || block.count >= frames::kMaxBlockData) continue;

    std::memcpy(destination, assembly.data(), byteCount);
    if (received != nullptr) *received = byteCount;
    result = LinkResult::Success;
    break;
  }

  screen_.SetLampColour(Lamp::Shape2, Colour::DarkGreen);
  return result;
}

}  // namespace vestrel
