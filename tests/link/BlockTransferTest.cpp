// SendBlocks and ReceiveBlocks against the emulated ESC, on virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "link/Crc_functions.h"
#include "link/Frames.h"
#include "tests/link/LinkRig.h"

namespace vestrel::testing {
namespace {

using frames::Frame;
using frames::Framing;

// The two four-byte answers the emulated ESC sends. The second byte is the code (2 accepts, 3
// refuses, as the refused-block case below states), and the third is its complement, built the
// same way as the stray refusal in the pacing test. Tests compare whole frames against these, so
// any change to the answer layout shows up here first.
const Frame kAck = {0xA5, 0x02, 0xFD, 0x5A};
const Frame kNak = {0xA5, 0x03, 0xFC, 0x5A};

// (index, data length) of each block frame.
std::vector<std::pair<int, int>> Shape(const std::vector<Frame>& blocks) {
  std::vector<std::pair<int, int>> out;
  // Byte 2 of a block frame is its data length and bytes 3 and 4 are the block index, low byte
  // first. For example, f[2]=16, f[3]=0x01, f[4]=0x00 gives the pair (1, 16).
  for (const Frame& f : blocks)
    out.emplace_back(f[3] | (f[4] << 8), f[2]);
  return out;
}

// ---- SendBlocks -----------------------------------------------------------------------------

TEST(SendBlocks, SplitsIntoSixteenByteBlocksClosedByAShortOne) {
  // One buffer length and the (index, data length) pairs the host must write for it, in order.
  struct Case {
    int length;
    std::vector<std::pair<int, int>> blocks;
  };
  // A closing block must be shorter than 16, so an exact multiple of 16 gets an extra empty block.
  // 16 bytes give (0,16) then (1,0), 20 bytes give (0,16) then (1,4), and 0 bytes give a single
  // empty block 0.
  const std::vector<Case> cases = {
      {0, {{0, 0}}},
      {15, {{0, 15}}},
      {16, {{0, 16}, {1, 0}}},
      {20, {{0, 16}, {1, 4}}},
      {64, {{0, 16}, {1, 16}, {2, 16}, {3, 16}, {4, 0}}},
  };
  for (const Case& c : cases) {
    LinkRig rig;
    const std::vector<uint8_t> data = Bytes(static_cast<size_t>(c.length), 7);
    EXPECT_EQ(rig.link.SendBlocks(Code::FirmwareSection1, data.data(), c.length, 0),
              LinkResult::Success);
    const std::vector<Frame> sent = rig.HostFrames(Code::FirmwareSection1);
    EXPECT_EQ(Shape(sent), c.blocks) << c.length << " bytes";
    // Each block carries its slice of the data, and each was acknowledged.
    for (const Frame& f : sent) {
      // Data starts at byte 5 of the frame and is f[2] bytes long. It must match the source at
      // index*16: block 1 of 20 bytes compares frame bytes 5 to 8 with data[16..19].
      const size_t index = static_cast<size_t>(f[3] | (f[4] << 8));
      EXPECT_TRUE(std::equal(f.begin() + 5, f.begin() + 5 + f[2], data.begin() + index * 16));
    }
    // One acknowledgement per block and nothing else. A clean run must never draw a refusal or a
    // repeat.
    EXPECT_EQ(rig.emu->Frames(Dir::Esc), std::vector<Frame>(c.blocks.size(), kAck));
    EXPECT_EQ(rig.esc().image1, data);
    EXPECT_EQ(rig.screen.LampColour(Lamp::Shape2), Colour::DarkGreen);
  }
}

// A 16-byte settings write is one full block plus a closing frame with length 0 and index 1 in
// bytes 3 and 4. After that come the two CRC bytes, low first, and the closing 0x5A.
TEST(SendBlocks, SettingsBlockEndsWithTheEmptyClosingFrame) {
  LinkRig rig;
  const std::vector<uint8_t> block = Bytes(16, 3);
  EXPECT_EQ(rig.link.SendBlocks(Code::WriteSettings, block.data(), 16, 0), LinkResult::Success);
  const std::vector<Frame> sent = rig.HostFrames(Code::WriteSettings);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], (Frame{0xA5, 0x08, 0x00, 0x01, 0x00, 0xC1, 0xBF, 0x5A}));
  // The ESC commits the settings once, on the whole transfer, not once per frame.
  EXPECT_EQ(rig.esc().settingsWrites, std::vector<std::vector<uint8_t>>{block});
}

