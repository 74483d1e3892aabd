// The hidapi backend: enumeration on this machine (which has no adaptor), and the per-device
// reader thread with a fake port in place of the opened hidraw device, so that the hand-over to
// this (the user-interface) thread, its order and the teardown run for real.
#include "hid/HidapiController.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "core/QtEventClock.h"
#include "hid/AdaptorManager.h"

namespace vestrel {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Generous bounds for real threads; a passing run takes a few milliseconds.
constexpr uint32_t kPatienceMs = 5000;

// Input reports the test pushes, taken by the reader thread one read at a time.
class FakePort : public HidPort {
 public:
  struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Bytes> pending;
    int taken = 0;         // reports handed to the reader
    int readsRunning = 0;  // reads in progress
    int lastTimeoutMs = -1;
    bool fail = false;  // the next read fails, as for an unplugged device
    bool destroyed = false;
    std::vector<Bytes> written;
  };

  explicit FakePort(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  ~FakePort() override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->destroyed = true;
  }

  int Read(uint8_t* buffer, size_t size, int timeoutMs) override {
    std::unique_lock<std::mutex> lock(record_->mutex);
    ++record_->readsRunning;
    record_->lastTimeoutMs = timeoutMs;
    record_->changed.notify_all();
    record_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return !record_->pending.empty() || record_->fail; });
    --record_->readsRunning;
    record_->changed.notify_all();
    if (record_->fail) return -1;
    if (record_->pending.empty()) return 0;
    const Bytes report = record_->pending.front();
    record_->pending.pop_front();
    ++record_->taken;
    record_->changed.notify_all();
    const size_t length = std::min(size, report.size());
    std::copy(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(length), buffer);
    return static_cast<int>(length);
  }

  bool Write(const uint8_t* data, size_t length) override {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->written.emplace_back(data, data + length);
    return true;
  }

 private:
  std::shared_ptr<Record> record_;
};

struct Delivery {
  uint8_t reportId;
  Bytes data;
  bool onThisThread;
  int takenWhenHandled;  // reports the reader had taken when the handler ran
};

class HidapiDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record = std::make_shared<FakePort::Record>();
    HidDeviceIdentity identity{0x10C4, 0x82CD, "Vestrel Adaptor", 65};
    device = std::make_unique<HidapiDevice>(identity, std::make_unique<FakePort>(record),
                                            [this] { ++returned; });
  }

  void Push(const Bytes& report) {
    std::lock_guard<std::mutex> lock(record->mutex);
    record->pending.push_back(report);
    record->changed.notify_all();
  }
  // Blocks this thread (handling no events) until the reader has taken `n` reports.
  bool WaitTaken(int n) {
    std::unique_lock<std::mutex> lock(record->mutex);
    return record->changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                                    [&] { return record->taken >= n; });
  }
  bool WaitReading() {
    std::unique_lock<std::mutex> lock(record->mutex);
    return record->changed.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                                    [&] { return record->readsRunning > 0; });
  }
  int Taken() {
    std::lock_guard<std::mutex> lock(record->mutex);
    return record->taken;
  }
  HidDevice::DataHandler Recorder() {
    return [this](HidDevice& from, uint8_t reportId, const uint8_t* data, uint16_t size) {
      EXPECT_EQ(&from, device.get());
      deliveries.push_back({reportId, Bytes(data, data + size),
                            QThread::currentThread() == QCoreApplication::instance()->thread(),
                            Taken()});
    };
  }
  // Handles events until `count` reports were delivered.
  bool PumpUntilDelivered(size_t count) {
    return clock.WaitUntil([&] { return deliveries.size() >= count; }, kPatienceMs);
  }

  QtEventClock clock;
  std::shared_ptr<FakePort::Record> record;
  std::unique_ptr<HidapiDevice> device;
  int returned = 0;
  std::vector<Delivery> deliveries;
};

TEST_F(HidapiDeviceTest, ReportsReachTheHandlerOnThisThreadOneAtATimeInOrder) {
  device->SetDataHandler(Recorder());
  ASSERT_TRUE(device->Reading());
  Push({1, 0xA5, 0x01, 0xFE, 0x5A});
  Push({2, 0x10});
  Push({3});
  ASSERT_TRUE(PumpUntilDelivered(3));

  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[0].reportId, 1);
  EXPECT_EQ(deliveries[0].data, (Bytes{0xA5, 0x01, 0xFE, 0x5A}));
  EXPECT_EQ(deliveries[1].reportId, 2);
  EXPECT_EQ(deliveries[1].data, (Bytes{0x10}));
  EXPECT_EQ(deliveries[2].reportId, 3);
  EXPECT_TRUE(deliveries[2].data.empty());
  for (size_t i = 0; i < deliveries.size(); ++i) {
    EXPECT_TRUE(deliveries[i].onThisThread);
    // The reader waits for each handler before it reads the next report.
    EXPECT_EQ(deliveries[i].takenWhenHandled, static_cast<int>(i) + 1);
  }
}

TEST_F(HidapiDeviceTest, NothingIsHandedOverWhileThisThreadHandlesNoEvents) {
  device->SetDataHandler(Recorder());
  Push({1, 0xA5});
  Push({1, 0xA6});
  ASSERT_TRUE(WaitTaken(1));
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(Taken(), 1);  // the second waits until the first has been handled
  ASSERT_TRUE(PumpUntilDelivered(2));
  EXPECT_EQ(deliveries[1].data, (Bytes{0xA6}));
}

