// Adaptor discovery, binding and the report mailbox, against the in-process HID controller on
// virtual time.
#include "hid/AdaptorManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <vector>

#include "core/VirtualClock.h"
#include "emulator/Emulator.h"
#include "emulator/InProcessHid.h"
#include "tests/support/Fixtures.h"

namespace vestrel {
namespace {

using emu::InProcessHid;
using Bytes = std::vector<uint8_t>;

// kHello is the frame the tests send and kHelloAnswer the frame they expect back. Later tests
// compare buffer contents byte for byte against kHelloAnswer.
const Bytes kHello = {0xA5, 0x00, 0xFF, 0x5A};
const Bytes kHelloAnswer = {0xA5, 0x01, 0xFE, 0x5A};

// An input report: report ID, then the frame bytes, zero-filled to 65 bytes.
Bytes InputReport(const Bytes& frame, uint8_t reportId = 1) {
  // 65 bytes is one report ID byte plus 64 data bytes. The frame is copied in after the ID, so a
  // frame longer than 64 bytes would run past the end; callers keep frames within that.
  Bytes report(65, 0);
  report[0] = reportId;
  std::copy(frame.begin(), frame.end(), report.begin() + 1);
  return report;
}

// Only the product string is set. The vendor and product ids keep the controller's defaults, which
// the unnamed-adaptor test shows are VID 10C4 and PID 82CD, the pair the manager lists as an
// adaptor.
InProcessHid::PlainDevice Adaptor(std::string product = "Vestrel Adaptor") {
  InProcessHid::PlainDevice device;
  device.product = std::move(product);
  return device;
}

// Members are built in declaration order, so the clock, the session state and the controller exist
// before the manager that is given references to them.
class AdaptorManagerTest : public ::testing::Test {
 protected:
  // The controller's first device-change event finds nothing plugged in.
  void SetUp() override { clock.PumpOnce(); }

  // Plugs a device and lets the device-change event run.
  int Plug(InProcessHid::PlainDevice device) {
    // Each of these helpers pumps the clock once, so the controller's queued device-change or
    // report event runs before the test inspects the manager.
    const int id = hid.PlugDevice(std::move(device));
    clock.PumpOnce();
    return id;
  }
  void Unplug(int id) {
    hid.Unplug(id);
    clock.PumpOnce();
  }
  // Delivers `report` to the mailbox now.
  void Arrive(int id, const Bytes& report) {
    hid.Inject(id, report);
    clock.PumpOnce();
  }

  VirtualClock clock{1000};
  SessionState state;
  InProcessHid hid{clock};
  // Counts calls of the callback handed to the manager; tests read it as the number of times a
  // bind started the timer.
  int timerStarts = 0;
  AdaptorManager manager{hid, clock, state, [this] { ++timerStarts; }};
  // Filled with 0xEE so a test can tell exactly which bytes ReceiveReport wrote; any byte still
  // 0xEE was not touched.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(512, 0xEE);
};

// Built without the fixture so the adaptor is already plugged when the manager is constructed.
// This shows that construction alone lists and binds nothing.
TEST(AdaptorManagerStartUpTest, TheFirstDeviceChangeBindsThePluggedAdaptorAndStartsTheTimer) {
  VirtualClock clock;
  SessionState state;
  InProcessHid hid{clock};
  const int id = hid.PlugDevice(Adaptor());
  int timerStarts = 0;
  AdaptorManager manager{hid, clock, state, [&] { ++timerStarts; }};
  EXPECT_FALSE(manager.AdaptorPresent());  // no event has been handled yet
  // One pump runs the controller's first device-change event, which lists the adaptor, selects it,
  // binds it and starts its reader.
  clock.PumpOnce();

  ASSERT_EQ(manager.DevListBox().Count(), 1);
  EXPECT_EQ(manager.DevListBox().Text(0), "Vestrel Adaptor");
  EXPECT_EQ(manager.DevListBox().ItemIndex(), 0);
  EXPECT_TRUE(manager.AdaptorPresent());
  EXPECT_EQ(manager.CurrentDevice(), manager.DevListBox().Device(0));
  EXPECT_TRUE(hid.Reading(id));
  EXPECT_EQ(hid.ReadSleepTime(id), 20);  // the controller's DevThreadSleepTime
  EXPECT_GT(timerStarts, 0);
}

TEST_F(AdaptorManagerTest, FramesGoOutWithTheReportIdOfTheirLengthZeroFilled) {
  const int id = Plug(Adaptor());
  struct Case {
    int length;
    uint8_t reportId;
  };
  // Lengths 4, 8 and 9 get report IDs 1, 2 and 3. Every other length here, shorter or longer, gets
  // 4, for example 5, 10 and 24.
  const Case cases[] = {{4, 1}, {8, 2}, {9, 3}, {10, 4}, {24, 4}, {5, 4}, {64, 4}};
  for (const Case& c : cases) {
    Bytes frame(static_cast<size_t>(c.length));
    // Each position gets a distinct byte, so a shifted or truncated copy fails the comparison.
    for (size_t i = 0; i < frame.size(); ++i)
      frame[i] = static_cast<uint8_t>(0xA5 + i);
    ASSERT_EQ(manager.SendReport(frame.data(), c.length), 1) << "length " << c.length;
    const Bytes& written = hid.Written(id).back();
    ASSERT_EQ(written.size(), 65u) << "length " << c.length;
    EXPECT_EQ(written[0], c.reportId) << "length " << c.length;
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), written.begin() + 1));
    // After the report ID and the frame, the rest of the 65-byte report must be zero. For length
    // 24 that is bytes 25 through 64.
    EXPECT_TRUE(std::all_of(written.begin() + 1 + c.length, written.end(),
                            [](uint8_t b) { return b == 0; }))
        << "length " << c.length;
  }
}