TEST(SendBlocks, BlockAcknowledgedAtTheThirdAttempt) {
  struct Case {
    const char* name;
    emu::Faults faults;
    uint32_t minSpacing;
  };
  // minSpacing is the least gap between attempts. A refusal lets the tool resend after at least
  // 150 ms. A lost frame draws no answer, so the tool first waits out its ten 156 ms receive
  // passes (1560 ms).
  emu::Faults refused;
  refused.nakBlocks = {1, 2};  // the ESC answers the first two with code 3
  emu::Faults lost;
  lost.dropReports = {1, 2};  // the first two never reach the ESC
  for (const Case& c : {Case{"refused", refused, 150}, Case{"lost", lost, 1560}}) {
    LinkRig rig;
    rig.emu->faults = c.faults;
    rig.screen.progressVisible = true;
    rig.screen.progressPosition = 0;
    const std::vector<uint8_t> data = Bytes(10);
    EXPECT_EQ(rig.link.SendBlocks(Code::FirmwareSection2, data.data(), 10, 0), LinkResult::Success)
        << c.name;

    // 10 bytes make a single closing block, so three host exchanges mean three attempts at block
    // 0, each with the identical frame.
    const auto host = rig.HostExchanges();
    ASSERT_EQ(host.size(), 3u) << c.name;
    for (const auto* e : host)
      EXPECT_EQ(e->frame, host[0]->frame);
    for (size_t i = 1; i < host.size(); ++i) {
      EXPECT_GE(host[i]->tMs - host[i - 1]->tMs, 150u) << c.name;
      EXPECT_GE(host[i]->tMs - host[i - 1]->tMs, c.minSpacing) << c.name;
    }
    // The lamp changes at every attempt and is dark after the return; the bar advances by the
    // block at every attempt.
    EXPECT_EQ(rig.screen.shape2History, (std::vector<uint32_t>{Colour::Lime, Colour::DarkGreen,
                                                               Colour::Lime, Colour::DarkGreen}))
        << c.name;
    // The bar is advanced by the block's 10 bytes on every attempt, retries included, so three
    // attempts record 10, 20 and 30.
    EXPECT_EQ(rig.screen.progressHistory, (std::vector<int>{10, 20, 30})) << c.name;
    EXPECT_EQ(rig.esc().image2, data);
  }
}

// With the bar hidden, the transfer must not write a progress position at all.
TEST(SendBlocks, ProgressBarUntouchedWhileHidden) {
  LinkRig rig;
  rig.screen.progressVisible = false;
  const std::vector<uint8_t> data = Bytes(40);
  EXPECT_EQ(rig.link.SendBlocks(Code::FirmwareSection1, data.data(), 40, 0), LinkResult::Success);
  EXPECT_TRUE(rig.screen.progressHistory.empty());
}

