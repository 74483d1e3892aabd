// Command frames and acknowledgements against the emulated adaptor, on virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/link/LinkRig.h"

namespace vestrel::testing {
namespace {

using frames::Frame;

struct SentCase {
  uint8_t code;
  std::string family;
  Frame frame;
  uint8_t reportId;
};

// Each case starts from a fresh rig, so the exchange under test is the only host exchange in its
// record.
TEST(SendCommand, WritesTheCommandFrameInOneReport) {
  const std::vector<SentCase> cases = {
      {0, "AIRPLANE", {0xA5, 0x00, 0xFF, 0x5A}, 1},
      {3, "AIRPLANE", {0xA5, 0x03, 0xFC, 0x5A}, 1},
      {7, "AIRPLANE_ESC_HV", {0xA5, 0x07, 0x00, 0x00, 0x00, 0x1E, 0x58, 0x5A}, 2},
      {9, "AIRPLANE_ESC_HV", {0xA5, 0x09, 0x01, 0x00, 0x00, 0xFF, 0x11, 0x62, 0x5A}, 3},
      {9, "AIRPLANE", {0xA5, 0x09, 0x00, 0x00, 0x00, 0x44, 0xFA, 0x5A}, 2},
      {9, "airplane", {0xA5, 0x09, 0x01, 0x00, 0x00, 0xFF, 0x11, 0x62, 0x5A}, 3},
      {10, "AIRPLANE_PID", {0xA5, 0x0A, 0x00, 0x00, 0x00, 0x98, 0x61, 0x5A}, 2},
      {10, "AIRPLANE_ESC_HV", {0xA5, 0x0A, 0x01, 0x00, 0x00, 0xFF, 0xC3, 0x8C, 0x5A}, 3},
  };
  for (const SentCase& c : cases) {
    LinkRig rig;
    // Not connected: a refused write would be tried once only. Here the write is accepted and no
    // retry happens either way.
    rig.state.Connected = false;
    // The family decides the frame for codes 9 and 10. The exact title "AIRPLANE" gives the 8-byte
    // form; "AIRPLANE_ESC_HV" and lower-case "airplane" give the 9-byte form.
    rig.state.FamilyTitle = c.family;
    EXPECT_EQ(rig.link.SendCommand(c.code), LinkResult::Success);
    // One command goes out as one report, with no hello before it.
    ASSERT_EQ(rig.HostExchanges().size(), 1u);
    EXPECT_EQ(rig.HostExchanges()[0]->frame, c.frame) << "code " << int(c.code) << " " << c.family;
    // The report ID follows the frame length: 4 bytes give ID 1, 8 give 2, 9 give 3.
    EXPECT_EQ(rig.HostExchanges()[0]->reportId, c.reportId);
  }
}

TEST(SendCommand, RefusedWriteIsRetriedOnlyWhileConnected) {
  {
    LinkRig rig;
    rig.emu->faults.refuseWrites = true;
    const uint32_t start = rig.clock.TickMs();
    EXPECT_EQ(rig.link.SendCommand(Code::Hello), LinkResult::Failure);
    const std::vector<uint32_t> times = rig.emu->HostWriteTimes();
    // While connected, a refused write is tried ten times in all before Failure.
    ASSERT_EQ(times.size(), 10u);
    EXPECT_EQ(times[0], start);
    // The pause runs from the first try, so only the second try waits.
    EXPECT_GE(times[1] - times[0], 150u);
    // The second try waits 150 ms, plus at most 5 ms of scheduling slack.
    EXPECT_LE(times[1] - times[0], 155u);
    // Tries three to ten take no virtual time at all, so the whole failure costs about 150 ms.
    for (size_t i = 2; i < times.size(); ++i)
      EXPECT_EQ(times[i], times[1]);
  }
  {
    LinkRig rig;
    rig.state.Connected = false;
    rig.emu->faults.refuseWrites = true;
    EXPECT_EQ(rig.link.SendCommand(Code::Hello), LinkResult::Failure);
    // Not connected: the first refusal ends the call without a retry.
    EXPECT_EQ(rig.emu->HostWriteTimes().size(), 1u);
  }
  {
    // The adaptor takes writes again during the pause: the second try succeeds.
    LinkRig rig;
    rig.emu->faults.refuseWrites = true;
    // Writes are accepted again at 100 ms, inside the pause, so the second try at about 150 ms
    // goes through.
    rig.clock.Post([&] { rig.emu->faults.refuseWrites = false; }, 100);
    EXPECT_EQ(rig.link.SendCommand(Code::Hello), LinkResult::Success);
    EXPECT_EQ(rig.emu->HostWriteTimes().size(), 2u);
  }
}

TEST(CommandLink, NothingHappensWithoutAnAdaptor) {
  LinkRig rig;
  rig.Unplug();
  const uint32_t start = rig.clock.TickMs();
  EXPECT_EQ(rig.link.SendCommand(Code::Hello), LinkResult::Failure);
  EXPECT_EQ(rig.link.CheckAck(Code::HelloAnswer), AckResult::Nothing);
  EXPECT_EQ(rig.link.WaitAck(Code::HelloAnswer, 10), AckResult::Nothing);
  // All three calls return without waiting, so virtual time does not move.
  EXPECT_EQ(rig.clock.TickMs(), start);
  EXPECT_TRUE(rig.HostFrames().empty());
}

struct AckCase {
  const char* name;
  Frame delivered;  // empty: nothing arrives; else it arrives 40 ms after the call
  AckResult checkAck;
  // Virtual time the CheckAck call took.
  uint32_t tookMs;
};

TEST(CheckAck, ResultsByWhatArrives) {
  const std::vector<AckCase> cases = {
      {"answer with trailing bytes",
       {0xA5, 0x01, 0xFE, 0x5A, 0x77, 0x88},
       AckResult::Acknowledged,
       40},
      {"wrong complement", {0xA5, 0x01, 0xFF, 0x5A}, AckResult::OtherFrame, 40},
      {"another code", {0xA5, 0x03, 0xFC, 0x5A}, AckResult::OtherFrame, 40},
      {"not a frame", {0x00, 0xA5, 0x01, 0xFE, 0x5A}, AckResult::Nothing, 40},
      // 5 ms, then a little more than the 150 ms limit.
      {"nothing", {}, AckResult::Nothing, 5 + 151},
  };
  for (const AckCase& c : cases) {
    LinkRig rig;
    // With no ESC behind the adaptor, only the injected frame arrives.
    rig.emu->escPresent = false;
    if (!c.delivered.empty()) rig.Inject(c.delivered, 40);
    const uint32_t start = rig.clock.TickMs();
    EXPECT_EQ(rig.link.CheckAck(Code::HelloAnswer), c.checkAck) << c.name;
    // "not a frame" still ends at 40 ms. Its report arrives and ends the receive, but a report not
    // starting with the head is dropped, so the result is Nothing. The empty case runs 156 ms: 5
    // ms before the receive, then 151 ms.
    EXPECT_EQ(rig.clock.TickMs() - start, c.tookMs) << c.name;
  }
  // The ESC's own answer to hello.
  LinkRig rig;
  rig.state.Connected = false;
  ASSERT_EQ(rig.link.SendCommand(Code::Hello), LinkResult::Success);
  // The emulated ESC answers the hello itself.
  EXPECT_EQ(rig.link.CheckAck(Code::HelloAnswer), AckResult::Acknowledged);
}

TEST(WaitAck, EndsAtTheFirstFrameOrAfterTenEmptyAttempts) {
  {
    LinkRig rig;  // a negative acknowledgement ends the wait at once
    rig.emu->escPresent = false;
    rig.Inject({0xA5, 0x03, 0xFC, 0x5A}, 0);
    const uint32_t start = rig.clock.TickMs();
    EXPECT_EQ(rig.link.WaitAck(Code::Ack, 10), AckResult::OtherFrame);
    // Only the 5 ms before the first receive passes, because the first frame ends the wait even
    // when it is not the expected one.
    EXPECT_EQ(rig.clock.TickMs() - start, 5u);
  }
  {
    LinkRig rig;  // an answer in the fifth attempt
    rig.emu->escPresent = false;
    rig.Inject({0xA5, 0x02, 0xFD, 0x5A}, 700);
    const uint32_t start = rig.clock.TickMs();
    EXPECT_EQ(rig.link.WaitAck(Code::Ack, 10), AckResult::Acknowledged);
    // Each empty attempt takes 156 ms. Four of them end at 624 ms, and the fifth takes the frame
    // when it lands at 700 ms.
    EXPECT_EQ(rig.clock.TickMs() - start, 700u);
  }
  {
    LinkRig rig;  // nothing at all: ten attempts of 5 + 151 ms
    rig.emu->escPresent = false;
    const uint32_t start = rig.clock.TickMs();
    EXPECT_EQ(rig.link.WaitAck(Code::Ack, 10), AckResult::Nothing);
    EXPECT_EQ(rig.clock.TickMs() - start, 10u * 156u);
  }
}

TEST(CommandLink, HelloAgainstTheEmulatedEsc) {
  LinkRig rig;
  EXPECT_TRUE(rig.Hello());
  // The log holds exactly one hello from the host and one answer from the ESC.
  EXPECT_EQ(rig.HostFrames(), (std::vector<Frame>{{0xA5, 0x00, 0xFF, 0x5A}}));
  EXPECT_EQ(rig.emu->Frames(Dir::Esc), (std::vector<Frame>{{0xA5, 0x01, 0xFE, 0x5A}}));
  // No ESC behind the adaptor: the hello is written but never answered.
  LinkRig silent;
  silent.emu->escPresent = false;
  EXPECT_FALSE(silent.Hello());
}

}  // namespace
}  // namespace vestrel::testing