TEST_F(AdaptorManagerTest, TheDevicesOutputReportLengthIsWritten) {
  struct Case {
    uint16_t outputReportLength;
    int frameLength;
    int result;
    size_t written;  // 0: nothing written
  };
  // The bytes written are the smaller of the output report length and 65. The call is refused when
  // the report ID plus the frame exceed that: a 9-byte report holds 1 + 8 bytes but not 1 + 9.
  const Case cases[] = {
      {33, 24, 1, 33},   // a shorter report: its whole length
      {100, 24, 1, 65},  // longer than the buffer: the 65 bytes there are
      {9, 8, 1, 9},      // exactly fits
      {9, 9, 0, 0},      // the frame would be cut: refused, nothing written
      {0, 4, 0, 0},      // no output report at all
  };
  for (const Case& c : cases) {
    auto device = Adaptor();
    device.outputReportLength = c.outputReportLength;
    const int id = Plug(device);
    const Bytes frame(static_cast<size_t>(c.frameLength), 0xA5);
    EXPECT_EQ(manager.SendReport(frame.data(), c.frameLength), c.result)
        << "output report length " << c.outputReportLength;
    if (c.written == 0) {
      EXPECT_TRUE(hid.Written(id).empty());
    } else {
      ASSERT_EQ(hid.Written(id).size(), 1u);
      EXPECT_EQ(hid.Written(id)[0].size(), c.written);
    }
    // Each case unplugs its device, so the next Plug leaves the fresh device as the only listed
    // adaptor.
    Unplug(id);
  }
}

TEST_F(AdaptorManagerTest, SendReportRefusesWhatDoesNotFitOrCannotBeWritten) {
  const Bytes frame(65, 0xA5);
  EXPECT_EQ(manager.SendReport(frame.data(), 4), 0);  // no bound device

  auto refusing = Adaptor();
  // This device is listed and bound like any adaptor but fails every write, so SendReport returns
  // 0 even though something is bound.
  refusing.refuseWrites = true;
  const int refusingId = Plug(refusing);
  EXPECT_EQ(manager.SendReport(frame.data(), 4), 0);
  Unplug(refusingId);

  const int id = Plug(Adaptor());
  // A 65-byte frame plus the report ID would need 66 bytes.
  EXPECT_EQ(manager.SendReport(frame.data(), 65), 0);  // more than a report carries
  EXPECT_EQ(manager.SendReport(frame.data(), -1), 0);
  EXPECT_EQ(manager.SendReport(nullptr, 4), 0);
  EXPECT_TRUE(hid.Written(id).empty());

  // Pulled out, and the device-change event has not run yet: the write fails.
  hid.Unplug(id);
  EXPECT_EQ(manager.SendReport(frame.data(), 4), 0);
}