TEST(SendBlocks, TenUnacknowledgedAttemptsGiveUp) {
  struct Case {
    const char* name;
    emu::Faults faults;
    bool escPresent;
  };
  // Four ways to exhaust the ten attempts: every block refused, no ESC answering, every write
  // refused, or a failure only on the second block after the first was accepted.
  emu::Faults allRefused;
  allRefused.nakEveryNth = 1;
  emu::Faults writesFail;
  writesFail.refuseWrites = true;
  emu::Faults secondBlockRefused;
  secondBlockRefused.nakBlocks = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  for (const Case& c : {Case{"every block refused", allRefused, true}, Case{"no ESC", {}, false},
                        Case{"writes fail", writesFail, true},
                        Case{"second block refused", secondBlockRefused, true}}) {
    LinkRig rig;
    rig.emu->faults = c.faults;
    rig.emu->escPresent = c.escPresent;
    const std::vector<uint8_t> data = Bytes(40);
    EXPECT_EQ(rig.link.SendBlocks(Code::FirmwareSection1, data.data(), 40, 1000),
              LinkResult::Failure)
        << c.name;
    // Giving up on a block also drops the connection flag, which later transfers check before
    // sending.
    EXPECT_FALSE(rig.state.Connected) << c.name;
    EXPECT_EQ(rig.screen.LampColour(Lamp::Shape2), Colour::DarkGreen) << c.name;
    // Ten attempts at the failing block, and no block after it.
    const std::vector<Frame> sent = rig.HostFrames(Code::FirmwareSection1);
    // For the second-block case, block 0 went out once and was accepted, so 11 frames are expected
    // and the ten retries carry index 1. Otherwise all ten frames carry index 0. Byte 3 is the
    // index's low byte.
    const int failing = c.faults.nakBlocks.count(2) ? 1 : 0;
    ASSERT_EQ(sent.size(), static_cast<size_t>(10 + failing)) << c.name;
    for (size_t i = static_cast<size_t>(failing); i < sent.size(); ++i)
      EXPECT_EQ(sent[i][3], failing) << c.name;
    // Even when block 0 was accepted, image1 is still empty after the transfer failed.
    EXPECT_TRUE(rig.esc().image1.empty()) << c.name;
  }
}

TEST(SendBlocks, SettleWaitOnlyAfterSuccess) {
  // The same exchange with and without a settle time: success takes exactly the settle time
  // longer, failure takes the same time.
  auto run = [](bool fail, uint32_t settle) {
    // Each run builds a fresh rig and measures elapsed virtual time, so only the settle argument
    // differs between the runs compared.
    LinkRig rig;
    if (fail) rig.emu->faults.nakEveryNth = 1;
    const std::vector<uint8_t> data = Bytes(20);
    const uint32_t start = rig.clock.TickMs();
    const LinkResult result = rig.link.SendBlocks(Code::FirmwareSection1, data.data(), 20, settle);
    EXPECT_EQ(result, fail ? LinkResult::Failure : LinkResult::Success);
    return rig.clock.TickMs() - start;
  };
  // Success adds exactly the settle time (500 ms here), with no rounding or extra pass.
  EXPECT_EQ(run(false, 500), run(false, 0) + 500);
  EXPECT_EQ(run(false, 1000), run(false, 0) + 1000);
  // A failed transfer returns without the settle wait.
  EXPECT_EQ(run(true, 1000), run(true, 0));
}

TEST(SendBlocks, StopsWhenTheConnectionIsGivenUp) {
  struct Case {
    const char* name;
    bool connected;
    bool answering;
  };
  // Either flag being off stops the transfer before any frame is written. In both cases Connected
  // ends false and the busy lamp is dark.
  for (const Case& c : {Case{"not connected", false, true}, Case{"no exchange", true, false}}) {
    LinkRig rig;
    rig.state.Connected = c.connected;
    rig.state.DeviceAnswering = c.answering;
    rig.screen.lamps[1] = Colour::Lime;
    const std::vector<uint8_t> data = Bytes(32);
    EXPECT_EQ(rig.link.SendBlocks(Code::FirmwareSection1, data.data(), 32, 0), LinkResult::Failure)
        << c.name;
    EXPECT_TRUE(rig.HostFrames().empty()) << c.name;
    EXPECT_FALSE(rig.state.Connected) << c.name;
    EXPECT_EQ(rig.screen.LampColour(Lamp::Shape2), Colour::DarkGreen) << c.name;
  }
  // Cleared by a handler while a block waits for its acknowledgement: the next attempt stops.
  LinkRig rig;
  // Answers come 400 ms late and a handler clears DeviceAnswering at 1000 ms. 200 bytes would need
  // 13 blocks (12 full and one of 8), so fewer than 13 frames shows the transfer stopped part way.
  rig.emu->faults.answerDelayMs = 400;
  rig.clock.Post([&] { rig.state.DeviceAnswering = false; }, 1000);
  const std::vector<uint8_t> data = Bytes(200);
  EXPECT_EQ(rig.link.SendBlocks(Code::FirmwareSection1, data.data(), 200, 0), LinkResult::Failure);
  EXPECT_FALSE(rig.state.Connected);
  EXPECT_LT(rig.HostFrames().size(), 13u);
}

