// The real main window on the real Qt event loop, against the emulated adaptor and ESC: TfrmMain
// built with the tool's QtEventClock and an in-process HID controller on that same clock, so the
// ESC's answers arrive through the event loop as a real adaptor's would. Each test has a data
// folder of its own (VESTREL_DATA_DIR, with the upgrade records in its state/vestrel), and the
// modal windows are answered, not shown.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Main.h"
#include "app/Modal.h"
#include "core/QtEventClock.h"
#include "emulator/Emulator.h"
#include "emulator/InProcessHid.h"
#include "tests/support/Fixtures.h"
#include "tests/support/FrontEndFolders.h"

class QComboBox;
class QDialog;
class QMenu;
class QProgressBar;
class QPushButton;
class QLineEdit;

namespace vestrel::app {
class LampShape;
}

namespace vestrel::testing {

// Longest any wait of these tests may take. Every wait ends as soon as its condition holds; this
// only bounds a run that goes wrong.
constexpr uint32_t kPatienceMs = 5000;

struct ModalRecord {
  QString className;  // TfrmInfo or QMessageBox
  QString text;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The emulated ESC.
  void SetEsc(const std::string& family, const std::string& controller, const std::string& version);
  // settings.db3 in the data folder, listing `releases` for the emulated controller and family.
  void MakeCatalogue(const std::vector<Release>& releases);
  void WriteData(const QString& name, const QByteArray& content);
  std::string DataFile(const QString& name) const;

  // Plugs the emulated adaptor in (before or after the window exists).
  void Plug();
  void Unplug();
  // Builds the window around the in-process HID controller and shows it.
  void Start();

  // Handles events until `done` holds or kPatienceMs have passed.
  bool WaitFor(const std::function<bool()>& done, uint32_t timeoutMs = kPatienceMs);

  // The window's widgets, by their names.
  QComboBox* Combo(const char* name) const;
  QPushButton* Button(const char* name) const;
  app::LampShape* Lamp(const char* name) const;
  QMenu* DeviceMenu() const;
  QProgressBar* Progress() const;
  QLineEdit* Status() const;
  std::vector<QComboBox*> SettingLists() const;
  QStringList DeviceMenuTexts() const;

  // Connected, lamp lime, setting lists filled and enabled.
  bool Ready() const;
  // The state without an ESC: lamp dark, Device menu with its first item only, status empty,
  // cbSoftware, the three buttons and the seven lists disabled.
  ::testing::AssertionResult ShowsNoEsc() const;

  // Clicks a button of the window as the user would.
  void Click(QPushButton* button);
  // Chooses the item at `index` of a list with the keyboard, as the user would.
  void Choose(QComboBox* combo, int index);
  // Chooses `values` in the seven setting lists, in setting order, as the user would.
  void ChooseSettings(const emu::Settings& values);

  QTemporaryDir dataFolder;
  QtEventClock clock;
  std::shared_ptr<emu::Emulator> emulator = std::make_shared<emu::Emulator>();
  emu::InProcessHid* hid = nullptr;  // owned by the window once it is built
  std::unique_ptr<emu::InProcessHid> hidUntilStart;
  int emulatorId = -1;
  std::unique_ptr<TfrmMain> frm;

  std::vector<ModalRecord> shown;
  // Answers each modal window; Accepted (OK) when empty.
  std::function<int(QDialog&)> answer;

 private:
  app::ModalRunner previousRunner_;
  std::optional<FrontEndFolders> folders_;
};

}  // namespace vestrel::testing
