// The tool's real adaptor path end to end: HidapiController with hidapi's hidraw backend and
// libudev, the report descriptor read from sysfs, reports read and written through a hidraw node.
// The node is the stand-in of StandInHidraw.h (hidraw semantics from the kernel's
// Documentation/hid/hidraw.rst), with the emulated adaptor and ESC behind it. These tests run on
// real time and real threads: every wait ends as soon as its condition holds, and the deadlines
// only bound a run that goes wrong.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "core/Adaptor.h"
#include "core/QtEventClock.h"
#include "core/State.h"
#include "emulator/CatalogueLookup.h"
#include "hid/HidapiController.h"
#include "hid/ReportPort.h"
#include "tests/e2e/WindowRig.h"
#include "tests/hidraw/StandInHidraw.h"

namespace vestrel::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Devices come and go through the enumeration about once a second.
constexpr uint32_t kListPatienceMs = 5000;

std::string SkipReason(HidrawStandIn& standIn) {
  std::string why;
  return standIn.Start(&why) ? std::string() : "no hidraw stand-in here: " + why;
}

struct Listing {
  uint16_t vendorId, productId;
  std::string product;
};

std::vector<Listing> Listed(HidapiController& hid) {
  std::vector<Listing> listed;
  hid.Enumerate([&](HidDevice& device, int) {
    listed.push_back({device.VendorId(), device.ProductId(), device.ProductName()});
    return true;
  });
  return listed;
}

// ---------------------------------------------------------------------------------------------
// The controller alone: enumeration, descriptor, opening.

class HidrawControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = SkipReason(standIn); !why.empty()) GTEST_SKIP() << why;
    hid = std::make_unique<HidapiController>();
    hid->SetDeviceChangeHandler([this] { ++changes; });
  }
  void TearDown() override { hid.reset(); }

  bool WaitForListed(size_t count) {
    return clock.WaitUntil([&] { return Listed(*hid).size() == count; }, kListPatienceMs);
  }
  bool FilesClosed(int node) {
    return standIn.WaitUntilClosed(node, std::chrono::milliseconds(kListPatienceMs));
  }

  QtEventClock clock;
  HidrawStandIn standIn;
  std::shared_ptr<emu::Emulator> emulator = std::make_shared<emu::Emulator>();
  std::unique_ptr<HidapiController> hid;
  int changes = 0;
};

TEST_F(HidrawControllerTest, EnumerationWithoutUdevSeesTheAdaptorComeAndGo) {
  // The stand-in has no udev daemon: the controller compares enumerations instead.
  EXPECT_FALSE(hid->WatchingUdev());
  ASSERT_TRUE(clock.WaitUntil([&] { return changes > 0; }, kListPatienceMs));
  EXPECT_TRUE(Listed(*hid).empty());

  for (int round = 0; round < 2; ++round) {
    const int before = changes;
    const int node = standIn.Plug(emulator, NumberedAdaptor());
    ASSERT_GE(node, 0);
    ASSERT_TRUE(WaitForListed(1)) << "round " << round;
    EXPECT_GT(changes, before);
    const Listing listed = Listed(*hid).at(0);
    EXPECT_EQ(listed.vendorId, kAdaptorVendorId);
    EXPECT_EQ(listed.productId, kAdaptorProductId);
    EXPECT_EQ(listed.product, "Vestrel Adaptor");  // the USB device's product string

    const int listedAt = changes;
    standIn.Unplug(node);
    ASSERT_TRUE(WaitForListed(0)) << "round " << round;
    EXPECT_GT(changes, listedAt);
  }
}

TEST_F(HidrawControllerTest, TheOutputReportLengthComesFromTheDescriptor) {
  struct Case {
    const char* name;
    StandInDevice device;
    uint16_t outputLength;  // report number included, 0 as the number when there is none
  };
  StandInDevice shortNumbered = NumberedAdaptor();
  shortNumbered.reports = {{1, 4}, {2, 40}};
  const Case cases[] = {
      {"the adaptor's numbered reports (1-4)", NumberedAdaptor(), 65},
      {"numbered, longest 40 bytes", shortNumbered, 41},
      {"unnumbered, 64 bytes", UnnumberedAdaptor(64), 65},
      {"unnumbered, 32 bytes", UnnumberedAdaptor(32), 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int node = standIn.Plug(emulator, c.device);
    ASSERT_GE(node, 0);
    ASSERT_TRUE(WaitForListed(1));
    std::unique_ptr<HidDevice> device = hid->CheckOut(0);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->OpenedReadWrite());
    EXPECT_EQ(device->OutputReportLength(), c.outputLength);
    EXPECT_GT(standIn.OpenFiles(node), 0);

    // A report of that length goes whole to the device, with 0 as its number where the
    // descriptor numbers none (whatever number the link chose for the frame).
    const bool numbered = c.device.reports[0].id != 0;
    Bytes report(c.outputLength, 0);
    report[0] = numbered ? c.device.reports.back().id : ReportIdForFrameLength(64);
    report[1] = 0x5A;
    report.back() = 0xA5;
    EXPECT_TRUE(device->WriteReport(report.data(), report.size()));
    Bytes expected = report;
    if (!numbered) expected[0] = 0;
    EXPECT_EQ(standIn.Written(node), std::vector<Bytes>{expected});

    device.reset();  // back to the controller: its files close
    EXPECT_TRUE(FilesClosed(node));
    standIn.Unplug(node);
    ASSERT_TRUE(WaitForListed(0));
  }
}