TEST_F(AdaptorManagerTest, TheMailboxKeepsTheNewerOfTwoReports) {
  const int id = Plug(Adaptor());
  // The first report arrives with no delay argument and the second 1 ms later. Advancing 2 ms
  // delivers both, and the second overwrites the first because the mailbox holds only one report.
  hid.Inject(id, InputReport({0xA5, 0x02, 0xFD, 0x5A}));
  hid.Inject(id, InputReport(kHelloAnswer), 1);
  clock.Advance(2);
  ASSERT_TRUE(manager.RxReady());

  ASSERT_EQ(manager.ReceiveReport(buffer.data(), 150), 1);
  EXPECT_TRUE(std::equal(kHelloAnswer.begin(), kHelloAnswer.end(), buffer.begin()));
  EXPECT_EQ(buffer[63], 0);     // the report's data bytes were copied, zero after the frame
  EXPECT_EQ(buffer[64], 0xEE);  // and no more than the 64 data bytes of the report
  EXPECT_FALSE(manager.RxReady());
  // Taking the report zeroes the mailbox as well as clearing RxReady.
  EXPECT_TRUE(std::all_of(manager.RxReport().begin(), manager.RxReport().end(),
                          [](uint8_t b) { return b == 0; }));
}

TEST_F(AdaptorManagerTest, AReportThatIsNotAFrameIsDroppedAndALaterOneReceived) {
  const int id = Plug(Adaptor());
  // This report differs from kHelloAnswer only in its first data byte. The manager drops it, so
  // nothing is ready and the call waits out its limit and returns 0.
  Arrive(id, InputReport({0x00, 0x01, 0xFE, 0x5A}));
  EXPECT_EQ(manager.ReceiveReport(buffer.data(), 150), 0);
  EXPECT_FALSE(manager.RxReady());

  // The report is due 20 ms from now. ReceiveReport returns when it lands rather than waiting out
  // the full limit.
  hid.Inject(id, InputReport(kHelloAnswer), 20);
  const uint32_t start = clock.TickMs();
  ASSERT_EQ(manager.ReceiveReport(buffer.data(), 150), 1);
  EXPECT_EQ(clock.TickMs() - start, 20u);  // taken as soon as it came
  EXPECT_TRUE(std::equal(kHelloAnswer.begin(), kHelloAnswer.end(), buffer.begin()));
}

TEST_F(AdaptorManagerTest, ReceiveReportTiming) {
  // No bound device: at once, without handling any event.
  const uint64_t pumps = clock.PumpCount();
  uint32_t start = clock.TickMs();
  // With nothing bound, ReceiveReport neither waits nor pumps events.
  EXPECT_EQ(manager.ReceiveReport(buffer.data(), 150), 0);
  EXPECT_EQ(clock.TickMs(), start);
  EXPECT_EQ(clock.PumpCount(), pumps);

  const int id = Plug(Adaptor());

  // A report waiting already is returned after the 5 ms wait.
  Arrive(id, InputReport(kHelloAnswer));
  start = clock.TickMs();
  EXPECT_EQ(manager.ReceiveReport(buffer.data(), 150), 1);
  EXPECT_EQ(clock.TickMs() - start, 5u);

  // Nothing arriving: 0 once more than the limit has passed after the 5 ms.
  start = clock.TickMs();
  EXPECT_EQ(manager.ReceiveReport(buffer.data(), 150), 0);
  const uint32_t waited = clock.TickMs() - start;
  // The expected wait is the 5 ms first wait plus the 150 ms limit, which is 155 ms. The step that
  // notices the limit has passed may add up to 5 ms more.
  EXPECT_GT(waited, 155u);
  EXPECT_LE(waited, 160u);

  // A report that comes just after the limit is too late for this call, and waits for the next.
  hid.Inject(id, InputReport(kHelloAnswer), 5 + 152);
  // The report is due at 157 ms, after this call has passed its 155 ms. The call returns 0, but
  // the report still lands in the mailbox afterwards.
  EXPECT_EQ(manager.ReceiveReport(buffer.data(), 150), 0);
  // The report's delivery runs on the clock; advancing lets it fill the mailbox, so the next call
  // returns it.
  clock.Advance(10);
  EXPECT_TRUE(manager.RxReady());
  EXPECT_EQ(manager.ReceiveReport(buffer.data(), 150), 1);
}

