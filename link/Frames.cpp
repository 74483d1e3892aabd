/*
 * Builds short, block and command frames and checks received frames against the head and tail of a
 * Framing. Block and ParseBlock take the CRC over the same first five plus n bytes, so a frame
 * that Block builds passes ParseBlock under the same framing. FrameLengthInReport sizes the frame
 * that follows a report ID byte.
 */
#include "link/Frames.h"

#include <algorithm>

#include "link/Crc_functions.h"

namespace vestrel::frames {

bool IsAirplaneFamily(const std::string& familyTitle) {
  return familyTitle == "AIRPLANE" || familyTitle == "AIRPLANE_PID";
}

Frame Framing::Short(uint8_t code) const {
  return {head, code, static_cast<uint8_t>(code ^ 0xFF), tail};
}

Frame Framing::Block(uint8_t code, uint16_t index, const uint8_t* data, size_t count) const {
  // Data beyond 16 bytes is dropped, and n then tells the receiver how many bytes follow.
  count = std::min(count, kMaxBlockData);
  Frame frame(count + kBlockOverhead, 0);
  frame[0] = head;
  frame[1] = code;
  frame[2] = static_cast<uint8_t>(count);
  frame[3] = static_cast<uint8_t>(index & 0xFF);
  frame[4] = static_cast<uint8_t>(index >> 8);
  // A null `data` with a nonzero count leaves those bytes zero, but they still count in n and in
  // the CRC.
  if (count > 0 && data != nullptr) std::copy(data, data + count, frame.begin() + 5);
  const uint16_t crc = Crc16(frame.data(), static_cast<uint32_t>(count + 5));
  frame[count + 5] = static_cast<uint8_t>(crc & 0xFF);
  frame[count + 6] = static_cast<uint8_t>(crc >> 8);
  frame[count + 7] = tail;
  return frame;
}

Frame Framing::Command(uint8_t code, const std::string& familyTitle) const {
  if (code <= 3) return Short(code);
  if ((code == 9 || code == 10) && !IsAirplaneFamily(familyTitle)) {
    const uint8_t data = kCommandDataByte;
    return Block(code, 0, &data, 1);
  }
  return Block(code, 0, nullptr, 0);
}

AckResult Framing::CompareAck(const uint8_t* frame, size_t length, uint8_t code) const {
  if (length < kShortFrameLength) return AckResult::OtherFrame;
  const bool match = frame[0] == head && frame[1] == code &&
                     frame[2] == static_cast<uint8_t>(code ^ 0xFF) && frame[3] == tail;
  return match ? AckResult::Acknowledged : AckResult::OtherFrame;
}

bool Framing::ParseShort(const uint8_t* frame, size_t length, uint8_t* code) const {
  if (length < kShortFrameLength) return false;
  if (frame[0] != head || frame[3] != tail || frame[2] != static_cast<uint8_t>(frame[1] ^ 0xFF))
    return false;
  if (code) *code = frame[1];
  return true;
}

BlockView Framing::ParseBlock(const uint8_t* frame, size_t length, int expectedCode) const {
  BlockView view;
  // A BlockView starts with the fault Head, so returning it unchanged reports a frame that is too
  // short or wrongly headed.
  if (length < kBlockOverhead || frame[0] != head) return view;  // fault Head
  view.code = frame[1];
  view.count = frame[2];
  view.index = static_cast<uint16_t>(frame[3] | (frame[4] << 8));
  // The code is checked before the length, so a frame with the wrong code reports Code even when
  // it is also truncated.
  if (expectedCode >= 0 && view.code != expectedCode) {
    view.fault = BlockFault::Code;
    return view;
  }
  const size_t n = view.count;
  // Example: n = 16 needs 24 bytes, with the CRC at bytes 21 and 22 and the tail at 23; a 23-byte
  // input fails here before those bytes are read.
  if (n > kMaxBlockData || n + kBlockOverhead > length) {
    view.fault = BlockFault::Length;
    return view;
  }
  const uint16_t crc = Crc16(frame, static_cast<uint32_t>(n + 5));
  if (frame[n + 5] != (crc & 0xFF) || frame[n + 6] != (crc >> 8)) {
    view.fault = BlockFault::Crc;
    return view;
  }
  if (frame[n + 7] != tail) {
    view.fault = BlockFault::Tail;
    return view;
  }
  view.fault = BlockFault::None;
  view.data = frame + 5;
  return view;
}

size_t FrameLengthInReport(const uint8_t* report, size_t length) {
  if (length == 0) return 0;
  // The report ID comes first, so at most length minus one frame bytes follow it.
  const size_t available = length - 1;
  size_t frameLength = 0;
  switch (report[0]) {
    case 1:
      frameLength = kShortFrameLength;
      break;
    case 2:
      frameLength = kBlockOverhead;
      break;
    case 3:
      frameLength = kBlockOverhead + 1;
      break;
    default:
      // Other IDs read n from report[3], which is frame byte 2 once the ID is skipped; with fewer
      // than three frame bytes the length is whatever the report holds.
      frameLength = available >= 3 ? kBlockOverhead + report[3] : available;
      break;
  }
  return std::min(frameLength, available);
}

}  // namespace vestrel::frames
