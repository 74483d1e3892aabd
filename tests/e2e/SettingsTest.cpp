// The ESC's settings through the window: read-back after the tool connects by itself, Apply from
// the lists, and Defaults, for both settings layouts.
#include <signal.h>

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <ostream>

#include "app/LampShape.h"
#include "core/DiagnosticLog.h"
#include "core/State.h"
#include "core/TerminationSignals.h"
#include "emulator/EscModel.h"
#include "tests/e2e/WindowRig.h"

namespace vestrel::testing {
namespace {

using Bytes = std::vector<uint8_t>;

struct LayoutCase {
  const char* family;
  const char* controller;
  const char* version;
  const char* menuText;    // the Device menu's second item
  size_t blockOffset;      // where the block Apply writes starts in the ESC's reply
  size_t blockLength;      // how long it is
  size_t settingsInBlock;  // where the seven settings lie in it
  Bytes readFrame;         // the read-settings request as the tool sends it
  uint8_t readReportId;
};

// Test names and messages show the family, not the bytes of the case.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.family;
}

const LayoutCase kLayouts[] = {
    {"AIRPLANE_ESC_HV",
     "EMU-60A",
     "V1.00",
     "ESC Driver Version 1.00",
     176,
     64,
     16,
     // Block frame with one data byte 0xFF; CRC-16/XMODEM of A5 09 01 00 00 FF is 0x6211.
     {0xA5, 0x09, 0x01, 0x00, 0x00, 0xFF, 0x11, 0x62, 0x5A},
     3},
    {"AIRPLANE",
     "EMU-40A",
     "V2.10",
     "ESC Driver Version 2.10",
     0,
     16,
     7,
     {0xA5, 0x09, 0x00, 0x00, 0x00, 0x44, 0xFA, 0x5A},
     2},
};

// Item texts of the lists: the factory option carries "(*)".
const std::vector<std::vector<QString>> kItems = {{"Off", "On"},
                                                  {"Li-XX", "NiXX"},
                                                  {"Slow down", "Cut off"},
                                                  {"Normal", "Soft", "Very Soft"},
                                                  {"Low", "Middle", "High"},
                                                  {"Low", "Middle", "High"},
                                                  {"Off", "On"}};

class SettingsTest : public WindowTest, public ::testing::WithParamInterface<LayoutCase> {
 protected:
  // Every list shows `values` selected, with exactly the factory option marked.
  void ExpectLists(const emu::Settings& values) {
    const std::vector<QComboBox*> lists = SettingLists();
    for (size_t s = 0; s < lists.size(); ++s) {
      QComboBox* list = lists[s];
      SCOPED_TRACE(list->objectName().toStdString());
      EXPECT_TRUE(list->isEnabled());
      EXPECT_EQ(list->currentIndex(), values[s]);
      ASSERT_EQ(static_cast<size_t>(list->count()), kItems[s].size());
      for (int i = 0; i < list->count(); ++i) {
        const bool factory = i == emu::kFactorySettings[s];
        EXPECT_EQ(list->itemText(i), kItems[s][static_cast<size_t>(i)] + (factory ? "(*)" : ""));
      }
    }
  }

  // Host frames with `code`, their data bytes one after the other.
  Bytes DataSentWithCode(uint8_t code) const {
    Bytes data;
    for (const auto& frame : emulator->Frames(emu::Exchange::Dir::Host))
      if (frame.size() >= 8 && frame[1] == code)
        data.insert(data.end(), frame.begin() + 5, frame.begin() + 5 + frame[2]);
    return data;
  }
};

TEST_P(SettingsTest, ReadBackApplyAndDefaultsThroughTheWindow) {
  const LayoutCase& c = GetParam();
  SetEsc(c.family, c.controller, c.version);
  const emu::Settings escValues = {1, 1, 1, 2, 0, 2, 1};
  emulator->esc.SetSettings(escValues);
  const Bytes replyAsRead = emulator->esc.settingsReply;
  MakeCatalogue({{c.version, "1", PatternBytes(64, 3), PatternBytes(16, 4)}});

  Plug();
  Start();
  ASSERT_TRUE(WaitFor([&] { return Ready(); }));

  // Connected by itself: lamp, Device menu, firmware list, buttons, the ESC's values.
  EXPECT_EQ(Lamp("Shape1")->Colour(), Colour::Lime);
  EXPECT_EQ(DeviceMenuTexts().size(), 2);
  EXPECT_EQ(DeviceMenuTexts().value(1), c.menuText);
  EXPECT_TRUE(DeviceMenu()->actions().value(1)->isChecked());
  // The only release is the one the ESC runs, and the list says so.
  EXPECT_EQ(Combo("cbSoftware")->currentText(), QString(c.version) + " (installed)");
  for (const char* name : {"btnUpdate", "btnDefault", "btnUpdateFirmware"})
    EXPECT_TRUE(Button(name)->isEnabled()) << name;
  ExpectLists(escValues);

  // The read request travelled in the family's shape, in the report its length chooses.
  const auto& written = hid->Written(emulatorId);
  const auto read = std::find_if(written.begin(), written.end(), [&](const Bytes& report) {
    return report.size() > c.readFrame.size() &&
           std::equal(c.readFrame.begin(), c.readFrame.end(), report.begin() + 1);
  });
  ASSERT_NE(read, written.end()) << "no read-settings request";
  EXPECT_EQ((*read)[0], c.readReportId);

  // Apply: the list positions go into the block, every other byte as read.
  const emu::Settings chosen = {0, 1, 0, 1, 1, 0, 1};
  ChooseSettings(chosen);
  shown.clear();
  Click(Button("btnUpdate"));

  Bytes expectedBlock(replyAsRead.begin() + static_cast<long>(c.blockOffset),
                      replyAsRead.begin() + static_cast<long>(c.blockOffset + c.blockLength));
  std::copy(chosen.begin(), chosen.end(),
            expectedBlock.begin() + static_cast<long>(c.settingsInBlock));
  ASSERT_EQ(emulator->esc.settingsWrites.size(), 1u);
  EXPECT_EQ(emulator->esc.settingsWrites[0], expectedBlock);
  EXPECT_EQ(DataSentWithCode(8), expectedBlock);
  EXPECT_EQ(emulator->esc.CurrentSettings(), chosen);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "setting_succ");
  EXPECT_TRUE(frm->isEnabled());
  ExpectLists(chosen);  // the choices stay

