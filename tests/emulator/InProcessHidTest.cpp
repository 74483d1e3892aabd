// The in-process HID controller the protocol tests run on: events through the virtual clock,
// report delays, unplugging and the lifetime of what it hands out.
#include "emulator/InProcessHid.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/VirtualClock.h"
#include "emulator/Emulator.h"

namespace vestrel::emu {
namespace {

using Bytes = std::vector<uint8_t>;

// A 65-byte output report: report ID 1, the four-byte hello frame, then zero padding.
Bytes HelloReport() {
  Bytes report(65, 0);
  report[0] = 1;
  report[1] = 0xA5;
  report[2] = 0x00;
  report[3] = 0xFF;
  report[4] = 0x5A;
  return report;
}

struct Received {
  uint32_t tMs;
  uint8_t reportId;
  Bytes data;
};

class InProcessHidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hid.SetDeviceChangeHandler([this] { ++changes; });
    // Each test therefore begins with changes at 1.
    clock.PumpOnce();  // the controller's first device-change event
  }

  // Checks out device 0 and records each report it receives with the virtual time, the report ID
  // and the data.
  std::unique_ptr<HidDevice> TakeFirst() {
    auto device = hid.CheckOut(0);
    if (device) {
      device->SetDataHandler([this](HidDevice&, uint8_t id, const uint8_t* data, uint16_t size) {
        received.push_back({clock.TickMs(), id, Bytes(data, data + size)});
      });
    }
    return device;
  }

  VirtualClock clock{500};
  InProcessHid hid{clock};
  int changes = 0;
  std::vector<Received> received;
};

TEST_F(InProcessHidTest, DeviceChangesArriveThroughTheClock) {
  EXPECT_EQ(changes, 1);
  const int id = hid.PlugEmulator(std::make_shared<Emulator>());
  EXPECT_EQ(hid.DeviceCount(), 1);  // listed at once
  EXPECT_EQ(changes, 1);            // announced when events are handled
  clock.PumpOnce();
  EXPECT_EQ(changes, 2);

  hid.Unplug(id);
  EXPECT_EQ(hid.DeviceCount(), 0);
  clock.PumpOnce();
  EXPECT_EQ(changes, 3);
  hid.Unplug(id);  // gone already: nothing more
  clock.PumpOnce();
  EXPECT_EQ(changes, 3);
}

TEST_F(InProcessHidTest, TheEmulatorsAnswerArrivesAfterItsDelay) {
  auto emulator = std::make_shared<Emulator>();
  // Answers from this emulator arrive 30 ms after the host's write.
  emulator->faults.answerDelayMs = 30;
  hid.PlugEmulator(emulator);
  auto device = TakeFirst();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->ProductName(), "Vestrel Adaptor");
  EXPECT_EQ(device->OutputReportLength(), 65);

  const Bytes hello = HelloReport();
  const uint32_t start = clock.TickMs();
  ASSERT_TRUE(device->WriteReport(hello.data(), hello.size()));
  clock.Advance(29);
  EXPECT_TRUE(received.empty());
  clock.Advance(1);
  ASSERT_EQ(received.size(), 1u);
  // The delay runs from the write: nothing at 29 ms, the answer at exactly 30.
  EXPECT_EQ(received[0].tMs - start, 30u);
  EXPECT_EQ(received[0].reportId, 1);
  EXPECT_EQ(Bytes(received[0].data.begin(), received[0].data.begin() + 4),
            (Bytes{0xA5, 0x01, 0xFE, 0x5A}));
  // The data handed over is the 65-byte report less its ID byte.
  EXPECT_EQ(received[0].data.size(), 64u);
}

TEST_F(InProcessHidTest, ReportsComeInTheOrderTheyAreDue) {
  const int id = hid.PlugDevice({});
  auto device = TakeFirst();
  // Injected with delays 10, 5, 5 and 1; they arrive by due time, and the two due at 5 keep the
  // order they were injected in.
  hid.Inject(id, {1, 0xB0}, 10);
  hid.Inject(id, {1, 0xA0}, 5);
  hid.Inject(id, {1, 0xA1}, 5);
  hid.Inject(id, {}, 1);  // an empty read delivers nothing
  clock.Advance(20);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].data, Bytes{0xA0});
  EXPECT_EQ(received[1].data, Bytes{0xA1});
  EXPECT_EQ(received[2].data, Bytes{0xB0});
}

TEST_F(InProcessHidTest, WhatNobodyReadsIsLost) {
  const int id = hid.PlugDevice({});
  auto device = hid.CheckOut(0);
  hid.Inject(id, {1, 0xA5});
  // This pump delivers the report while no handler is set, so it is dropped, not kept for a later
  // handler.
  clock.PumpOnce();
  device->SetDataHandler(
      [this](HidDevice&, uint8_t, const uint8_t*, uint16_t) { received.push_back({}); });
  clock.Advance(10);
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(hid.Reading(id));
  device->SetDataHandler({});
  // Clearing the handler ends reading, so the next injected report is dropped as well.
  EXPECT_FALSE(hid.Reading(id));
  hid.Inject(id, {1, 0xA5});
  clock.PumpOnce();
  EXPECT_TRUE(received.empty());
}

