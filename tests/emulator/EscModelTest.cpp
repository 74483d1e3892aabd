// The emulated ESC and adaptor, frame by frame, against literal bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "emulator/Emulator.h"
#include "emulator/EscModel.h"
#include "hid/ReportPort.h"

namespace vestrel::emu {
namespace {

using Bytes = std::vector<uint8_t>;

// Short frames are four bytes: 0xA5, a command, a third byte that goes with it, and 0x5A; the
// garbled frame below keeps the command of kHello but not its third byte.
const Frame kHello = {0xA5, 0x00, 0xFF, 0x5A};
const Frame kHelloAnswer = {0xA5, 0x01, 0xFE, 0x5A};
const Frame kAck = {0xA5, 0x02, 0xFD, 0x5A};
const Frame kNak = {0xA5, 0x03, 0xFC, 0x5A};
// Request frames carry 0xA5, the command, a data length, a two-byte block index, the data, two CRC
// bytes and 0x5A, so eight bytes plus the data; the one-byte shapes carry a single 0xFF as their
// data.
const Frame kRequest7 = {0xA5, 0x07, 0x00, 0x00, 0x00, 0x1E, 0x58, 0x5A};
const Frame kRequest9 = {0xA5, 0x09, 0x00, 0x00, 0x00, 0x44, 0xFA, 0x5A};
const Frame kRequest9OneByte = {0xA5, 0x09, 0x01, 0x00, 0x00, 0xFF, 0x11, 0x62, 0x5A};
const Frame kDefaults = {0xA5, 0x0A, 0x00, 0x00, 0x00, 0x98, 0x61, 0x5A};
const Frame kDefaultsOneByte = {0xA5, 0x0A, 0x01, 0x00, 0x00, 0xFF, 0xC3, 0x8C, 0x5A};

// Feeds one whole frame to the model and returns its answer, or nullopt when the model stays
// silent.
std::optional<Frame> Send(EscModel& esc, const Frame& frame) {
  return esc.OnFrame(frame.data(), frame.size());
}

TEST(EscModel, AnswersHello) {
  EscModel esc;
  EXPECT_EQ(Send(esc, kHello), kHelloAnswer);
  // Garbled short frames and stray acknowledgements are not answered.
  EXPECT_EQ(Send(esc, Frame{0xA5, 0x00, 0xFE, 0x5A}), std::nullopt);
  // A byte before 0xA5 makes the frame unreadable as well.
  EXPECT_EQ(Send(esc, Frame{0x00, 0xA5, 0x00, 0xFF, 0x5A}), std::nullopt);
  EXPECT_EQ(Send(esc, kAck), std::nullopt);
  EXPECT_EQ(Send(esc, kNak), std::nullopt);
}

TEST(EscModel, SendsIdentificationAfterEachAcknowledgement) {
  EscModel esc;  // "V2.10", "EMU-40A", "AIRPLANE"
  // Three blocks of 16 data bytes, each a 24-byte frame, then an empty block at index 3 that
  // closes the read.
  const std::vector<Frame> blocks = {
      {0xA5, 0x07, 0x10, 0x00, 0x00, 0x56, 0x32, 0x2E, 0x31, 0x30, 0x00, 0x00,
       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x9A, 0x5A},
      {0xA5, 0x07, 0x10, 0x01, 0x00, 0x45, 0x4D, 0x55, 0x2D, 0x34, 0x30, 0x41,
       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xE6, 0x5A},
      {0xA5, 0x07, 0x10, 0x02, 0x00, 0x41, 0x49, 0x52, 0x50, 0x4C, 0x41, 0x4E,
       0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x25, 0x5A},
      {0xA5, 0x07, 0x00, 0x03, 0x00, 0x4D, 0x0D, 0x5A},
  };
  EXPECT_EQ(Send(esc, kRequest7), blocks[0]);
  EXPECT_EQ(Send(esc, kNak), blocks[0]);  // refused: the same block again
  EXPECT_EQ(Send(esc, kAck), blocks[1]);
  EXPECT_EQ(Send(esc, kAck), blocks[2]);
  EXPECT_EQ(Send(esc, kNak), blocks[2]);
  EXPECT_EQ(Send(esc, kAck), blocks[3]);
  EXPECT_EQ(Send(esc, kAck), std::nullopt);  // the read is over
  // Six blocks left the model: the four of the read plus the two sent again after a refusal.
  EXPECT_EQ(esc.blocksSent, 6u);
  // A one-byte request frame is taken as well.
  const Frame oneByte7 = {0xA5, 0x07, 0x01, 0x00, 0x00, 0xFF, 0xB9, 0xAD, 0x5A};
  EXPECT_EQ(Send(esc, oneByte7), blocks[0]);
}

TEST(EscModel, CompactSettingsReply) {
  EscModel esc;
  esc.SetFamily("AIRPLANE_PID");
  EXPECT_EQ(esc.Layout(), SettingsLayout::Compact);
  // The compact reply fits one 16-byte block, so a read is block 0 followed by the empty closing
  // block at index 1.
  ASSERT_EQ(esc.settingsReply.size(), 16u);
  const Frame block0 = {0xA5, 0x09, 0x10, 0x00, 0x00, 0x30, 0x37, 0x3E, 0x45, 0x4C, 0x53, 0x5A,
                        0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x92, 0x99, 0x3D, 0xD0, 0x5A};
  const Frame closing = {0xA5, 0x09, 0x00, 0x01, 0x00, 0x75, 0xC9, 0x5A};
  // Both request shapes are answered, whatever the family.
  for (const Frame& request : {kRequest9, kRequest9OneByte}) {
    EXPECT_EQ(Send(esc, request), block0);
    EXPECT_EQ(Send(esc, kAck), closing);
    EXPECT_EQ(Send(esc, kAck), std::nullopt);
  }
  // A fresh ESC reports the factory settings, which in the compact reply sit at data bytes 7 to 13
  // of block 0.
  EXPECT_EQ(esc.CurrentSettings(), kFactorySettings);
}

TEST(EscModel, ExtendedSettingsReply) {
  EscModel esc;
  esc.SetFamily("AIRPLANE_ESC_HV");
  EXPECT_EQ(esc.Layout(), SettingsLayout::Extended);
  EXPECT_EQ(LayoutForFamily("airplane"), SettingsLayout::Extended);
  // The extended reply is 240 bytes, 15 blocks of 16, with the seven settings at reply bytes 192
  // to 198.
  ASSERT_EQ(esc.settingsReply.size(), 240u);
  EXPECT_EQ(Bytes(esc.settingsReply.begin() + 192, esc.settingsReply.begin() + 199),
            (Bytes{0, 0, 0, 0, 2, 1, 0}));
  ASSERT_TRUE(Send(esc, kRequest9OneByte));
  // Blocks 1 to 11 are only checked for being answered; the block holding the settings is checked
  // byte by byte.
  for (int i = 1; i < 12; ++i)
    ASSERT_TRUE(Send(esc, kAck));
  // Block 12 starts at reply byte 12 times 16 = 192, so its first seven data bytes are the
  // settings.
  const Frame block12 = {0xA5, 0x09, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00,
                         0xA1, 0xA8, 0xAF, 0xB6, 0xBD, 0xC4, 0xCB, 0xD2, 0xD9, 0xD5, 0x35, 0x5A};
  EXPECT_EQ(Send(esc, kAck), block12);
  ASSERT_TRUE(Send(esc, kAck));
  ASSERT_TRUE(Send(esc, kAck));
  // Blocks 13 and 14 complete the 240 bytes; the closing block carries index 15 and no data.
  EXPECT_EQ(Send(esc, kAck), (Frame{0xA5, 0x09, 0x00, 0x0F, 0x00, 0x7A, 0xEA, 0x5A}));

  // A test can put any byte anywhere.
  esc.settingsReply[193] = 0x77;
  // CurrentSettings reads straight from settingsReply, so byte 193 becomes the second setting.
  EXPECT_EQ(esc.CurrentSettings()[1], 0x77);
}

TEST(EscModel, SettingsWriteLandsAtTheLayoutsPlace) {
  {
    EscModel esc;  // compact: 16 bytes over reply bytes 0-15
    Bytes block(16);
    for (size_t i = 0; i < 16; ++i)
      block[i] = static_cast<uint8_t>(0x40 + i);
    EXPECT_EQ(
        Send(esc, Frame{0xA5, 0x08, 0x10, 0x00, 0x00, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46,
                        0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0xA6, 0x50, 0x5A}),
        kAck);
    EXPECT_TRUE(esc.settingsWrites.empty());  // not before the closing block
    EXPECT_EQ(Send(esc, Frame{0xA5, 0x08, 0x00, 0x01, 0x00, 0xC1, 0xBF, 0x5A}), kAck);
    // The closing block commits all 16 bytes over the compact reply, and the seven settings come
    // from bytes 7 to 13, here 0x47 to 0x4D.
    EXPECT_EQ(esc.settingsReply, block);
    ASSERT_EQ(esc.settingsWrites.size(), 1u);
    EXPECT_EQ((Settings{0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D}), esc.CurrentSettings());
  }
  {
    EscModel esc;  // extended: 64 bytes over reply bytes 176-239
    esc.SetFamily("AIRPLANE_ESC_HV");
    const Bytes before = esc.settingsReply;
    Bytes block(64, 0x11);
    // Four 16-byte blocks at indexes 0 to 3, then an empty closing block at index 4.
    for (uint16_t i = 0; i < 4; ++i)
      EXPECT_EQ(Send(esc, frames::Framing{}.Block(8, i, block.data() + i * 16, 16)), kAck);
    EXPECT_EQ(Send(esc, frames::Framing{}.Block(8, 4, nullptr, 0)), kAck);
    // Bytes before 176 stay as they were; only the last 64 are replaced.
    EXPECT_EQ(Bytes(esc.settingsReply.begin(), esc.settingsReply.begin() + 176),
              Bytes(before.begin(), before.begin() + 176));
    EXPECT_EQ(Bytes(esc.settingsReply.begin() + 176, esc.settingsReply.end()), block);
  }
  {
    EscModel esc;  // a block of the wrong length for the layout is refused at its closing frame
    const Bytes block(20, 0x22);
    // 20 bytes sent as 16 plus 4: each block is accepted as it comes, but the total is not the
    // compact layout's 16.
    EXPECT_EQ(Send(esc, frames::Framing{}.Block(8, 0, block.data(), 16)), kAck);
    const Frame closing = frames::Framing{}.Block(8, 1, block.data() + 16, 4);
    EXPECT_EQ(Send(esc, closing), kNak);
    // Sending the closing frame again is refused again, not taken as a resend of an accepted
    // block.
    EXPECT_EQ(Send(esc, closing), kNak);
    EXPECT_TRUE(esc.settingsWrites.empty());
    EXPECT_EQ(esc.CurrentSettings(), kFactorySettings);
  }
}

TEST(EscModel, FactoryDefaultsInBothShapes) {
  // Command 0x0A with no data or with the single 0xFF byte; each pass builds a fresh ESC, so
  // factoryResets counts one.
  for (const Frame& command : {kDefaults, kDefaultsOneByte}) {
    EscModel esc;
    esc.SetSettings({1, 1, 1, 2, 0, 0, 1});
    EXPECT_EQ(Send(esc, command), kAck);
    EXPECT_EQ(esc.CurrentSettings(), kFactorySettings);
    EXPECT_EQ(esc.factoryResets, 1u);
  }
  EscModel esc;  // factory values of this ESC, in the extended layout
  esc.SetFamily("OTHER");
  // factorySettings is what a reset restores, here written to reply bytes 192 to 198 of the
  // extended layout.
  esc.factorySettings = {1, 0, 1, 2, 1, 2, 1};
  EXPECT_EQ(Send(esc, kDefaultsOneByte), kAck);
  EXPECT_EQ(Bytes(esc.settingsReply.begin() + 192, esc.settingsReply.begin() + 199),
            (Bytes{1, 0, 1, 2, 1, 2, 1}));
}

TEST(EscModel, FirmwareSectionsAndTheUpgradeHook) {
  EscModel esc;
  int hookCalls = 0;
  // The hook runs once per complete upgrade, after both sections are stored, so it can read
  // image2.
  esc.onUpgrade = [&](EscModel& m) {
    ++hookCalls;
    m.driverVersion = "V" + std::to_string(m.image2.size());
  };
  EXPECT_EQ(Send(esc, kHello), kHelloAnswer);
  // Command 0x0C with three data bytes fills image1.
  EXPECT_EQ(Send(esc, Frame{0xA5, 0x0C, 0x03, 0x00, 0x00, 0x01, 0x02, 0x03, 0xED, 0x33, 0x5A}),
            kAck);
  EXPECT_EQ(esc.image1, (Bytes{1, 2, 3}));
  EXPECT_EQ(hookCalls, 0);  // only one section so far
  EXPECT_EQ(Send(esc, kHello), kHelloAnswer);
  // Command 0x04 fills image2; following image1 it completes an upgrade, and the hook sets the
  // version from image2's size of 2, giving V2.
  EXPECT_EQ(Send(esc, Frame{0xA5, 0x04, 0x02, 0x00, 0x00, 0x09, 0x08, 0x1A, 0xC5, 0x5A}), kAck);
  EXPECT_EQ(esc.image2, (Bytes{9, 8}));
  EXPECT_EQ(esc.upgrades, 1u);
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(esc.driverVersion, "V2");
  // Section 2 alone is no upgrade.
  EXPECT_EQ(Send(esc, kHello), kHelloAnswer);
  EXPECT_EQ(Send(esc, Frame{0xA5, 0x04, 0x02, 0x00, 0x00, 0x09, 0x08, 0x1A, 0xC5, 0x5A}), kAck);
  EXPECT_EQ(hookCalls, 1);
}

TEST(EscModel, BlocksOutOfOrderAreRefusedAndResendsAreNotStoredTwice) {
  EscModel esc;
  // 40 bytes split as 16, 16 and 8, so b2 is the closing block of the transfer.
  const Bytes data(40, 0x5C);
  const frames::Framing f;
  const Frame b0 = f.Block(12, 0, data.data(), 16);
  const Frame b1 = f.Block(12, 1, data.data() + 16, 16);
  const Frame b2 = f.Block(12, 2, data.data() + 32, 8);
  EXPECT_EQ(Send(esc, b1), kNak);  // no transfer begun
  EXPECT_EQ(Send(esc, b0), kAck);
  EXPECT_EQ(Send(esc, b2), kNak);  // block 1 skipped
  EXPECT_EQ(Send(esc, b1), kAck);
  EXPECT_EQ(Send(esc, b1), kAck);  // resent because the acknowledgement was lost
  EXPECT_EQ(Send(esc, b0), kAck);  // block 0 again: starts over
  EXPECT_EQ(Send(esc, b1), kAck);
  EXPECT_EQ(Send(esc, b2), kAck);
  // The three blocks of the restarted transfer make up image1.
  EXPECT_EQ(esc.image1, data);
  EXPECT_EQ(Send(esc, b2), kAck);  // the closing block resent: acknowledged, not stored again
  EXPECT_EQ(esc.image1, data);
  // A resend with other data is no resend.
  Bytes other(8, 0x01);
  // Same index as the stored closing block but other data, so it is refused rather than
  // acknowledged.
  EXPECT_EQ(Send(esc, f.Block(12, 2, other.data(), 8)), kNak);
  // A spoilt block is refused.
  Frame spoilt = b0;
  // Byte 21 of a 24-byte frame is its first CRC byte.
  spoilt[21] ^= 0x01;
  EXPECT_EQ(Send(esc, spoilt), kNak);
  EXPECT_EQ(esc.blocksStored, 5u);  // b0, b1, b0, b1, b2
}

TEST(EscModel, UnknownOrMalformedRequestsAreRefused) {
  EscModel esc;
  const frames::Framing f;
  const uint8_t aa = 0xAA;
  EXPECT_EQ(Send(esc, f.Block(9, 0, &aa, 1)), kNak);      // one data byte other than 0xFF
  EXPECT_EQ(Send(esc, f.Block(9, 1, nullptr, 0)), kNak);  // not at index 0
  EXPECT_EQ(Send(esc, f.Block(0x33, 0, nullptr, 0)), kNak);
  Frame badCrc = kRequest7;
  // Byte 5 is the first CRC byte of a frame with no data.
  badCrc[5] ^= 0xFF;
  EXPECT_EQ(Send(esc, badCrc), kNak);
  // Claims 17 data bytes.
  Frame tooLong(8 + 17, 0);
  // A length of 17 is one more than the 16 data bytes a block may carry.
  tooLong[0] = 0xA5;
  tooLong[1] = 12;
  tooLong[2] = 17;
  EXPECT_EQ(Send(esc, tooLong), kNak);
  // Command 12 would fill image1, so it staying empty shows that nothing was stored.
  EXPECT_TRUE(esc.image1.empty());
}

// ---- The adaptor and its fault knobs ----------------------------------------------------------

struct Harness {
  // Collects what the emulator sends back and counts unplugs in place of a real device.
  Emulator emu;
  std::vector<std::pair<Bytes, uint32_t>> delivered;  // (report, delay)
  int unplugs = 0;
  Harness() {
    emu.sendInputReport = [this](Bytes report, uint32_t delay) {
      delivered.emplace_back(std::move(report), delay);
    };
    emu.unplug = [this] { ++unplugs; };
  }
  bool Write(const Frame& frame) {
    Bytes report(65, 0);
    // The report ID depends on the frame's length, and the frame follows it; the rest of the 65
    // bytes stays zero.
    report[0] = ReportIdForFrameLength(frame.size());
    std::copy(frame.begin(), frame.end(), report.begin() + 1);
    return emu.OnOutputReport(report.data(), report.size());
  }
  Frame LastDelivered() const {
    const Bytes& r = delivered.back().first;
    // Cuts the frame out of the last report, after its ID byte, at the length that the report
    // gives.
    return Frame(
        r.begin() + 1,
        r.begin() + 1 + static_cast<long>(frames::FrameLengthInReport(r.data(), r.size())));
  }
};

TEST(Emulator, DeliversAnswersAsInputReports) {
  Harness h;
  EXPECT_TRUE(h.Write(kHello));
  ASSERT_EQ(h.delivered.size(), 1u);
  const Bytes& report = h.delivered[0].first;
  ASSERT_EQ(report.size(), 65u);
  // Report ID 1 for the four-byte answer, the frame itself, then zero padding.
  EXPECT_EQ(Bytes(report.begin(), report.begin() + 6), (Bytes{0x01, 0xA5, 0x01, 0xFE, 0x5A, 0}));
  EXPECT_EQ(h.delivered[0].second, 0u);
  // Each round trip is logged in both directions: the host's frame, then the ESC's answer.
  ASSERT_EQ(h.emu.exchanges.size(), 2u);
  EXPECT_EQ(h.emu.exchanges[0].frame, kHello);
  EXPECT_EQ(h.emu.exchanges[0].reportId, 1);
  EXPECT_EQ(h.emu.exchanges[1].frame, kHelloAnswer);
  // A block answer goes with report ID 4, an 8-byte one with 2.
  h.Write(kRequest7);
  EXPECT_EQ(h.delivered.back().first[0], 4);
  // Three acknowledgements bring blocks 1, 2 and 3; block 3 is the empty closing frame of eight
  // bytes.
  for (int i = 0; i < 3; ++i)
    h.Write(kAck);
  EXPECT_EQ(h.delivered.back().first[0], 2);
  // No ESC behind the adaptor: writes succeed, nothing comes back.
  Harness none;
  none.emu.escPresent = false;
  EXPECT_TRUE(none.Write(kHello));
  EXPECT_TRUE(none.delivered.empty());
}

TEST(Emulator, FaultKnobs) {
  {
    Harness h;  // refused writes
    h.emu.faults.refuseWrites = true;
    EXPECT_FALSE(h.Write(kHello));
    EXPECT_TRUE(h.delivered.empty());
    // A refused write is still logged as an exchange, with its fate.
    EXPECT_EQ(h.emu.exchanges[0].fate, Exchange::Fate::Refused);
  }
  {
    Harness h;  // every third report lost
    h.emu.faults.dropEveryNth = 3;
    for (int i = 0; i < 6; ++i)
      EXPECT_TRUE(h.Write(kHello));
    // Host reports 3 and 6 are lost, so four of the six hellos get answers.
    EXPECT_EQ(h.delivered.size(), 4u);
    // Entries run host 1, answer 1, host 2, answer 2, then host 3, so index 4 is the third host
    // report; a dropped report has no answer entry.
    EXPECT_EQ(h.emu.exchanges[4].fate, Exchange::Fate::Dropped);  // host report 3
  }
  {
    Harness h;  // late answers
    h.emu.faults.answerDelayMs = 250;
    h.Write(kHello);
    EXPECT_EQ(h.delivered[0].second, 250u);
  }
  {
    Harness h;  // no answer: the ESC still acts on what it gets
    h.emu.faults.noAnswer = true;
    EXPECT_TRUE(h.Write(kDefaults));
    EXPECT_TRUE(h.delivered.empty());
    // The defaults command still resets the settings; only its answer is lost, logged as the
    // second entry.
    EXPECT_EQ(h.emu.esc.factoryResets, 1u);
    EXPECT_EQ(h.emu.exchanges[1].fate, Exchange::Fate::Lost);
  }
  {
    Harness h;  // unplugged after the second report
    h.emu.faults.unplugAfter = 2;
    h.Write(kHello);
    EXPECT_EQ(h.unplugs, 0);
    h.Write(kHello);
    // unplugAfter counts host reports, so the unplug comes with the second write.
    EXPECT_EQ(h.unplugs, 1);
  }
  {
    Harness h;  // the second block sent has a spoilt CRC, and only the CRC differs
    h.emu.faults.corruptBlocks = {2};
    h.Write(kRequest7);
    // Block 0 answered kRequest7, so this acknowledgement brings block 1, the second block sent.
    h.Write(kAck);
    const Frame spoilt = h.LastDelivered();
    h.Write(kNak);
    const Frame resent = h.LastDelivered();
    ASSERT_EQ(spoilt.size(), resent.size());
    for (size_t i = 0; i < spoilt.size(); ++i) {
      // Bytes 21 and 22 are the CRC of a 16-byte block frame, each flipped whole with 0xFF.
      if (i == 21 || i == 22)
        EXPECT_EQ(spoilt[i], static_cast<uint8_t>(resent[i] ^ 0xFF));
      else
        EXPECT_EQ(spoilt[i], resent[i]);
    }
  }
  {
    Harness h;  // every second received block refused
    h.emu.faults.nakEveryNth = 2;
    const Bytes data(4, 1);
    const Frame block = frames::Framing{}.Block(12, 0, data.data(), 4);
    h.Write(block);
    EXPECT_EQ(h.LastDelivered(), kAck);
    // The same block again would be acknowledged as a resend, so the refusal here comes from the
    // knob.
    h.Write(block);
    EXPECT_EQ(h.LastDelivered(), kNak);
  }
  {
    Harness h;  // the first request refused
    h.emu.faults.nakRequests = 1;
    h.Write(kRequest9);
    EXPECT_EQ(h.LastDelivered(), kNak);
    h.Write(kRequest9);
    // The repeated request is answered with a command 9 block.
    EXPECT_EQ(h.LastDelivered()[1], 0x09);
  }
}

TEST(Emulator, RandomScheduleIsDeterministicBySeed) {
  // A fixed-seed run of 200 writes, a kRequest7 on every fifth restarting the read, recorded as
  // the fate and delay of each exchange.
  auto run = [](uint64_t seed) {
    Harness h;
    RandomFaults r;
    r.seed = seed;
    r.refuseWrite = 0.1;
    r.dropReport = 0.2;
    r.loseAnswer = 0.2;
    r.lateAnswer = 0.5;
    r.maxDelayMs = 300;
    r.corruptBlock = 0.3;
    h.emu.faults.random = r;
    std::vector<std::pair<int, uint32_t>> trace;  // (fate, delay) of every exchange
    for (int i = 0; i < 200; ++i) {
      h.Write(i % 5 == 0 ? kRequest7 : kAck);
    }
    for (const Exchange& e : h.emu.exchanges)
      trace.emplace_back(static_cast<int>(e.fate), e.delayMs);
    return trace;
  };
  EXPECT_EQ(run(42), run(42));
  EXPECT_NE(run(42), run(43));
  // Every kind of fault shows up in a long enough run.
  const auto trace = run(7);
  // Each fate value from 0 to 3 appears at least once, and at least one answer is late.
  for (int fate = 0; fate < 4; ++fate)
    EXPECT_TRUE(
        std::any_of(trace.begin(), trace.end(), [&](const auto& t) { return t.first == fate; }))
        << "fate " << fate;
  EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [](const auto& t) { return t.second > 0; }));
}

}  // namespace
}  // namespace vestrel::emu