TEST(SendBlocks, RefusesWhatItCannotSend) {
  LinkRig rig;
  // A null buffer or a negative length is refused before anything is written, and the lamp is left
  // dark.
  EXPECT_EQ(rig.link.SendBlocks(Code::FirmwareSection1, nullptr, 16, 0), LinkResult::Failure);
  const uint8_t byte = 1;
  EXPECT_EQ(rig.link.SendBlocks(Code::FirmwareSection1, &byte, -1, 0), LinkResult::Failure);
  EXPECT_TRUE(rig.HostFrames().empty());
  EXPECT_EQ(rig.screen.LampColour(Lamp::Shape2), Colour::DarkGreen);
}

TEST(SendBlocks, LostAcknowledgementDoesNotStoreABlockTwice) {
  // The ESC takes block 1 but its acknowledgement is lost; the tool sends block 1 again, which the
  // ESC acknowledges without storing it a second time.
  LinkRig rig;
  // The second answer is lost, so block 1 goes out twice. 40 bytes make blocks of 16, 16 and 8,
  // and the ESC stores each once: 3, not 4.
  rig.emu->faults.loseAnswers = {2};
  const std::vector<uint8_t> data = Bytes(40);
  EXPECT_EQ(rig.link.SendBlocks(Code::FirmwareSection1, data.data(), 40, 0), LinkResult::Success);
  EXPECT_EQ(Shape(rig.HostFrames(Code::FirmwareSection1)),
            (std::vector<std::pair<int, int>>{{0, 16}, {1, 16}, {1, 16}, {2, 8}}));
  EXPECT_EQ(rig.esc().image1, data);
  EXPECT_EQ(rig.esc().blocksStored, 3u);
}

TEST(SendBlocks, AnAnswerThatArrivedBeforeABlockWentOutIsNeverItsAcknowledgement) {
  // Each answer comes a second time 7 ms later: after the tool took the first one (5 ms after
  // writing) but before it writes the next block. The closing block is lost on its way; only the
  // repeat of the previous acknowledgement could confirm it.
  LinkRig rig;
  // Each answer is repeated 7 ms after the original, and the closing block's first write never
  // reaches the ESC. If the tool took block 0's repeated acknowledgement as the closing block's
  // answer, only two frames would go out; the third frame shows it did not.
  rig.emu->faults.repeatAnswerAfterMs = 7;
  rig.emu->faults.dropReports = {2};
  const std::vector<uint8_t> data = Bytes(16, 3);
  EXPECT_EQ(rig.link.SendBlocks(Code::FirmwareSection1, data.data(), 16, 0), LinkResult::Success);
  EXPECT_EQ(Shape(rig.HostFrames(Code::FirmwareSection1)),
            (std::vector<std::pair<int, int>>{{0, 16}, {1, 0}, {1, 0}}));
  EXPECT_EQ(rig.esc().image1, data);
}

// ---- ReceiveBlocks --------------------------------------------------------------------------

TEST(ReceiveBlocks, SaysHowManyBytesArrived) {
  // received starts at 99 so the test sees it overwritten with the exact byte count, including 0
  // for an empty reply.
  for (const size_t length : {size_t{0}, size_t{7}, size_t{16}, size_t{195}, size_t{240}}) {
    LinkRig rig;
    rig.esc().settingsReply = Bytes(length, 5);
    std::array<uint8_t, 512> destination{};
    size_t received = 99;
    EXPECT_EQ(rig.link.ReceiveBlocks(Code::ReadSettings, destination.data(), &received),
              LinkResult::Success);
    EXPECT_EQ(received, length);
  }
  // A failed read reports 0 bytes received rather than leaving the caller's value.
  LinkRig failed;
  failed.emu->faults.noAnswer = true;
  std::array<uint8_t, 512> destination{};
  size_t received = 99;
  EXPECT_EQ(failed.link.ReceiveBlocks(Code::ReadSettings, destination.data(), &received),
            LinkResult::Failure);
  EXPECT_EQ(received, 0u);
}