TEST_F(AdaptorManagerTest, AReportLongerThanTheMailboxIsCutToFit) {
  const int id = Plug(Adaptor());
  Bytes report(1 + 100, 0x33);
  // The report has the same first data byte as kHello frames, so the manager keeps it. The 0x33
  // filler shows how far the copy reaches.
  report[1] = 0xA5;
  Arrive(id, report);
  // The 100 data bytes are cut to the mailbox's 65.
  EXPECT_EQ(manager.RxLength(), 65);
  ASSERT_EQ(manager.ReceiveReport(buffer.data(), 150), 1);
  // 65 bytes were copied, indices 0 through 64. In the earlier mailbox test the report carried
  // only 64 data bytes, so only 64 were copied.
  EXPECT_EQ(buffer[64], 0x33);
  EXPECT_EQ(buffer[65], 0xEE);  // nothing beyond the mailbox is copied
}

TEST_F(AdaptorManagerTest, DeviceChangeRebuildsTheListAndDiscardsAWaitingReport) {
  const int adaptor = Plug(Adaptor());
  Arrive(adaptor, InputReport(kHelloAnswer));
  ASSERT_TRUE(manager.RxReady());

  // The mouse's ids differ from the adaptor's, so it is never listed. Plugging it still raises a
  // device change, which rebuilds the list from scratch.
  InProcessHid::PlainDevice mouse;
  mouse.vendorId = 0x046D;
  mouse.productId = 0xC077;
  mouse.product = "Mouse";
  Plug(mouse);

  ASSERT_EQ(manager.DevListBox().Count(), 1);
  EXPECT_EQ(manager.DevListBox().Text(0), "Vestrel Adaptor");
  // The rebuild returned the adaptor and checked it out again, so its check-out count is 2.
  EXPECT_EQ(hid.CheckOutCount(adaptor), 2);  // bound again, with a fresh device object
  EXPECT_TRUE(hid.Reading(adaptor));
  EXPECT_NE(manager.CurrentDevice(), nullptr);
  // The report waiting before the change was discarded with the old binding, so the receive below
  // times out with 0.
  EXPECT_FALSE(manager.RxReady());
  EXPECT_EQ(manager.ReceiveReport(buffer.data(), 150), 0);
}

TEST_F(AdaptorManagerTest, WithTwoAdaptorsTheLastOneIsBound) {
  // Both devices are plugged before a single pump, so one device change lists both.
  const int first = hid.PlugDevice(Adaptor("First"));
  const int second = hid.PlugDevice(Adaptor("Second"));
  clock.PumpOnce();

  ASSERT_EQ(manager.DevListBox().Count(), 2);
  EXPECT_EQ(manager.DevListBox().Text(0), "First");
  EXPECT_EQ(manager.DevListBox().Text(1), "Second");
  // The selection falls on the last listed adaptor, index 1.
  EXPECT_EQ(manager.DevListBox().ItemIndex(), 1);
  EXPECT_EQ(manager.CurrentDevice(), manager.DevListBox().Device(1));
  EXPECT_TRUE(hid.CheckedOut(first));  // listed entries hold their devices
  EXPECT_FALSE(hid.Reading(first));
  EXPECT_TRUE(hid.Reading(second));

  const Bytes frame = kHello;
  // The frame goes only to the bound second device; the first, though checked out, receives
  // nothing.
  ASSERT_EQ(manager.SendReport(frame.data(), 4), 1);
  EXPECT_TRUE(hid.Written(first).empty());
  EXPECT_EQ(hid.Written(second).size(), 1u);
}

TEST_F(AdaptorManagerTest, OtherDevicesAreNeitherListedNorCheckedOut) {
  InProcessHid::PlainDevice sameVendor;
  // sameVendor keeps the default vendor id with another product id, and sameProduct does the
  // opposite. The manager lists a device only when both ids match.
  sameVendor.productId = 0x82CE;
  InProcessHid::PlainDevice sameProduct;
  sameProduct.vendorId = 0x10C5;
  const int a = hid.PlugDevice(sameVendor);
  const int b = hid.PlugDevice(sameProduct);
  clock.PumpOnce();

  EXPECT_EQ(manager.DevListBox().Count(), 0);
  EXPECT_EQ(manager.DevListBox().ItemIndex(), -1);
  EXPECT_FALSE(manager.AdaptorPresent());
  EXPECT_EQ(hid.CheckOutCount(a), 0);
  EXPECT_EQ(hid.CheckOutCount(b), 0);
  // No adaptor was bound, so the timer was never started.
  EXPECT_EQ(timerStarts, 0);
}