TEST_F(HidrawControllerTest, HidapiIsShutDownWhenTheLastControllerOrOpenedDeviceIsGone) {
  const int node = standIn.Plug(emulator, NumberedAdaptor());
  ASSERT_GE(node, 0);
  ASSERT_TRUE(WaitForListed(1));
  EXPECT_EQ(HidapiController::LibraryUsers(), 1);
  std::unique_ptr<HidDevice> device = hid->CheckOut(0);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->OpenedReadWrite());
  EXPECT_EQ(HidapiController::LibraryUsers(), 2);

  // The device outlives its controller and still works.
  hid.reset();
  EXPECT_EQ(HidapiController::LibraryUsers(), 1);
  Bytes report(65, 0);
  report[0] = 4;
  EXPECT_TRUE(device->WriteReport(report.data(), report.size()));
  EXPECT_EQ(standIn.Written(node).size(), 1u);

  device.reset();
  EXPECT_EQ(HidapiController::LibraryUsers(), 0);
  EXPECT_TRUE(FilesClosed(node));

  // A new controller starts hidapi again and finds the adaptor.
  hid = std::make_unique<HidapiController>();
  EXPECT_EQ(HidapiController::LibraryUsers(), 1);
  EXPECT_EQ(Listed(*hid).size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The window on the real path.

const Release kV210{"V2.10", "2.10", PatternBytes(2000, 21), PatternBytes(512, 22)};
const Release kV220{"V2.20", "2.20", PatternBytes(2000, 23), PatternBytes(512, 24)};
const char kRules[] =
    "[AIRPLANE EMU-40A]\n"
    "batch=1\n"
    "versionnum1=2\nversion1_1=V2.10\nversion1_2=V2.20\n";

struct DescriptorCase {
  const char* name;
  StandInDevice device;
};

void PrintTo(const DescriptorCase& c, std::ostream* os) {
  *os << c.name;
}

class HidrawWindowTest : public WindowTest, public ::testing::WithParamInterface<DescriptorCase> {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (const std::string why = SkipReason(standIn); !why.empty()) GTEST_SKIP() << why;
    emulator->clock = nullptr;  // the emulator runs on the stand-in's thread
    SetEsc("AIRPLANE", "EMU-40A", "V2.10");
    emulator->esc.SetSettings({1, 1, 1, 2, 0, 2, 1});
    MakeCatalogue({kV210, kV220});
    WriteData(QStringLiteral("version_control.ini"), kRules);
    emu::ReportReleaseLabelAfterUpgrade(emulator->esc, DataFile(QStringLiteral("settings.db3")),
                                        [](const std::string&) {});
  }
  void TearDown() override {
    WindowTest::TearDown();  // the window and its controller go before the stand-in
  }

  void StartOnHidraw() {
    frm = std::make_unique<TfrmMain>(clock, std::make_unique<HidapiController>());
    frm->show();
  }

  void PickSoftware(const QString& label) {
    QComboBox* software = Combo("cbSoftware");
    const int index = software->findText(label);
    ASSERT_GE(index, 0) << label.toStdString();
    Choose(software, index);
  }

  HidrawStandIn standIn;
  int node = -1;
};