TEST(ReceiveBlocks, ReadsSixteenSixteenSixteenAndAnEmptyBlock) {
  LinkRig rig;
  std::array<uint8_t, 512> destination;
  // Filled with 0xEE so the test can see which bytes the read wrote.
  destination.fill(0xEE);
  EXPECT_EQ(rig.link.ReceiveBlocks(Code::ReadIdentification, destination.data()),
            LinkResult::Success);
  const std::vector<uint8_t> identity = rig.esc().IdentityData();
  // 48 identity bytes are three full blocks, so the ESC ends with an empty block with index 3.
  ASSERT_EQ(identity.size(), 48u);
  EXPECT_TRUE(std::equal(identity.begin(), identity.end(), destination.begin()));
  // Only the bytes received are written.
  EXPECT_TRUE(std::all_of(destination.begin() + 48, destination.end(),
                          [](uint8_t b) { return b == 0xEE; }));
  // The host sends one request with no data, then accepts each of the four blocks.
  EXPECT_EQ(rig.HostFrames(),
            (std::vector<Frame>{
                {0xA5, 0x07, 0x00, 0x00, 0x00, 0x1E, 0x58, 0x5A}, kAck, kAck, kAck, kAck}));
  EXPECT_EQ(Shape(rig.emu->Frames(Dir::Esc)),
            (std::vector<std::pair<int, int>>{{0, 16}, {1, 16}, {2, 16}, {3, 0}}));
  EXPECT_EQ(rig.screen.LampColour(Lamp::Shape2), Colour::DarkGreen);
  // The lamp blinked once per receive pass.
  EXPECT_EQ(rig.screen.shape2History.size(), 5u);
}

TEST(ReceiveBlocks, CorruptedBlockIsRefusedAndSentAgain) {
  LinkRig rig;
  // Family and title are set together, so the request and the 240-byte reply both follow this
  // family.
  rig.state.FamilyTitle = "AIRPLANE_ESC_HV";
  rig.esc().SetFamily("AIRPLANE_ESC_HV");
  rig.emu->faults.corruptBlocks = {2, 7};
  std::array<uint8_t, 512> destination{};
  EXPECT_EQ(rig.link.ReceiveBlocks(Code::ReadSettings, destination.data()), LinkResult::Success);
  const std::vector<uint8_t>& reply = rig.esc().settingsReply;
  ASSERT_EQ(reply.size(), 240u);
  EXPECT_TRUE(std::equal(reply.begin(), reply.end(), destination.begin()));
  const std::vector<Frame> host = rig.HostFrames();
  // 240 bytes are 15 full blocks plus an empty closing one: one request, 16 acknowledgements and 2
  // refusals.
  ASSERT_EQ(host.size(), 1u + 16u + 2u);
  // For this family the read-settings request carries one data byte (length byte 1), unlike the
  // empty request further down.
  EXPECT_EQ(host[0], (Frame{0xA5, 0x09, 0x01, 0x00, 0x00, 0xFF, 0x11, 0x62, 0x5A}));
  // The ESC spoilt the second and the seventh block it sent (resends count): blocks 1 and 5.
  EXPECT_EQ(host[2], kNak);
  EXPECT_EQ(host[7], kNak);
  EXPECT_EQ(std::count(host.begin(), host.end(), kNak), 2);
}

TEST(ReceiveBlocks, RepeatedBlockIndexIsRefused) {
  LinkRig rig;
  // With no emulated ESC, only the frames injected at 20, 40 and 60 ms arrive.
  rig.emu->escPresent = false;  // the test plays the ESC
  const std::vector<uint8_t> data = Bytes(20, 9);
  const Frame block0 = Framing{}.Block(Code::ReadIdentification, 0, data.data(), 16);
  const Frame block1 = Framing{}.Block(Code::ReadIdentification, 1, data.data() + 16, 4);
  rig.Inject(block0, 20);
  rig.Inject(block0, 40);  // the same block again
  rig.Inject(block1, 60);
  std::array<uint8_t, 512> destination{};
  EXPECT_EQ(rig.link.ReceiveBlocks(Code::ReadIdentification, destination.data()),
            LinkResult::Success);
  // The request is compared with itself because only the answers are under test. The repeated
  // block 0 is refused, not stored a second time.
  EXPECT_EQ(rig.HostFrames(), (std::vector<Frame>{rig.HostFrames()[0], kAck, kNak, kAck}));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), destination.begin()));
  // Block 1 carried 4 bytes, so nothing past byte 20 is written.
  EXPECT_EQ(destination[20], 0);
}