TEST_F(AdaptorManagerTest, AnAdaptorWithoutProductStringIsNamedByItsIds) {
  Plug(Adaptor(""));
  EXPECT_EQ(manager.DevListBox().Text(0), "Device VID=10C4 PID=82CD");
  // Ids are printed as four upper-case hex digits, zero-padded: 0x0A becomes 000A.
  EXPECT_EQ(AdaptorEntryText("", 0x0A, 0xBEEF), "Device VID=000A PID=BEEF");
}

TEST_F(AdaptorManagerTest, UnplugLeavesNoAdaptorAndTheTimerAlone) {
  const int id = Plug(Adaptor());
  // One Plug means one bind, which means one timer start.
  ASSERT_EQ(timerStarts, 1);
  Unplug(id);

  EXPECT_EQ(manager.DevListBox().Count(), 0);
  EXPECT_EQ(manager.DevListBox().ItemIndex(), -1);
  EXPECT_EQ(manager.CurrentDevice(), nullptr);
  EXPECT_FALSE(manager.AdaptorPresent());
  EXPECT_FALSE(hid.CheckedOut(id));  // the device went back
  EXPECT_EQ(timerStarts, 1);         // stopping the timer is the connection view's job
  const Bytes frame = kHello;
  // Nothing is bound after the unplug, so SendReport returns 0.
  EXPECT_EQ(manager.SendReport(frame.data(), 4), 0);
}

TEST_F(AdaptorManagerTest, UnplugDuringAWaitFailsTheExchange) {
  const int id = Plug(Adaptor());
  // The answer is due at 100 ms and the device is pulled at 50 ms. The unplug during the wait ends
  // the call with 0 and unbinds, so the answer never reaches the mailbox.
  hid.Inject(id, InputReport(kHelloAnswer), 100);
  clock.Post([&] { hid.Unplug(id); }, 50);
  EXPECT_EQ(manager.ReceiveReport(buffer.data(), 150), 0);
  EXPECT_EQ(manager.CurrentDevice(), nullptr);
  EXPECT_FALSE(manager.RxReady());
}

TEST_F(AdaptorManagerTest, SelectAdaptorWithAnEmptyListStartsNoTimer) {
  // Only SetUp's device change has run, with nothing plugged, so the list is empty.
  manager.SelectAdaptor();
  EXPECT_EQ(manager.CurrentDevice(), nullptr);
  EXPECT_EQ(timerStarts, 0);
}

TEST_F(AdaptorManagerTest, SelectAdaptorBindsAfreshAndClearsTheMailbox) {
  const int id = Plug(Adaptor());
  Arrive(id, InputReport(kHelloAnswer));
  ASSERT_TRUE(manager.RxReady());
  // Rebinding the same adaptor empties the mailbox, restarts its reader and starts the timer a
  // second time.
  manager.SelectAdaptor();
  EXPECT_FALSE(manager.RxReady());
  EXPECT_EQ(manager.RxLength(), 0);
  EXPECT_TRUE(hid.Reading(id));
  EXPECT_EQ(timerStarts, 2);
}

TEST_F(AdaptorManagerTest, AnAdaptorThatCannotBeOpenedIsBoundButHearsNothing) {
  auto closed = Adaptor();
  // The device cannot be opened for reading and writing. The manager still lists, binds and starts
  // the timer for it, but no reader runs and writes fail.
  closed.openReadWrite = false;
  const int id = Plug(closed);
  EXPECT_TRUE(manager.AdaptorPresent());
  EXPECT_NE(manager.CurrentDevice(), nullptr);
  EXPECT_EQ(timerStarts, 1);
  EXPECT_FALSE(hid.Reading(id));

  Arrive(id, InputReport(kHelloAnswer));
  EXPECT_FALSE(manager.RxReady());
  const Bytes frame = kHello;
  EXPECT_EQ(manager.SendReport(frame.data(), 4), 0);
}

