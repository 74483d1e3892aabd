/*
 * Implements the fixture behind the window tests. SetUp gives each test its own data folder, a
 * modal runner that records every dialog and answers through `answer`, and an in-process HID bound
 * to the rig clock. Start hands that HID to the window once; `hid` keeps pointing at it
 * afterwards. Widget lookups go by object name, and Click and Choose drive widgets as a user
 * would, only after checking they are enabled. The usual order is SetEsc, MakeCatalogue, Plug,
 * Start, then waits on the rig clock.
 */
#include "tests/e2e/WindowRig.h"

#include "app/Language.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "app/Info.h"
#include "app/LampShape.h"
#include "core/State.h"

namespace vestrel::testing {

void WindowTest::SetUp() {
  ASSERT_TRUE(dataFolder.isValid());
  // Only the rig's own data: not the sample files beside the test program, not the user's.
  // Upgrades under way are recorded in the rig's folder: no test sees another's record.
  folders_.emplace(FrontEndFolders::Folders{
      dataFolder.path(), dataFolder.path() + QStringLiteral("/no-user-data"),
      dataFolder.path() + QStringLiteral("/state"), dataFolder.path()});
  // Each dialog is recorded as class name plus text: the message for TfrmInfo, the text for
  // QMessageBox, otherwise the class and window title. The result comes from `answer` when a test
  // set one, else Accepted. The previous runner is kept so TearDown can restore it.
  previousRunner_ = app::SetModalRunner([this](QDialog& dialog) {
    ModalRecord record;
    if (auto* info = qobject_cast<TfrmInfo*>(&dialog)) {
      record = {QStringLiteral("TfrmInfo"), info->Message()};
    } else if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
      record = {QStringLiteral("QMessageBox"), box->text()};
    } else {
      record = {QString::fromLatin1(dialog.metaObject()->className()), dialog.windowTitle()};
    }
    shown.push_back(record);
    return answer ? answer(dialog) : static_cast<int>(QDialog::Accepted);
  });
  emulator->clock = &clock;
  hidUntilStart = std::make_unique<emu::InProcessHid>(clock);
  // The raw pointer outlives the move in Start, because the window then owns the HID until `frm`
  // is reset.
  hid = hidUntilStart.get();
}

void WindowTest::TearDown() {
  frm.reset();  // the window takes the HID controller with it
  // Still holds the HID only when the test never called Start.
  hidUntilStart.reset();
  app::SetModalRunner(previousRunner_);
  folders_.reset();
}

void WindowTest::SetEsc(const std::string& family, const std::string& controller,
                        const std::string& version) {
  emulator->esc.controllerName = controller;
  emulator->esc.driverVersion = version;
  emulator->esc.SetFamily(family);
}

void WindowTest::MakeCatalogue(const std::vector<Release>& releases) {
  // Any non-empty result fails the test and shows that text.
  ASSERT_EQ(testing::MakeCatalogue(QFile::encodeName(dataFolder.path() + "/").toStdString(),
                                   emulator->esc.familyTitle, emulator->esc.controllerName,
                                   releases, "e2e-1"),
            "");
}

void WindowTest::WriteData(const QString& name, const QByteArray& content) {
  QFile file(dataFolder.filePath(name));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // A short write fails the test as well as a failed open.
  ASSERT_EQ(file.write(content), content.size());
}

std::string WindowTest::DataFile(const QString& name) const {
  return QFile::encodeName(dataFolder.filePath(name)).toStdString();
}

void WindowTest::Plug() {
  // Every Plug overwrites emulatorId, so later Written and Unplug calls refer to the newest
  // connection.
  emulatorId = hid->PlugEmulator(emulator);
}

void WindowTest::Unplug() {
  hid->Unplug(emulatorId);
}

void WindowTest::Start() {
  // A second Start fails here, since the first one moved the HID away.
  ASSERT_TRUE(hidUntilStart) << "the window is built once";
  frm = std::make_unique<TfrmMain>(clock, std::move(hidUntilStart));
  frm->show();
}

bool WindowTest::WaitFor(const std::function<bool()>& done, uint32_t timeoutMs) {
  // The timeout is measured on the rig clock, not on wall time.
  return clock.WaitUntil(done, timeoutMs);
}

