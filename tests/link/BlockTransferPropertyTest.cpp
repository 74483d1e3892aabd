// Whatever goes wrong on the way, a block transfer either succeeds with exactly the right bytes
// on the other side, or reports failure. Random buffers against random (seeded) fault schedules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "emulator/Faults.h"
#include "tests/link/LinkRig.h"

namespace vestrel::testing {
namespace {

constexpr int kCases = 300;

std::vector<uint8_t> RandomBytes(emu::FaultRandom& rng, size_t n) {
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out)
    b = static_cast<uint8_t>(rng.Next());
  return out;
}

// A third of the schedules leave each fault out; the others draw a rate up to `most` times the
// schedule's severity, so that some transfers get through and others are given up.
double Rate(emu::FaultRandom& rng, double most, double severity) {
  if (rng.Below(3) == 0) return 0.0;
  return most * severity * static_cast<double>(rng.Below(1001)) / 1000.0;
}

// Answers come late by less than the tool's waiting window (ten receive attempts, about 1.5 s):
// an acknowledgement carries no block index, so one that arrives after the tool stopped waiting
// for it would be taken as the answer to a later block. That is a limit of the protocol, not of
// either side, and the schedules stay inside it.
emu::RandomFaults RandomSchedule(emu::FaultRandom& rng, uint64_t seed) {
  const double severity = std::array<double, 3>{0.3, 1.0, 3.0}[rng.Below(3)];
  emu::RandomFaults r;
  r.seed = seed;
  r.refuseWrite = Rate(rng, 0.2, severity);
  r.dropReport = Rate(rng, 0.2, severity);
  r.loseAnswer = Rate(rng, 0.2, severity);
  r.lateAnswer = Rate(rng, 0.3, severity);
  r.maxDelayMs = rng.Below(1201);
  r.refuseBlock = Rate(rng, 0.2, severity);
  r.corruptBlock = Rate(rng, 0.2, severity);
  return r;
}

struct Tally {
  int succeeded = 0;
  int failed = 0;
  uint32_t faultyExchanges = 0;  // host frames that did not simply get their answer
};

void CountFaults(const LinkRig& rig, Tally& tally) {
  for (const emu::Exchange& e : rig.emu->exchanges)
    if (e.fate != Fate::Delivered) ++tally.faultyExchanges;
}

TEST(BlockTransferProperty, SendBlocksNeverReportsSuccessWithDifferentBytes) {
  Tally tally;
  for (int c = 0; c < kCases; ++c) {
    emu::FaultRandom rng(0x5EED0000u + static_cast<uint64_t>(c));
    LinkRig rig;
    const emu::RandomFaults schedule = RandomSchedule(rng, 1000u + static_cast<uint64_t>(c));
    const std::vector<uint8_t> data = RandomBytes(rng, rng.Below(513));
    const uint8_t code = rng.Below(2) ? Code::FirmwareSection2 : Code::FirmwareSection1;
    // The exchange is opened as the callers do, then the faults begin.
    ASSERT_TRUE(rig.Hello());
    rig.emu->faults.random = schedule;

    const LinkResult result =
        rig.link.SendBlocks(code, data.data(), static_cast<int>(data.size()), 0);
    const std::vector<uint8_t>& held =
        code == Code::FirmwareSection1 ? rig.esc().image1 : rig.esc().image2;
    if (result == LinkResult::Success) {
      ++tally.succeeded;
      ASSERT_EQ(held, data) << "case " << c << ", " << data.size() << " bytes";
      // Every block stored exactly once.
      ASSERT_EQ(rig.esc().blocksStored, data.size() / 16 + 1) << "case " << c;
    } else {
      ++tally.failed;
      ASSERT_FALSE(rig.state.Connected) << "case " << c;
    }
    ASSERT_EQ(rig.screen.LampColour(Lamp::Shape2), Colour::DarkGreen);
    CountFaults(rig, tally);
  }
  RecordProperty("succeeded", tally.succeeded);
  RecordProperty("failed", tally.failed);
  // The schedules must have exercised both outcomes, or the property proved nothing.
  EXPECT_GT(tally.succeeded, kCases / 10);
  EXPECT_GT(tally.failed, kCases / 20);
  EXPECT_GT(tally.faultyExchanges, 100u);
}

TEST(BlockTransferProperty, ReceiveBlocksNeverDeliversDifferentBytes) {
  Tally tally;
  for (int c = 0; c < kCases; ++c) {
    emu::FaultRandom rng(0xFEED0000u + static_cast<uint64_t>(c));
    LinkRig rig;
    const emu::RandomFaults schedule = RandomSchedule(rng, 5000u + static_cast<uint64_t>(c));
    const std::vector<uint8_t> data = RandomBytes(rng, rng.Below(513));
    const bool identification = rng.Below(2) == 1;
    const uint8_t code = identification ? Code::ReadIdentification : Code::ReadSettings;
    if (identification)
      rig.esc().identityOverride = data.empty() ? std::vector<uint8_t>{} : data;
    else
      rig.esc().settingsReply = data;
    const std::vector<uint8_t> expected =
        identification && data.empty() ? rig.esc().IdentityData() : data;
    ASSERT_TRUE(rig.Hello());
    rig.emu->faults.random = schedule;

    std::array<uint8_t, 512> destination;
    destination.fill(0xC3);
    const LinkResult result = rig.link.ReceiveBlocks(code, destination.data());
    if (result == LinkResult::Success) {
      ++tally.succeeded;
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), destination.begin()))
          << "case " << c << ", " << expected.size() << " bytes";
      ASSERT_TRUE(std::all_of(destination.begin() + static_cast<long>(expected.size()),
                              destination.end(), [](uint8_t b) { return b == 0xC3; }))
          << "case " << c;
    } else {
      ++tally.failed;
      // A failed read leaves the destination as it was.
      ASSERT_TRUE(
          std::all_of(destination.begin(), destination.end(), [](uint8_t b) { return b == 0xC3; }))
          << "case " << c;
    }
    ASSERT_EQ(rig.screen.LampColour(Lamp::Shape2), Colour::DarkGreen);
    CountFaults(rig, tally);
  }
  RecordProperty("succeeded", tally.succeeded);
  RecordProperty("failed", tally.failed);
  EXPECT_GT(tally.succeeded, kCases / 10);
  EXPECT_GT(tally.failed, kCases / 20);
  EXPECT_GT(tally.faultyExchanges, 100u);
}

}  // namespace
}  // namespace vestrel::testing