TEST_P(HidrawWindowTest, ConnectApplyAndUpgradeThroughTheHidrawNode) {
  const StandInDevice& device = GetParam().device;
  const bool numbered = device.reports[0].id != 0;
  node = standIn.Plug(emulator, device);
  ASSERT_GE(node, 0);
  StartOnHidraw();
  ASSERT_TRUE(WaitFor([&] { return Ready(); }, 10000));
  EXPECT_EQ(DeviceMenuTexts().value(1), "ESC Driver Version 2.10");

  // Apply.
  const emu::Settings chosen = {0, 1, 0, 1, 1, 0, 1};
  ChooseSettings(chosen);
  shown.clear();
  Click(Button("btnUpdate"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "setting_succ");
  EXPECT_EQ(standIn.Locked([&] { return emulator->esc.CurrentSettings(); }), chosen);

  // Upgrade, and the ESC comes back with the new release.
  PickSoftware("V2.20");
  shown.clear();
  Click(Button("btnUpdateFirmware"));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "upgrade_succ\nThe ESC now reports version V2.20.");
  EXPECT_TRUE(standIn.Locked([&] {
    return emulator->esc.image1 == kV220.image1 && emulator->esc.image2 == kV220.image2;
  }));
  EXPECT_TRUE(WaitFor(
      [&] { return Ready() && DeviceMenuTexts().value(1) == "ESC Driver Version 2.20"; }, 10000));

  // Every report went out at the descriptor's length, with its report number first: the one its
  // frame length chooses, or 0 where the descriptor numbers none.
  const std::vector<Bytes> written = standIn.Written(node);
  ASSERT_GT(written.size(), 100u);
  for (const Bytes& report : written) {
    ASSERT_EQ(report.size(), 65u);
    if (!numbered) {
      ASSERT_EQ(report[0], 0);
    } else {
      ASSERT_GE(report[0], 1);
      ASSERT_LE(report[0], 4);
    }
  }
  if (numbered) {
    // The link's short frames travel in the short reports.
    const auto hellos =
        std::count_if(written.begin(), written.end(), [](const Bytes& r) { return r[0] != 4; });
    EXPECT_GT(hellos, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, HidrawWindowTest,
                         ::testing::Values(DescriptorCase{"Numbered", NumberedAdaptor()},
                                           DescriptorCase{"Unnumbered", UnnumberedAdaptor(64)}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(HidrawWindowTest, TheAdaptorVanishingDuringAnUpgradeFailsItAsAnUnplugDoes) {
  node = standIn.Plug(emulator, NumberedAdaptor());
  ASSERT_GE(node, 0);
  StartOnHidraw();
  ASSERT_TRUE(WaitFor([&] { return Ready(); }, 10000));
  PickSoftware("V2.20");
  // Gone after the 20th report of the upgrade, in the middle of image 1.
  standIn.Locked([&] { emulator->faults.unplugAfter = emulator->hostReports() + 20; });
  shown.clear();
  Click(Button("btnUpdateFirmware"));
  ASSERT_EQ(shown.size(), 1u);
  // The result and its advice as they were, then the log the failure saved by itself.
  const QString message = QStringLiteral(
      "upgrade_fail(Communicate Error.)\nKeep the ESC powered and connected and upgrade "
      "again at once; do not fly with it until an upgrade has succeeded.");
  const QString logs = qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/vestrel/logs/");
  EXPECT_TRUE(
      shown[0].text.startsWith(message + "\nThe diagnostic log was saved to " + logs + "vestrel-"))
      << shown[0].text.toStdString();
  EXPECT_TRUE(shown[0].text.endsWith(QStringLiteral("-upgrade.log")));
  EXPECT_EQ(shown[0].text.count(QLatin1Char('\n')), 2);
  EXPECT_EQ(standIn.Locked([&] { return emulator->esc.upgrades; }), 0u);
  EXPECT_TRUE(frm->isEnabled());
  // The adaptor has left the list: the window shows no ESC, and closed its files.
  EXPECT_TRUE(WaitFor([&] { return bool(ShowsNoEsc()); }, kListPatienceMs))
      << ShowsNoEsc().message();
  EXPECT_TRUE(WaitFor([&] { return standIn.OpenFiles(node) == 0; }, kListPatienceMs));
}

TEST_F(HidrawWindowTest, AnAdaptorThatCannotBeOpenedForWritingGetsTheAccessNotice) {
  StandInDevice device = NumberedAdaptor();
  device.denyWrite = true;
  node = standIn.Plug(emulator, device);
  ASSERT_GE(node, 0);
  StartOnHidraw();
  EXPECT_TRUE(WaitFor(
      [&] {
        return frm->NoticeText().startsWith(
            "The adaptor was found but cannot be opened (no permission).");
      },
      kListPatienceMs))
      << frm->NoticeText().toStdString();
  EXPECT_FALSE(frm->State().Connected);
  EXPECT_TRUE(standIn.Written(node).empty());
  EXPECT_EQ(standIn.OpenFiles(node), 0);
}

}  // namespace
}  // namespace vestrel::testing
