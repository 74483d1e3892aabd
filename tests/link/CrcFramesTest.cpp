// CRC-16 and the pure frame building and checking, against literal bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hid/ReportPort.h"
#include "link/Crc_functions.h"
#include "link/Frames.h"

namespace vestrel {
namespace {

using frames::Frame;
using frames::Framing;

uint16_t CrcOf(const std::string& text) {
  // The bytes of the string, without any terminator.
  return Crc16(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

TEST(Crc16, CheckValues) {
  // "123456789" is the usual check string for a CRC-16.
  EXPECT_EQ(CrcOf("123456789"), 0x31C3);
  EXPECT_EQ(CrcOf("abc"), 0x9DD6);
  // Empty input returns the initial value, which is therefore zero.
  EXPECT_EQ(Crc16(nullptr, 0), 0x0000);
  const uint8_t one = 0x01;
  // A zero start and one byte 0x01, shifted MSB first, yield the polynomial itself.
  EXPECT_EQ(Crc16(&one, 1), 0x1021);
}

TEST(Crc16, TableFollowsThePolynomialWithoutDisturbingTheLinkCrc) {
  BuildCrcTable(0x1021);
  // The table is shared and rebuilt in place. Entry 0 is always zero, and entry 1 equals the
  // polynomial.
  EXPECT_EQ(CrcTable()[0], 0x0000u);
  EXPECT_EQ(CrcTable()[1], 0x1021u);
  EXPECT_EQ(CrcTable()[255], 0x1EF0u);
  BuildCrcTable(0x8005);
  EXPECT_EQ(CrcTable()[1], 0x8005u);
  // The link CRC always uses 0x1021, whatever table was built last.
  EXPECT_EQ(CrcOf("123456789"), 0x31C3);
  // Entries are wider than 16 bits but every one keeps its upper half clear.
  for (uint32_t entry : CrcTable())
    EXPECT_EQ(entry >> 16, 0u);
}

struct CommandCase {
  uint8_t code;
  std::string family;
  Frame frame;
};

// Codes 0 to 3 give 4-byte frames: head, code, complement of code, tail, whatever the family. Code
// 7 gives the same 8-byte frame for both families tried. For codes 9 and 10, only the exact titles
// "AIRPLANE" and "AIRPLANE_PID" give the 8-byte form. Any other title, including "", a trailing
// space or other letter case, gives the 9-byte form.
TEST(Frames, CommandFramesByCodeAndFamily) {
  const std::vector<CommandCase> cases = {
      {0, "AIRPLANE", {0xA5, 0x00, 0xFF, 0x5A}},
      {1, "AIRPLANE_ESC_HV", {0xA5, 0x01, 0xFE, 0x5A}},
      {2, "", {0xA5, 0x02, 0xFD, 0x5A}},
      {3, "AIRPLANE_PID", {0xA5, 0x03, 0xFC, 0x5A}},
      {7, "AIRPLANE", {0xA5, 0x07, 0x00, 0x00, 0x00, 0x1E, 0x58, 0x5A}},
      {7, "AIRPLANE_ESC_HV", {0xA5, 0x07, 0x00, 0x00, 0x00, 0x1E, 0x58, 0x5A}},
      {9, "AIRPLANE", {0xA5, 0x09, 0x00, 0x00, 0x00, 0x44, 0xFA, 0x5A}},
      {9, "AIRPLANE_PID", {0xA5, 0x09, 0x00, 0x00, 0x00, 0x44, 0xFA, 0x5A}},
      {9, "AIRPLANE_ESC_HV", {0xA5, 0x09, 0x01, 0x00, 0x00, 0xFF, 0x11, 0x62, 0x5A}},
      {9, "airplane", {0xA5, 0x09, 0x01, 0x00, 0x00, 0xFF, 0x11, 0x62, 0x5A}},
      {9, "AIRPLANE ", {0xA5, 0x09, 0x01, 0x00, 0x00, 0xFF, 0x11, 0x62, 0x5A}},
      {10, "AIRPLANE", {0xA5, 0x0A, 0x00, 0x00, 0x00, 0x98, 0x61, 0x5A}},
      {10, "AIRPLANE_PID", {0xA5, 0x0A, 0x00, 0x00, 0x00, 0x98, 0x61, 0x5A}},
      {10, "Airplane_pid", {0xA5, 0x0A, 0x01, 0x00, 0x00, 0xFF, 0xC3, 0x8C, 0x5A}},
      {10, "", {0xA5, 0x0A, 0x01, 0x00, 0x00, 0xFF, 0xC3, 0x8C, 0x5A}},
  };
  for (const CommandCase& c : cases)
    EXPECT_EQ(Framing{}.Command(c.code, c.family), c.frame)
        << "code " << int(c.code) << " family '" << c.family << "'";
}

TEST(Frames, DataBlockFrames) {
  std::vector<uint8_t> data(16);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i);
  // Block layout: head, code, data count, index in two bytes, data, two check bytes, tail. So 16
  // data bytes make 8 + 16 = 24 bytes.
  EXPECT_EQ(Framing{}.Block(12, 0, data.data(), 16),
            (Frame{0xA5, 0x0C, 0x10, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                   0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x0F, 0x83, 0x5A}));
  // No data still gives the 8-byte skeleton.
  EXPECT_EQ(Framing{}.Block(8, 1, nullptr, 0),
            (Frame{0xA5, 0x08, 0x00, 0x01, 0x00, 0xC1, 0xBF, 0x5A}));
  // The index goes low byte first.
  const Frame high = Framing{}.Block(4, 0x1234, nullptr, 0);
  EXPECT_EQ(high[3], 0x34);
  EXPECT_EQ(high[4], 0x12);
  // Head and tail come from the framing, as the tool's state holds them.
  const Framing other{0x55, 0xAA};
  // Complement of 2 is 0xFD.
  EXPECT_EQ(other.Short(2), (Frame{0x55, 0x02, 0xFD, 0xAA}));
}

struct AckCase {
  Frame received;
  uint8_t code;
  AckResult result;
};

TEST(Frames, AcknowledgementComparison) {
  // Only the first four bytes are compared. The 8-byte block fails because its third byte is the
  // count 0, not the complement 0xFD.
  const std::vector<AckCase> cases = {
      {{0xA5, 0x01, 0xFE, 0x5A}, 1, AckResult::Acknowledged},
      {{0xA5, 0x01, 0xFE, 0x5A, 0x12, 0x34, 0xFF},
       1,
       AckResult::Acknowledged},                             // bytes after the fourth do not count
      {{0xA5, 0x01, 0xFF, 0x5A}, 1, AckResult::OtherFrame},  // wrong complement
      {{0xA5, 0x03, 0xFC, 0x5A}, 2, AckResult::OtherFrame},  // another code
      {{0xA4, 0x02, 0xFD, 0x5A}, 2, AckResult::OtherFrame},  // wrong head
      {{0xA5, 0x02, 0xFD, 0x5B}, 2, AckResult::OtherFrame},  // wrong tail
      {{0xA5, 0x02, 0xFD}, 2, AckResult::OtherFrame},        // too short
      {{0xA5, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5A}, 2, AckResult::OtherFrame},
  };
  for (const AckCase& c : cases)
    EXPECT_EQ(Framing{}.CompareAck(c.received.data(), c.received.size(), c.code), c.result);
}

TEST(Frames, BlockParsingNamesTheFault) {
  std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  // 13 bytes: head 0, code 1, count 2, index 3 and 4, data 5 to 9, check bytes 10 and 11, tail 12.
  const Frame good = Framing{}.Block(9, 3, data.data(), data.size());
  const frames::BlockView view = Framing{}.ParseBlock(good.data(), good.size(), 9);
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view.count, 5);
  EXPECT_EQ(view.index, 3);
  EXPECT_EQ(std::vector<uint8_t>(view.data, view.data + view.count), data);

  using F = frames::BlockFault;
  struct Spoil {
    size_t offset;
    uint8_t flip;  // XOR mask
    F fault;
  };
  // A count of 17 or 255 overruns the 13 bytes and gives Length. A count of 4 (5 XOR 1) still
  // fits, so the check bytes catch it instead. A flipped data byte or check byte gives Crc.
  for (const Spoil& s : std::vector<Spoil>{{0, 0x01, F::Head},
                                           {1, 0x0E, F::Code},    // code 7
                                           {2, 0x14, F::Length},  // 17 data bytes
                                           {2, 0xFA, F::Length},  // 255 data bytes
                                           {2, 0x01, F::Crc},     // 4 data bytes
                                           {5, 0xFF, F::Crc},
                                           {10, 0x01, F::Crc},
                                           {11, 0x80, F::Crc},
                                           {12, 0x01, F::Tail}}) {
    Frame bad = good;
    bad[s.offset] ^= s.flip;
    EXPECT_EQ(Framing{}.ParseBlock(bad.data(), bad.size(), 9).fault, s.fault)
        << "offset " << s.offset;
  }
  // Any code is taken when none is expected; a frame cut short is a length fault.
  EXPECT_TRUE(Framing{}.ParseBlock(good.data(), good.size()).ok());
  EXPECT_EQ(Framing{}.ParseBlock(good.data(), good.size() - 1).fault, F::Length);
  // Only four bytes, with a good head, are still reported as a head fault rather than a length
  // fault.
  EXPECT_EQ(Framing{}.ParseBlock(good.data(), 4).fault, F::Head);
}

TEST(Frames, ReportIdsAndFrameLengths) {
  // 4 bytes give ID 1, 8 give 2, 9 give 3, and 10 or more give 4.
  EXPECT_EQ(ReportIdForFrameLength(4), 1);
  EXPECT_EQ(ReportIdForFrameLength(8), 2);
  EXPECT_EQ(ReportIdForFrameLength(9), 3);
  EXPECT_EQ(ReportIdForFrameLength(10), 4);
  EXPECT_EQ(ReportIdForFrameLength(24), 4);

  // The report starts with its ID, followed by up to 64 frame bytes.
  std::vector<uint8_t> report(65, 0);
  report[0] = 1;
  EXPECT_EQ(frames::FrameLengthInReport(report.data(), report.size()), 4u);
  report[0] = 3;
  EXPECT_EQ(frames::FrameLengthInReport(report.data(), report.size()), 9u);
  report[0] = 4;
  // For ID 4, byte 3 is the block's data count (after ID, head and code): 16 + 8 = 24.
  report[3] = 16;
  EXPECT_EQ(frames::FrameLengthInReport(report.data(), report.size()), 24u);
  report[3] = 200;  // claims more than the report holds
  // 200 + 8 would pass the 65-byte report, so the length is capped at 64.
  EXPECT_EQ(frames::FrameLengthInReport(report.data(), report.size()), 64u);
  EXPECT_EQ(frames::FrameLengthInReport(report.data(), 0), 0u);
}

}  // namespace
}  // namespace vestrel
