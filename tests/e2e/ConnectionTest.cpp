// Connecting by itself: the window's polls with no ESC behind the adaptor, and unplugging and
// plugging the adaptor in again while an ESC is identified.
#include <QComboBox>
#include <QObject>
#include <QTimer>

#include <algorithm>

#include "app/LampShape.h"
#include "core/State.h"
#include "tests/e2e/WindowRig.h"

namespace vestrel::testing {
namespace {

constexpr size_t kOutputReportLength = 65;  // report ID and 64 bytes

TEST_F(WindowTest, WithoutAnEscEachPollSendsTenHellosAtLeast150MsApartAndTheScreenShowsNoEsc) {
  emulator->escPresent = false;
  Plug();
  Start();

  // After each tick that did not find a poll running, the reports written so far: a poll runs
  // inside one tick, so these counts are the poll boundaries.
  QTimer* timer1 = frm->findChild<QTimer*>(QStringLiteral("Timer1"));
  ASSERT_NE(timer1, nullptr);
  std::vector<size_t> boundaries{0};
  QObject::connect(timer1, &QTimer::timeout, frm.get(), [&] {
    const size_t written = hid->Written(emulatorId).size();
    if (!frm->State().Polling && written != boundaries.back()) boundaries.push_back(written);
  });
  ASSERT_TRUE(WaitFor([&] { return boundaries.size() >= 3; }))
      << "two polls did not end; " << hid->Written(emulatorId).size() << " reports written";

  const auto& written = hid->Written(emulatorId);
  const std::vector<uint32_t> times = emulator->HostWriteTimes();
  ASSERT_EQ(times.size(), written.size());
  for (size_t poll = 1; poll < 3; ++poll) {
    const size_t first = boundaries[poll - 1], end = boundaries[poll];
    EXPECT_EQ(end - first, 10u) << "poll " << poll;
    for (size_t i = first; i < end; ++i) {
      const std::vector<uint8_t>& report = written[i];
      ASSERT_EQ(report.size(), kOutputReportLength) << "report " << i;
      EXPECT_EQ(report[0], 1) << "report ID of report " << i;
      EXPECT_EQ(std::vector<uint8_t>(report.begin() + 1, report.begin() + 5),
                (std::vector<uint8_t>{0xA5, 0x00, 0xFF, 0x5A}))
          << "report " << i;
      EXPECT_TRUE(std::all_of(report.begin() + 5, report.end(), [](uint8_t b) { return b == 0; }))
          << "report " << i << " is not zero after the frame";
      if (i > first) {
        EXPECT_GE(times[i] - times[i - 1], 150u) << "tries " << i - 1 << ", " << i;
      }
    }
  }
  EXPECT_TRUE(ShowsNoEsc());
  EXPECT_FALSE(frm->State().Connected);
  EXPECT_EQ(Lamp("Shape2")->Colour(), Colour::DarkGreen);
}

TEST_F(WindowTest, UnpluggingShowsNoEscWithinOnePollAndPluggingInAgainReconnects) {
  SetEsc("AIRPLANE", "EMU-40A", "V2.10");
  MakeCatalogue({{"V2.10", "2.10", PatternBytes(64, 1), PatternBytes(16, 2)}});
  Plug();
  Start();
  ASSERT_TRUE(WaitFor([&] { return Ready(); }));
  EXPECT_EQ(DeviceMenuTexts().value(1), "ESC Driver Version 2.10");

  Unplug();
  // A poll that finds no adaptor, or no answer, ends in the state without an ESC; a poll with an
  // identified ESC runs every 100 ms, and one with no answer takes 10 tries.
  EXPECT_TRUE(WaitFor([&] { return bool(ShowsNoEsc()); }, 2000)) << ShowsNoEsc().message();
  EXPECT_FALSE(frm->State().Connected);

  const size_t reportsBefore = emulator->hostReports();
  Plug();
  ASSERT_TRUE(WaitFor([&] { return Ready(); }));
  EXPECT_GT(emulator->hostReports(), reportsBefore);
  EXPECT_EQ(DeviceMenuTexts(),
            (QStringList{DeviceMenuTexts().value(0), "ESC Driver Version 2.10"}));
  EXPECT_TRUE(Combo("cbSoftware")->isEnabled());
}

}  // namespace
}  // namespace vestrel::testing