  // Defaults: the ESC restores its factory settings, and the window reads and shows them.
  shown.clear();
  Click(Button("btnDefault"));
  EXPECT_EQ(emulator->esc.factoryResets, 1u);
  EXPECT_EQ(emulator->esc.CurrentSettings(), emu::kFactorySettings);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "default_succ");
  ExpectLists(emu::kFactorySettings);
  EXPECT_TRUE(frm->isEnabled());
  EXPECT_TRUE(Button("btnUpdateFirmware")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, SettingsTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& param) {
                           std::string name = param.param.family;
                           std::replace(name.begin(), name.end(), '_', 'x');
                           return name;
                         });

// Closing the window, or a termination signal, while a command talks to the ESC: the window stays
// and says why, the command ends and shows its result, then the window closes.
struct CloseCase {
  const char* name;
  const char* button;
  int signal;       // 0: the window's close
  StopSignal stop;  // what the watch reports for it
};

void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name;
}

class CloseDuringCommandTest : public WindowTest,
                               public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseDuringCommandTest, TheWindowClosesOnlyOnceTheCommandHasEnded) {
  const CloseCase& c = GetParam();
  SetEsc("AIRPLANE_ESC_HV", "EMU-60A", "V1.00");
  MakeCatalogue({{"V1.10", "1.10", PatternBytes(64, 3), PatternBytes(16, 4)}});
  Plug();
  Start();
  ASSERT_TRUE(WaitFor([&] { return Ready(); }));
  const auto termination =
      WatchTerminationSignals([this](StopSignal signal) { frm->CloseForSignal(signal); });
  ASSERT_NE(termination, nullptr);

  bool visibleAtResult = false;
  QString statusAtResult;
  answer = [&](QDialog&) {
    visibleAtResult = frm->isVisible();
    statusAtResult = Status()->text();
    return int{QDialog::Accepted};
  };
  QTimer::singleShot(0, frm.get(), [&] {
    if (c.signal != 0)
      raise(c.signal);
    else
      frm->close();
  });
  shown.clear();
  Click(Button(c.button));

  ASSERT_EQ(shown.size(), 1u) << c.name;  // the command's result
  EXPECT_TRUE(visibleAtResult) << c.name;
  if (std::string(c.button) != "btnUpdateFirmware") {
    EXPECT_EQ(statusAtResult, "close_wait") << c.name;  // the upgrade's status line says more
  }
  EXPECT_TRUE(WaitFor([&] { return !frm->isVisible(); })) << c.name;
  EXPECT_FALSE(frm->ClosePending()) << c.name;
  if (c.signal != 0) {
    const std::string expected = std::string("termination signal ") + StopSignalName(c.stop) +
                                 " received while a command runs";
    const auto& entries = frm->Diagnostics().Entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const DiagnosticLog::Entry& e) {
      return e.text.rfind(expected, 0) == 0;
    })) << c.name;
  }
}

const CloseCase kCloseCases[] = {
    {"ApplyClosed", "btnUpdate", 0, StopSignal::Terminate},
    {"DefaultsHangUp", "btnDefault", SIGHUP, StopSignal::HangUp},
    {"UpgradeTerminated", "btnUpdateFirmware", SIGTERM, StopSignal::Terminate},
};

INSTANTIATE_TEST_SUITE_P(Commands, CloseDuringCommandTest, ::testing::ValuesIn(kCloseCases),
                         [](const ::testing::TestParamInfo<CloseCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace vestrel::testing