QComboBox* WindowTest::Combo(const char* name) const {
  auto* widget = frm->findChild<QComboBox*>(QString::fromLatin1(name));
  // A missing widget is a non-fatal failure and the caller gets null.
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

QPushButton* WindowTest::Button(const char* name) const {
  auto* widget = frm->findChild<QPushButton*>(QString::fromLatin1(name));
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

app::LampShape* WindowTest::Lamp(const char* name) const {
  auto* widget = frm->findChild<app::LampShape*>(QString::fromLatin1(name));
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

QMenu* WindowTest::DeviceMenu() const {
  auto* widget = frm->findChild<QMenu*>(QStringLiteral("Device1"));
  EXPECT_NE(widget, nullptr);
  return widget;
}

QProgressBar* WindowTest::Progress() const {
  auto* widget = frm->findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));
  EXPECT_NE(widget, nullptr);
  return widget;
}

QLineEdit* WindowTest::Status() const {
  auto* widget = frm->findChild<QLineEdit*>(QStringLiteral("eMessage"));
  EXPECT_NE(widget, nullptr);
  return widget;
}

std::vector<QComboBox*> WindowTest::SettingLists() const {
  std::vector<QComboBox*> lists;
  // The order matches the positions in emu::Settings, which ExpectLists, ChooseSettings and the
  // item table rely on.
  for (const char* name : {"cbBrake", "cbBattery", "cbCatOffType", "cbStart", "cbCatOffVoltage",
                           "cbTiming", "cbGovernor"})
    lists.push_back(Combo(name));
  return lists;
}

QStringList WindowTest::DeviceMenuTexts() const {
  QStringList texts;
  for (const QAction* action : DeviceMenu()->actions())
    texts << action->text();
  return texts;
}

bool WindowTest::Ready() const {
  // False before Start; ready means connected, the lamp lime and all seven setting lists enabled.
  if (!frm || !frm->State().Connected) return false;
  if (Lamp("Shape1")->Colour() != Colour::Lime) return false;
  for (const QComboBox* list : SettingLists())
    if (!list->isEnabled()) return false;
  return true;
}

::testing::AssertionResult WindowTest::ShowsNoEsc() const {
  ::testing::AssertionResult result = ::testing::AssertionFailure();
  bool ok = true;
  // Every failed check is appended, so one message names them all, e.g. "Shape1 is not dark green;
  // btnUpdate; ".
  auto check = [&](bool holds, const char* what) {
    if (!holds) {
      result << what << "; ";
      ok = false;
    }
  };
  check(Lamp("Shape1")->Colour() == Colour::DarkGreen, "Shape1 is not dark green");
  check(DeviceMenu()->actions().size() == 1, "the Device menu has more than its first item");
  check(Status()->text().isEmpty(), "the status line is not empty");
  check(!Combo("cbSoftware")->isEnabled(), "cbSoftware is enabled");
  for (const char* name : {"btnUpdate", "btnDefault", "btnUpdateFirmware"})
    check(!Button(name)->isEnabled(), name);
  for (const QComboBox* list : SettingLists())
    check(!list->isEnabled(), "a setting list is enabled");
  return ok ? ::testing::AssertionSuccess() : result;
}

void WindowTest::Click(QPushButton* button) {
  ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
  // A disabled window, as while a command runs, would ignore the click, so that is a failure too.
  ASSERT_TRUE(button->window()->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
}

void WindowTest::Choose(QComboBox* combo, int index) {
  ASSERT_TRUE(combo->isEnabled()) << combo->objectName().toStdString();
  ASSERT_GE(index, 0);
  ASSERT_LT(index, combo->count());
  // Keyboard steps make the list emit the same change signals as a user's choice: index 2 is Home,
  // Down, Down.
  QTest::keyClick(combo, Qt::Key_Home);
  for (int i = 0; i < index; ++i)
    QTest::keyClick(combo, Qt::Key_Down);
  ASSERT_EQ(combo->currentIndex(), index) << combo->objectName().toStdString();
}

void WindowTest::ChooseSettings(const emu::Settings& values) {
  const std::vector<QComboBox*> lists = SettingLists();
  // One value per list; a length mismatch stops before anything is chosen.
  ASSERT_EQ(lists.size(), values.size());
  for (size_t s = 0; s < lists.size(); ++s)
    Choose(lists[s], values[s]);
}

}  // namespace vestrel::testing