TEST_F(InProcessHidTest, AnUnpluggedDeviceRefusesWritesAndDeliversNothing) {
  auto emulator = std::make_shared<Emulator>();
  emulator->faults.answerDelayMs = 10;
  const int id = hid.PlugEmulator(emulator);
  auto device = TakeFirst();
  const Bytes hello = HelloReport();
  ASSERT_TRUE(device->WriteReport(hello.data(), hello.size()));
  hid.Unplug(id);
  clock.Advance(20);
  EXPECT_TRUE(received.empty());  // the answer on its way is lost
  EXPECT_FALSE(device->WriteReport(hello.data(), hello.size()));
  // Only the write made before the unplug is recorded.
  EXPECT_EQ(hid.Written(id).size(), 1u);
  EXPECT_EQ(device->VendorId(), 0x10C4);  // the object itself stays usable
  // With no device listed, index 0 checks out nothing.
  EXPECT_EQ(hid.CheckOut(0), nullptr);
}

TEST_F(InProcessHidTest, TheEmulatorsFaultKnobsReachTheHost) {
  auto emulator = std::make_shared<Emulator>();
  const int id = hid.PlugEmulator(emulator);
  auto device = TakeFirst();
  const Bytes hello = HelloReport();

  emulator->faults.refuseWrites = true;
  EXPECT_FALSE(device->WriteReport(hello.data(), hello.size()));
  emulator->faults.refuseWrites = false;

  // Unplug on the very next host report.
  emulator->faults.unplugAfter = emulator->hostReports() + 1;
  clock.PumpOnce();
  const int before = changes;
  // The triggering write itself succeeds, yet the device is gone at once; its change event waits
  // for the clock.
  EXPECT_TRUE(device->WriteReport(hello.data(), hello.size()));
  EXPECT_FALSE(hid.Plugged(id));
  clock.Advance(5);
  EXPECT_EQ(changes, before + 1);
  // The hello's answer never arrives.
  EXPECT_TRUE(received.empty());
}

TEST_F(InProcessHidTest, CheckOutHandsEachDeviceToOneHolderAtATime) {
  InProcessHid::PlainDevice other;
  other.vendorId = 0x046D;
  other.productId = 0xC077;
  other.openReadWrite = false;
  const int adaptor = hid.PlugDevice({});
  const int mouse = hid.PlugDevice(other);
  // Only indexes 0 and 1 exist.
  EXPECT_EQ(hid.CheckOut(2), nullptr);
  EXPECT_EQ(hid.CheckOut(-1), nullptr);

  auto first = hid.CheckOut(0);
  ASSERT_NE(first, nullptr);
  // A second holder is refused until the first lets go by destroying its handle.
  EXPECT_EQ(hid.CheckOut(0), nullptr);
  first.reset();
  EXPECT_FALSE(hid.CheckedOut(adaptor));
  EXPECT_NE(hid.CheckOut(0), nullptr);
  // CheckOutCount counts over the device's whole life, here the adaptor's two checkouts.
  EXPECT_EQ(hid.CheckOutCount(adaptor), 2);

  auto closed = hid.CheckOut(1);
  ASSERT_NE(closed, nullptr);
  // A device not opened read-write takes a data handler but never reads, and it refuses writes.
  EXPECT_FALSE(closed->OpenedReadWrite());
  closed->SetDataHandler([](HidDevice&, uint8_t, const uint8_t*, uint16_t) {});
  EXPECT_FALSE(hid.Reading(mouse));
  const Bytes report = HelloReport();
  EXPECT_FALSE(closed->WriteReport(report.data(), report.size()));
}

TEST(InProcessHidLifetimeTest, WhatOutlivesTheControllerDoesNothing) {
  VirtualClock clock;
  auto emulator = std::make_shared<Emulator>();
  emulator->faults.answerDelayMs = 10;
  std::unique_ptr<HidDevice> device;
  int delivered = 0;
  {
    InProcessHid hid(clock);
    const int id = hid.PlugEmulator(emulator);
    device = hid.CheckOut(0);
    device->SetDataHandler([&](HidDevice&, uint8_t, const uint8_t*, uint16_t) { ++delivered; });
    const Bytes hello = HelloReport();
    ASSERT_TRUE(device->WriteReport(hello.data(), hello.size()));
    hid.Inject(id, {1, 0xA5}, 5);
  }
  clock.Advance(20);  // the answer and the injected report were due after the controller went
  EXPECT_EQ(delivered, 0);
  const Bytes hello = HelloReport();
  // After the controller is gone, the device it handed out refuses writes and the emulator's
  // sendInputReport is cleared, yet the emulator on its own still takes output reports.
  EXPECT_FALSE(device->WriteReport(hello.data(), hello.size()));
  EXPECT_FALSE(emulator->sendInputReport);
  EXPECT_TRUE(emulator->OnOutputReport(hello.data(), hello.size()));
}

}  // namespace
}  // namespace vestrel::emu