TEST(ReceiveBlocks, InvalidBlocksAreRefused) {
  const std::vector<uint8_t> data = Bytes(16, 5);
  // The good frame has 4 data bytes at 5 to 8, CRC bytes at 9 and 10, and the tail at 11. The
  // spoilt cases flip one of these.
  const Frame good = Framing{}.Block(Code::ReadIdentification, 0, data.data(), 4);
  auto spoilt = [&](size_t offset, uint8_t value) {
    Frame f = good;
    f[offset] = value;
    return f;
  };
  // A block claiming 17 data bytes, with a CRC that is right for 17.
  Frame tooLong = good;
  // The frame is cut back to its 5 header bytes plus 17 data bytes, and the CRC is recomputed over
  // all 22. Only the length rule can then reject it.
  tooLong.resize(5 + 17);
  tooLong[2] = 17;
  {
    const uint16_t crc = Crc16(tooLong.data(), 5 + 17);
    tooLong.push_back(static_cast<uint8_t>(crc & 0xFF));
    tooLong.push_back(static_cast<uint8_t>(crc >> 8));
    tooLong.push_back(0x5A);
  }
  struct Case {
    const char* name;
    Frame bad;
  };
  const std::vector<Case> cases = {
      {"wrong code", Framing{}.Block(Code::ReadSettings, 0, data.data(), 4)},
      {"wrong index", Framing{}.Block(Code::ReadIdentification, 1, data.data(), 4)},
      {"wrong CRC", spoilt(9, good[9] ^ 0x01)},
      {"wrong tail", spoilt(11, 0x5B)},
      {"more than 16 data bytes", tooLong},
  };
  // Each bad frame must be refused and the good one after it accepted: host frames are request,
  // refusal, acknowledgement, and only 4 bytes land.
  for (const Case& c : cases) {
    LinkRig rig;
    rig.emu->escPresent = false;
    rig.Inject(c.bad, 20);
    rig.Inject(good, 40);
    std::array<uint8_t, 512> destination{};
    EXPECT_EQ(rig.link.ReceiveBlocks(Code::ReadIdentification, destination.data()),
              LinkResult::Success)
        << c.name;
    const std::vector<Frame> host = rig.HostFrames();
    ASSERT_EQ(host.size(), 3u) << c.name;
    EXPECT_EQ(host[1], kNak) << c.name;
    EXPECT_EQ(host[2], kAck) << c.name;
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 4, destination.begin())) << c.name;
    EXPECT_EQ(destination[4], 0) << c.name;
  }
}

TEST(ReceiveBlocks, DataBeyondTheAssemblyBufferIsRefused) {
  LinkRig rig;
  // 600 bytes would need 37 full blocks and a closing one of 8, so only 32 blocks (512 bytes) can
  // be accepted.
  rig.esc().settingsReply = Bytes(600);  // 37 full blocks: more than 512 bytes
  std::array<uint8_t, 512> destination;
  destination.fill(0xEE);
  EXPECT_EQ(rig.link.ReceiveBlocks(Code::ReadSettings, destination.data()), LinkResult::Failure);
  EXPECT_FALSE(rig.state.Connected);
  // 32 blocks fill the buffer; the 33rd is refused every time it comes.
  const std::vector<Frame> host = rig.HostFrames();
  EXPECT_EQ(std::count(host.begin(), host.end(), kAck), 32);
  EXPECT_EQ(std::count(host.begin(), host.end(), kNak), 10);
  // The destination is untouched after the failure, so the 32 accepted blocks were not written
  // into it.
  EXPECT_TRUE(
      std::all_of(destination.begin(), destination.end(), [](uint8_t b) { return b == 0xEE; }));

  // Exactly 512 bytes fit: 32 full blocks and the empty closing one.
  LinkRig full;
  // 512 bytes are 32 full blocks and an empty closing block, which exactly fill the destination.
  full.esc().settingsReply = Bytes(512);
  EXPECT_EQ(full.link.ReceiveBlocks(Code::ReadSettings, destination.data()), LinkResult::Success);
  EXPECT_TRUE(std::equal(destination.begin(), destination.end(), full.esc().settingsReply.begin()));
}