TEST_F(AdaptorManagerTest, NoDeviceChangeIsHandledOnceTheWindowIsGone) {
  // After WindowDestroyed, device changes are ignored: the adaptor below is neither listed nor
  // checked out.
  manager.WindowDestroyed();
  const int id = Plug(Adaptor());
  EXPECT_EQ(manager.DevListBox().Count(), 0);
  EXPECT_EQ(hid.CheckOutCount(id), 0);
}

TEST_F(AdaptorManagerTest, AReportOfADeviceNoLongerBoundIsIgnored) {
  Plug(Adaptor());
  HidDevice* bound = manager.CurrentDevice();
  ASSERT_NE(bound, nullptr);
  // A second controller on the same clock supplies a device object distinct from the bound one.
  InProcessHid other(clock);
  const int otherId = other.PlugDevice(Adaptor());
  auto stray = other.CheckOut(0);
  ASSERT_NE(stray, nullptr);
  (void)otherId;
  const Bytes data = kHelloAnswer;
  // Data from any device other than the bound one is dropped, even though its bytes are identical.
  manager.OnAdaptorData(*stray, 1, data.data(), 4);
  EXPECT_FALSE(manager.RxReady());
  manager.OnAdaptorData(*bound, 1, data.data(), 4);
  EXPECT_TRUE(manager.RxReady());
}

TEST_F(AdaptorManagerTest, TheEmulatedEscAnswersHello) {
  auto emulator = std::make_shared<emu::Emulator>();
  // The emulator answers 30 ms after it receives a frame. Because the answer arrives after the 5
  // ms first wait, ReceiveReport returns at 30 ms.
  emulator->faults.answerDelayMs = 30;
  hid.PlugEmulator(emulator);
  clock.PumpOnce();
  ASSERT_TRUE(manager.AdaptorPresent());

  const Bytes hello = kHello;
  ASSERT_EQ(manager.SendReport(hello.data(), 4), 1);
  const uint32_t start = clock.TickMs();
  ASSERT_EQ(manager.ReceiveReport(buffer.data(), 150), 1);
  EXPECT_EQ(clock.TickMs() - start, 30u);
  EXPECT_TRUE(std::equal(kHelloAnswer.begin(), kHelloAnswer.end(), buffer.begin()));
}

TEST_F(AdaptorManagerTest, DestroyingTheManagerReturnsEveryDevice) {
  // A second manager on the same controller; from here on, device changes reach it.
  auto own = std::make_unique<AdaptorManager>(hid, clock, state, [] {});
  // The fixture's manager is replaced as the device-change handler by `own`.
  const int first = hid.PlugDevice(Adaptor());
  const int second = hid.PlugDevice(Adaptor());
  clock.PumpOnce();
  ASSERT_TRUE(hid.CheckedOut(first));
  ASSERT_TRUE(hid.Reading(second));
  // The destructor returns both the first device, which was only listed, and the bound second
  // device.
  own.reset();
  EXPECT_FALSE(hid.CheckedOut(first));
  EXPECT_FALSE(hid.CheckedOut(second));
  // No handler is left behind: a later change reaches nobody.
  hid.Unplug(first);
  clock.PumpOnce();
}

}  // namespace
}  // namespace vestrel

namespace vestrel {
namespace {

// Two programs of the tool, each with its own controller seeing the same adaptor by its path.
class AdaptorLockTest : public ::testing::Test {
 protected:
  // One instance of the tool: its own controller, session state and manager. heldChanges records
  // each value passed to the held-change handler, in order.
  struct Program {
    explicit Program(VirtualClock& clock) : hid(clock) {}
    SessionState state;
    emu::InProcessHid hid;
    std::unique_ptr<AdaptorManager> manager;
    std::vector<bool> heldChanges;
  };