TEST_F(HidapiDeviceTest, ClearingTheHandlerDuringAHandOverEndsTheReaderAtOnce) {
  device->SetDataHandler(Recorder());
  Push({1, 0xA5});
  ASSERT_TRUE(WaitTaken(1));  // the reader now waits for this thread to take the report
  device->SetDataHandler({});
  EXPECT_FALSE(device->Reading());

  Push({1, 0xA6});
  clock.WaitUntil([] { return false; }, 30);  // handle whatever was queued
  EXPECT_TRUE(deliveries.empty());            // the queued hand-over is dropped
  EXPECT_EQ(Taken(), 1);                      // and nothing more is read

  // A new handler starts a new reader.
  device->SetDataHandler(Recorder());
  ASSERT_TRUE(PumpUntilDelivered(1));
  EXPECT_EQ(deliveries[0].data, (Bytes{0xA6}));
}

TEST_F(HidapiDeviceTest, DestroyingTheDeviceStopsItsReaderFirst) {
  device->SetDataHandler(Recorder());
  Push({1, 0xA5});
  ASSERT_TRUE(WaitTaken(1));
  device.reset();
  EXPECT_EQ(returned, 1);
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    EXPECT_TRUE(record->destroyed);
    EXPECT_EQ(record->readsRunning, 0);
  }
  clock.WaitUntil([] { return false; }, 30);
  EXPECT_TRUE(deliveries.empty());
}

TEST_F(HidapiDeviceTest, TheHandlerMayStopItsOwnReader) {
  device->SetDataHandler([this](HidDevice& from, uint8_t, const uint8_t*, uint16_t) {
    deliveries.push_back({0, {}, true, 0});
    from.SetDataHandler({});
  });
  Push({1, 0xA5});
  Push({1, 0xA6});
  ASSERT_TRUE(PumpUntilDelivered(1));
  EXPECT_FALSE(device->Reading());
  clock.WaitUntil([] { return false; }, 30);
  EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(HidapiDeviceTest, TheReaderWaitsTheSleepTimeAtAStretch) {
  device->SetReadSleepTime(20);
  device->SetReadSleepTime(5);      // outside 10..10000: ignored
  device->SetReadSleepTime(20000);  // likewise
  EXPECT_EQ(device->ReadSleepTime(), 20);
  device->SetDataHandler(Recorder());
  ASSERT_TRUE(WaitReading());
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    EXPECT_EQ(record->lastTimeoutMs, 20);
  }
  device->SetDataHandler({});  // returns once the read in progress ended
  std::lock_guard<std::mutex> lock(record->mutex);
  EXPECT_EQ(record->readsRunning, 0);
}

TEST_F(HidapiDeviceTest, AFailedReadEndsTheReaderQuietly) {
  device->SetDataHandler(Recorder());
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    record->fail = true;
    record->changed.notify_all();
  }
  clock.WaitUntil([] { return false; }, 30);
  EXPECT_TRUE(deliveries.empty());
  device->SetDataHandler({});
  EXPECT_FALSE(device->Reading());
}

TEST_F(HidapiDeviceTest, WritesGoToThePortWhole) {
  const Bytes report = {1, 0xA5, 0x00, 0xFF, 0x5A, 0, 0};
  EXPECT_TRUE(device->WriteReport(report.data(), report.size()));
  EXPECT_FALSE(device->WriteReport(nullptr, 4));
  std::lock_guard<std::mutex> lock(record->mutex);
  ASSERT_EQ(record->written.size(), 1u);
  EXPECT_EQ(record->written[0], report);
}

TEST(HidapiDeviceNotOpenedTest, IsListedButReadsAndWritesNothing) {
  int returned = 0;
  HidapiDevice device({0x10C4, 0x82CD, "", 65}, nullptr, [&] { ++returned; });
  EXPECT_FALSE(device.OpenedReadWrite());
  device.SetDataHandler([](HidDevice&, uint8_t, const uint8_t*, uint16_t) {});
  EXPECT_FALSE(device.Reading());
  const Bytes report(65, 0);
  EXPECT_FALSE(device.WriteReport(report.data(), report.size()));
}

bool RealAdaptorPresent(HidController& hid) {
  bool found = false;
  hid.Enumerate([&](HidDevice& device, int) {
    found =
        found || (device.VendorId() == kAdaptorVendorId && device.ProductId() == kAdaptorProductId);
    return true;
  });
  return found;
}

TEST(HidapiControllerTest, EnumeratesWhatIsThereAndRaisesTheFirstDeviceChange) {
  QtEventClock clock;
  HidapiController hid;
  int changes = 0;
  hid.SetDeviceChangeHandler([&] { ++changes; });
  EXPECT_TRUE(clock.WaitUntil([&] { return changes > 0; }, kPatienceMs));

  int count = 0;
  hid.Enumerate([&](HidDevice& device, int index) {
    EXPECT_EQ(index, count);
    EXPECT_FALSE(device.OpenedReadWrite());  // listed, not opened
    ++count;
    return true;
  });
  EXPECT_EQ(hid.CheckOut(-1), nullptr);
  EXPECT_EQ(hid.CheckOut(count), nullptr);
}

TEST(HidapiControllerTest, WithoutAnAdaptorTheManagerListsNothing) {
  QtEventClock clock;
  HidapiController hid;
  if (RealAdaptorPresent(hid)) GTEST_SKIP() << "a real adaptor is plugged in";
  SessionState state;
  int timerStarts = 0;
  AdaptorManager manager(hid, clock, state, [&] { ++timerStarts; });
  // The manager is the device-change handler; the first event comes from a zero-time timer.
  WaitMs(clock, 20);
  EXPECT_EQ(manager.DevListBox().Count(), 0);
  EXPECT_FALSE(manager.AdaptorPresent());
  EXPECT_EQ(timerStarts, 0);
  uint8_t buffer[512];
  EXPECT_EQ(manager.ReceiveReport(buffer, 150), 0);
}

}  // namespace
}  // namespace vestrel