TEST(ReceiveBlocks, NegativeAcknowledgementAsksForTheRequestAgain) {
  {
    LinkRig rig;  // the ESC refuses the first request
    rig.emu->faults.nakRequests = 1;
    std::array<uint8_t, 512> destination{};
    EXPECT_EQ(rig.link.ReceiveBlocks(Code::ReadIdentification, destination.data()),
              LinkResult::Success);
    const std::vector<Frame> host = rig.HostFrames();
    // The request goes out twice, then four blocks are accepted.
    ASSERT_EQ(host.size(), 6u);
    EXPECT_EQ(host[0], host[1]);  // the request, twice
    const std::vector<uint8_t> identity = rig.esc().IdentityData();
    EXPECT_TRUE(std::equal(identity.begin(), identity.end(), destination.begin()));
  }
  {
    // Refusals and empty passes add up: five passes with nothing, then five refusals.
    LinkRig rig;
    rig.emu->escPresent = false;
    // Five refusals arrive 1 ms after the fifth empty 156 ms pass and 5 ms apart. Five empty
    // passes plus five refusals make ten failed tries, so there are one request and four repeats.
    for (uint32_t i = 0; i < 5; ++i)
      rig.Inject(kNak, 5 * 156 + i * 5 + 1);
    std::array<uint8_t, 512> destination{};
    EXPECT_EQ(rig.link.ReceiveBlocks(Code::ReadIdentification, destination.data()),
              LinkResult::Failure);
    EXPECT_EQ(rig.HostFrames().size(), 5u);
    // Ending on refusals leaves Connected as it was, unlike ten empty passes, which clear it.
    EXPECT_TRUE(rig.state.Connected);
  }
  {
    // In the middle of a read: what was assembled stays, and the index goes on.
    LinkRig rig;
    rig.emu->escPresent = false;
    const std::vector<uint8_t> data = Bytes(20, 2);
    rig.Inject(Framing{}.Block(Code::ReadSettings, 0, data.data(), 16), 20);
    rig.Inject(kNak, 40);
    rig.Inject(Framing{}.Block(Code::ReadSettings, 1, data.data() + 16, 4), 60);
    std::array<uint8_t, 512> destination{};
    EXPECT_EQ(rig.link.ReceiveBlocks(Code::ReadSettings, destination.data()), LinkResult::Success);
    const Frame request = {0xA5, 0x09, 0x00, 0x00, 0x00, 0x44, 0xFA, 0x5A};
    // After the mid-read refusal the request is sent again, yet block 1 is still taken as the next
    // block and its data joins block 0's.
    EXPECT_EQ(rig.HostFrames(), (std::vector<Frame>{request, kAck, request, kAck}));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), destination.begin()));
  }
  {
    // An ESC that refuses every request: each refusal counts as a failed try, so the read ends
    // after ten of them (it does not go on for ever). Connected stays as it was.
    LinkRig rig;
    // An ESC that refuses every request.
    rig.emu->faults.nakRequests = 1000000;
    std::array<uint8_t, 512> destination{};
    EXPECT_EQ(rig.link.ReceiveBlocks(Code::ReadIdentification, destination.data()),
              LinkResult::Failure);
    EXPECT_TRUE(rig.state.Connected);
    EXPECT_EQ(rig.HostFrames().size(), 10u);
    EXPECT_EQ(rig.screen.LampColour(Lamp::Shape2), Colour::DarkGreen);
  }
}

