// Several controllers as one list, with the adaptor manager on top.
#include "hid/CompositeHidController.h"

#include <gtest/gtest.h>

#include "core/VirtualClock.h"
#include "emulator/InProcessHid.h"
#include "hid/AdaptorManager.h"

namespace vestrel {
namespace {

using emu::InProcessHid;

// The vendor id keeps the controller's default; the tests give 0x82CD as the product id where the
// manager is meant to list the device.
InProcessHid::PlainDevice Device(uint16_t productId, std::string product) {
  InProcessHid::PlainDevice device;
  device.productId = productId;
  device.product = std::move(product);
  return device;
}

class CompositeHidControllerTest : public ::testing::Test {
 protected:
  // The raw pointers are taken before ownership moves into the composite, so tests can still plug
  // devices into each part. They stay valid as long as hid lives.
  CompositeHidControllerTest() {
    auto a = std::make_unique<InProcessHid>(clock);
    auto b = std::make_unique<InProcessHid>(clock);
    first = a.get();
    second = b.get();
    std::vector<std::unique_ptr<HidController>> parts;
    parts.push_back(std::move(a));
    parts.push_back(std::move(b));
    hid = std::make_unique<CompositeHidController>(std::move(parts));
  }

  std::vector<std::string> Names() {
    std::vector<std::string> names;
    // Checks that composite indices run 0, 1, 2 without gaps across the parts.
    hid->Enumerate([&](HidDevice& device, int index) {
      EXPECT_EQ(index, static_cast<int>(names.size()));
      names.push_back(device.ProductName());
      return true;
    });
    return names;
  }

  VirtualClock clock;
  InProcessHid* first = nullptr;
  InProcessHid* second = nullptr;
  std::unique_ptr<CompositeHidController> hid;
};

TEST_F(CompositeHidControllerTest, ListsThePartsOneAfterTheOtherAndChecksOutByThatIndex) {
  first->PlugDevice(Device(0x1111, "a0"));
  first->PlugDevice(Device(0x2222, "a1"));
  const int b0 = second->PlugDevice(Device(0x3333, "b0"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"a0", "a1", "b0"}));

  // Index 2 is past the first part's two devices, so it maps to the second part's device 0.
  auto device = hid->CheckOut(2);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->ProductName(), "b0");
  EXPECT_TRUE(second->CheckedOut(b0));
  // A device already checked out cannot be checked out again.
  EXPECT_EQ(hid->CheckOut(2), nullptr);  // taken already
  EXPECT_EQ(hid->CheckOut(3), nullptr);
  EXPECT_EQ(hid->CheckOut(-1), nullptr);

  // Stopping early stops every part.
  int visited = 0;
  // The callback returns false on its second call, which ends enumeration before the second part's
  // device is visited.
  hid->Enumerate([&](HidDevice&, int) { return ++visited < 2; });
  EXPECT_EQ(visited, 2);
}

TEST_F(CompositeHidControllerTest, DeviceChangesOfEveryPartComeThrough) {
  SessionState state;
  int timerStarts = 0;
  // A manager on the composite gets device changes raised by either part.
  AdaptorManager manager(*hid, clock, state, [&] { ++timerStarts; });
  clock.PumpOnce();
  EXPECT_FALSE(manager.AdaptorPresent());

  const int emulated = second->PlugDevice(Device(0x82CD, "Emulated"));
  clock.PumpOnce();
  ASSERT_EQ(manager.DevListBox().Count(), 1);
  EXPECT_EQ(manager.DevListBox().Text(0), "Emulated");
  EXPECT_TRUE(second->Reading(emulated));

  const int real = first->PlugDevice(Device(0x82CD, "Real"));
  clock.PumpOnce();
  ASSERT_EQ(manager.DevListBox().Count(), 2);
  EXPECT_EQ(manager.DevListBox().Text(0), "Real");
  // List order follows the parts: Real from the first part is at 0 and Emulated at 1. The last
  // listed is selected, so Emulated stays bound.
  EXPECT_EQ(manager.DevListBox().ItemIndex(), 1);  // the emulated one, enumerated last
  EXPECT_TRUE(first->CheckedOut(real));

  second->Unplug(emulated);
  clock.PumpOnce();
  ASSERT_EQ(manager.DevListBox().Count(), 1);
  // After the unplug, the remaining adaptor, Real, is rebound and read.
  EXPECT_TRUE(first->Reading(real));
}

}  // namespace
}  // namespace vestrel