  // Each path becomes an adaptor on the program's own controller. The manager is created and
  // configured before the single pump, so exclusivity and the preferred path already apply to the
  // first bind.
  std::unique_ptr<Program> Start(const std::vector<std::string>& paths, bool exclusive = true,
                                 const std::string& preferred = {}) {
    auto program = std::make_unique<Program>(clock);
    for (const std::string& path : paths) {
      emu::InProcessHid::PlainDevice device = Adaptor();
      device.path = path;
      program->hid.PlugDevice(device);
    }
    program->manager = std::make_unique<AdaptorManager>(program->hid, clock, program->state,
                                                        std::function<void()>{});
    program->manager->SetExclusive(exclusive);
    program->manager->SetPreferredPath(preferred);
    Program* p = program.get();
    // The handler keeps a raw pointer to the Program, which owns the manager and so outlives every
    // call of the handler.
    program->manager->SetHeldChangeHandler([p](bool held) { p->heldChanges.push_back(held); });
    clock.PumpOnce();
    return program;
  }

  // Paths no other test process uses at the same time.
  testing::TempFolder folder;
  // Both programs in a test name the same path for one adaptor, so the lock is keyed by path.
  const std::string pathA = folder.Folder() + "hidraw-a";
  const std::string pathB = folder.Folder() + "hidraw-b";
  VirtualClock clock;
};

TEST_F(AdaptorLockTest, TheSecondProgramIsRefusedWithTheHoldersNameUntilTheFirstLetsGo) {
  auto first = Start({pathA});
  ASSERT_NE(first->manager->CurrentDevice(), nullptr);
  EXPECT_FALSE(first->manager->AdaptorHeld());

  auto second = Start({pathA});
  // The first program holds pathA, so the second lists and selects the adaptor but binds nothing.
  EXPECT_TRUE(second->manager->AdaptorHeld());
  EXPECT_EQ(second->manager->CurrentDevice(), nullptr);
  EXPECT_TRUE(second->manager->AdaptorPresent());  // listed and selected, but not driven
  // Both programs run in this one process, so the holder text names this process's id.
  const std::string pid = std::to_string(QCoreApplication::applicationPid());
  EXPECT_NE(second->manager->AdaptorHolder().find("(process " + pid + ")"), std::string::npos)
      << second->manager->AdaptorHolder();
  // The handler was called once, with true, when the adaptor became held.
  EXPECT_EQ(second->heldChanges, std::vector<bool>{true});
  EXPECT_EQ(second->manager->SendReport(kHello.data(), 4), 0);

  // Still held: trying again changes nothing.
  second->manager->SelectAdaptor();
  EXPECT_TRUE(second->manager->AdaptorHeld());
  EXPECT_EQ(second->heldChanges, std::vector<bool>{true});

  // Destroying the first program releases the lock. The next SelectAdaptor binds the adaptor and
  // reports false.
  first.reset();
  second->manager->SelectAdaptor();
  EXPECT_FALSE(second->manager->AdaptorHeld());
  EXPECT_NE(second->manager->CurrentDevice(), nullptr);
  EXPECT_EQ(second->heldChanges, (std::vector<bool>{true, false}));

  // Another adaptor is not held by it, and a manager that does not lock ignores the lock.
  EXPECT_FALSE(Start({pathB})->manager->AdaptorHeld());
  // With exclusive set to false the lock is skipped, so pathA is bound even though the second
  // program now holds it.
  auto unguarded = Start({pathA}, false);
  EXPECT_FALSE(unguarded->manager->AdaptorHeld());
  EXPECT_NE(unguarded->manager->CurrentDevice(), nullptr);
}

TEST_F(AdaptorLockTest, APreferredPathSelectsThatAdaptorOrNone) {
  struct Case {
    std::string preferred;
    int selected;
  };
  // With no preference the last listed adaptor, index 1, is selected. A preferred path selects the
  // adaptor with that path, and an unmatched one selects none (-1) and leaves AdaptorPresent
  // false.
  for (const Case& c : {Case{"", 1}, Case{pathA, 0}, Case{pathB, 1}, Case{"/dev/none", -1}}) {
    auto program = Start({pathA, pathB}, false, c.preferred);
    EXPECT_EQ(program->manager->DevListBox().Count(), 2) << c.preferred;
    EXPECT_EQ(program->manager->DevListBox().ItemIndex(), c.selected) << c.preferred;
    EXPECT_EQ(program->manager->AdaptorPresent(), c.selected >= 0) << c.preferred;
    if (c.selected >= 0) {
      EXPECT_EQ(program->manager->CurrentDevice()->Path(), c.selected == 0 ? pathA : pathB);
    }
  }
}

}  // namespace
}  // namespace vestrel