TEST(ReceiveBlocks, GivesUpAfterTenEmptyPasses) {
  LinkRig rig;
  rig.emu->escPresent = false;
  std::array<uint8_t, 512> destination;
  destination.fill(0xEE);
  const uint32_t start = rig.clock.TickMs();
  EXPECT_EQ(rig.link.ReceiveBlocks(Code::ReadIdentification, destination.data()),
            LinkResult::Failure);
  EXPECT_FALSE(rig.state.Connected);
  // Ten empty passes of 156 ms each: exactly 1560 ms of virtual time, with the request written
  // only once.
  EXPECT_EQ(rig.clock.TickMs() - start, 10u * 156u);
  EXPECT_EQ(rig.HostFrames().size(), 1u);
  EXPECT_EQ(destination[0], 0xEE);
  EXPECT_EQ(rig.screen.LampColour(Lamp::Shape2), Colour::DarkGreen);
}

TEST(ReceiveBlocks, EndsWhenRequestOrAnswerCannotBeSent) {
  {
    LinkRig rig;  // the request cannot be written
    // Connected being false does not stop a read here: one write is attempted, and its refusal
    // ends the read.
    rig.state.Connected = false;
    rig.emu->faults.refuseWrites = true;
    std::array<uint8_t, 512> destination{};
    EXPECT_EQ(rig.link.ReceiveBlocks(Code::ReadIdentification, destination.data()),
              LinkResult::Failure);
    EXPECT_EQ(rig.emu->HostWriteTimes().size(), 1u);
  }
  {
    LinkRig rig;  // the acknowledgement of the first block cannot be written
    // Writes are refused from 1 ms on, so the request at start-up goes out and then ten tries to
    // acknowledge the first block fail.
    rig.clock.Post([&] { rig.emu->faults.refuseWrites = true; }, 1);
    std::array<uint8_t, 512> destination{};
    EXPECT_EQ(rig.link.ReceiveBlocks(Code::ReadIdentification, destination.data()),
              LinkResult::Failure);
    EXPECT_TRUE(rig.state.Connected);  // unchanged on this way out
    EXPECT_EQ(rig.emu->HostWriteTimes().size(), 1u + 10u);
    // The first block was never acknowledged, so nothing reached the destination.
    EXPECT_EQ(destination[0], 0);
  }
  {
    LinkRig rig;  // no exchange under way: nothing is sent
    // DeviceAnswering false stops the read before any write, and Connected stays true.
    rig.state.DeviceAnswering = false;
    std::array<uint8_t, 512> destination{};
    EXPECT_EQ(rig.link.ReceiveBlocks(Code::ReadIdentification, destination.data()),
              LinkResult::Failure);
    EXPECT_TRUE(rig.HostFrames().empty());
    EXPECT_TRUE(rig.state.Connected);
  }
}

TEST(BlockTransfers, BusyLampIsDarkAfterEveryReturn) {
  struct Case {
    const char* name;
    bool send;
    bool fail;
  };
  for (const Case& c : {Case{"send ok", true, false}, Case{"send fails", true, true},
                        Case{"receive ok", false, false}, Case{"receive fails", false, true}}) {
    LinkRig rig;
    rig.screen.lamps[1] = Colour::Lime;
    // Failure is forced by removing the ESC. The 33 bytes make blocks of 16, 16 and 1, or the
    // buffer takes the identity read.
    rig.emu->escPresent = !c.fail;
    std::array<uint8_t, 512> buffer{};
    const LinkResult result =
        c.send ? rig.link.SendBlocks(Code::FirmwareSection1, buffer.data(), 33, 0)
               : rig.link.ReceiveBlocks(Code::ReadIdentification, buffer.data());
    EXPECT_EQ(result, c.fail ? LinkResult::Failure : LinkResult::Success) << c.name;
    // The lamp starts lit, so dark after return shows each path turns it off.
    EXPECT_EQ(rig.screen.LampColour(Lamp::Shape2), Colour::DarkGreen) << c.name;
  }
}

}  // namespace
}  // namespace vestrel::testing
