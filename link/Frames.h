// Building and checking the frames of the ESC link, free of any I/O. The tool (CommandLink) and
// the emulated ESC both use these, so the two sides cannot drift apart unnoticed.
//
// Short frame (codes 0 to 3): head, code, code XOR 0xFF, tail.
// Block frame (all other codes): head, code, n, index low, index high, n data bytes, CRC-16 low,
// CRC-16 high, tail; the CRC covers everything before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/State.h"

namespace vestrel {

// What a look for the acknowledgement of a code found: the frame of the code, another frame, or
// nothing at all (no report within the time, or no adaptor).
enum class AckResult : int { Acknowledged = 0, OtherFrame = 1, Nothing = 2 };

}  // namespace vestrel

namespace vestrel::frames {

using Frame = std::vector<uint8_t>;

constexpr size_t kShortFrameLength = 4;
constexpr size_t kBlockOverhead = 8;        // head, code, n, index (2), CRC (2), tail
constexpr size_t kMaxBlockData = 16;        // data bytes of one block
constexpr size_t kMaxReportFrame = 64;      // frame bytes one report can carry
constexpr uint8_t kCommandDataByte = 0xFF;  // the one data byte of a one-byte command frame

// The two families whose read-settings and factory-defaults commands are empty block frames
// (and whose settings use the compact layout). The comparison is exact and case-sensitive.
bool IsAirplaneFamily(const std::string& familyTitle);

// What a received block frame holds, and the first reason it is not a well-formed block.
enum class BlockFault { None, Head, Code, Length, Crc, Tail };

struct BlockView {
  BlockFault fault = BlockFault::Head;
  uint8_t code = 0;
  uint8_t count = 0;  // n, the number of data bytes
  uint16_t index = 0;
  const uint8_t* data = nullptr;  // n bytes inside the checked frame; only when fault is None
  bool ok() const { return fault == BlockFault::None; }
};

// Head and tail of every frame. The tool takes them from its session state; the ESC uses the
// standard values.
struct Framing {
  uint8_t head = kFrameHead;
  uint8_t tail = kFrameTail;

  // Head, code, code XOR 0xFF, tail: commands 0 to 3 and the acknowledgement frame of any code.
  Frame Short(uint8_t code) const;
  // A block frame with `count` (at most 16) data bytes from `data`; CRC stored low byte first.
  Frame Block(uint8_t code, uint16_t index, const uint8_t* data, size_t count) const;
  // The frame the tool sends for a command code: short for 0 to 3; for 9 and 10 a one-byte block
  // frame (data 0xFF) unless the family is "AIRPLANE" or "AIRPLANE_PID"; otherwise an empty block
  // frame at index 0.
  Frame Command(uint8_t code, const std::string& familyTitle) const;

  // Acknowledged when the first four bytes are the short frame of `code`, otherwise OtherFrame.
  // Bytes after the fourth are not looked at; fewer than four bytes never match.
  AckResult CompareAck(const uint8_t* frame, size_t length, uint8_t code) const;
  // True when the first four bytes are a short frame (of any code 0 to 255); `code` receives it.
  bool ParseShort(const uint8_t* frame, size_t length, uint8_t* code) const;

  // Checks `length` bytes as a block frame: head, n at most 16 and the whole frame within
  // `length`, CRC and tail, and, when `expectedCode` is 0 to 255, the code. The index is only
  // reported: whether it is the one wanted is the receiver's business.
  BlockView ParseBlock(const uint8_t* frame, size_t length, int expectedCode = -1) const;
};

// Frame length of an output or input report by its report ID (report ID first): 1 gives 4 bytes,
// 2 gives 8, 3 gives 9; 4 gives the block frame length its n byte claims, at most what the report
// holds. 0 when the report is empty.
size_t FrameLengthInReport(const uint8_t* report, size_t length);

}  // namespace vestrel::frames
