// The main window: its designed state, the first activation, status messages and the message
// window, and the screen operations the lower layers use.
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStringEncoder>
#include <QTest>
#include <QTimer>

#include "app/Info.h"
#include "app/LampShape.h"
#include "tests/app/AppFixture.h"

namespace vestrel::testing {
namespace {

using MainWindowTest = AppTest;

template <typename W>
W* Find(const TfrmMain& frm, const char* name) {
  W* widget = frm.findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i)
    items << box->itemText(i);
  return items;
}

// Shows the window and lets the first activation happen.
void ShowAndActivate(TfrmMain& frm) {
  frm.show();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !frm.FirstActivationPending(); }, 5000));
}

TEST_F(MainWindowTest, DesignedStateBeforeTheFirstActivation) {
  auto frm = MakeMain();
  struct ListCase {
    const char* name;
    QStringList items;
    int selected;
  } lists[] = {
      {"cbBrake", {"Off(*)", "On"}, 0},
      {"cbBattery", {"Li-XX(*)", "NiXX"}, 0},
      {"cbCatOffType", {"Slow down(*)", "Cut off"}, 0},
      {"cbStart", {"Normal(*)", "Soft", "Very Soft"}, 0},
      {"cbCatOffVoltage", {"Low", "Middle", "High(*)"}, 2},
      {"cbTiming", {"Low", "Middle(*)", "High"}, 1},
      {"cbGovernor", {"Off(*)", "On"}, 0},
  };
  for (const ListCase& c : lists) {
    auto* box = Find<QComboBox>(*frm, c.name);
    EXPECT_EQ(Items(box), c.items) << c.name;
    EXPECT_EQ(box->currentIndex(), c.selected) << c.name;
    EXPECT_FALSE(box->isEnabled()) << c.name;
    EXPECT_FALSE(box->isEditable()) << c.name;
    EXPECT_EQ(box->size(), QSize(122, 22)) << c.name;
    EXPECT_EQ(box->x(), 160) << c.name;
  }
  struct Placed {
    const char* name;
    QRect rect;
  } placed[] = {
      {"GroupBox1", {295, 8, 258, 99}},    {"GroupBox2", {295, 121, 258, 96}},
      {"GroupBox3", {15, 248, 266, 58}},   {"btnUpdate", {144, 24, 99, 25}},
      {"btnDefault", {144, 56, 99, 25}},   {"btnUpdateFirmware", {144, 42, 99, 25}},
      {"cbSoftware", {16, 18, 226, 22}},   {"eMessage", {16, 70, 226, 22}},
      {"ProgressBar1", {57, 46, 81, 17}},  {"Shape1", {24, 32, 17, 10}},
      {"Shape2", {184, 32, 17, 10}},       {"Image3", {311, 223, 225, 60}},
      {"DevListBox", {394, 104, 159, 36}}, {"Label10", {16, 20, 130, 14}},
      {"Label8", {16, 220, 130, 14}},
  };
  for (const Placed& p : placed)
    EXPECT_EQ(Find<QWidget>(*frm, p.name)->geometry(), p.rect) << p.name;

  for (const char* name : {"btnUpdate", "btnDefault", "btnUpdateFirmware", "cbSoftware"})
    EXPECT_FALSE(Find<QWidget>(*frm, name)->isEnabled()) << name;
  EXPECT_EQ(Find<QPushButton>(*frm, "btnUpdate")->text(), "&Apply");
  EXPECT_EQ(Find<QPushButton>(*frm, "btnDefault")->text(), "D&efaults");
  EXPECT_EQ(Find<QPushButton>(*frm, "btnUpdateFirmware")->text(), "&Upgrade");
  EXPECT_EQ(Find<QGroupBox>(*frm, "GroupBox2")->title(), "Zentrix firmware");
  EXPECT_EQ(Find<QComboBox>(*frm, "cbSoftware")->count(), 0);
  EXPECT_TRUE(Find<QLineEdit>(*frm, "eMessage")->isReadOnly());
  EXPECT_EQ(Find<QLineEdit>(*frm, "eMessage")->focusPolicy(), Qt::NoFocus);
  EXPECT_TRUE(Find<QWidget>(*frm, "ProgressBar1")->isHidden());
  EXPECT_TRUE(Find<QWidget>(*frm, "DevListBox")->isHidden());
  EXPECT_EQ(Find<QLabel>(*frm, "lVersion")->text(), "Korvane Vestrel");
  EXPECT_EQ(Find<QLabel>(*frm, "lVersion")->pos(), QPoint(322, 288));
  EXPECT_TRUE(Find<QLabel>(*frm, "lVersion")->font().bold());

  // Menus: the adaptor item shown checked (and staying so when clicked), Help on F1.
  auto* adaptor = Find<QAction>(*frm, "VESTRELSilabsC8051F3201");
  EXPECT_EQ(adaptor->text(), "Vestrel Adaptor");
  adaptor->trigger();
  EXPECT_TRUE(adaptor->isChecked());
  EXPECT_EQ(frm->Screen().DeviceMenuCount(), 1);
  EXPECT_EQ(Find<QAction>(*frm, "Help2")->shortcut(), QKeySequence(Qt::Key_F1));
  EXPECT_EQ(Find<QAction>(*frm, "About1")->text(), "About");  // from the built-in texts
  // File, Device, Language, Help.
  QStringList menus;
  for (const QAction* menu : Find<QMenuBar>(*frm, "MainMenu1")->actions())
    menus << menu->text();
  EXPECT_EQ(menus, QStringList({"File", "Device", "&Language", "Help"}));

  // Fixed window with a 568 x 308 client area.
  EXPECT_EQ(frm->centralWidget()->size(), QSize(568, 308));
  EXPECT_EQ(frm->minimumSize(), frm->maximumSize());
  EXPECT_FALSE(frm->windowFlags() & Qt::WindowMaximizeButtonHint);

  // Lamps in design green, the timer off, the controller's start values.
  EXPECT_EQ(frm->Screen().LampColour(Lamp::Shape1), Colour::DesignGreen);
  EXPECT_EQ(frm->Screen().LampColour(Lamp::Shape2), Colour::DesignGreen);
  EXPECT_FALSE(frm->TimerRunning());
  EXPECT_EQ(Find<QTimer>(*frm, "Timer1")->interval(), 100);
  EXPECT_TRUE(frm->FirstActivationPending());
  EXPECT_EQ(frm->Screen().StatusText(), "");
  const SessionState& s = frm->State();
  EXPECT_EQ(s.FrameHead, 0xA5);
  EXPECT_EQ(s.FrameTail, 0x5A);
  EXPECT_EQ(s.FamilyTitle, "AIRPLANE_ESC_HV");
  EXPECT_EQ(s.ControllerName, "");
  EXPECT_EQ(s.DriverVersion, "");
  EXPECT_EQ(s.DbVersion, "");
  EXPECT_FALSE(s.Connected || s.Polling || s.DeviceAnswering);
}

// Texts from the ESC and the catalogue end up in message windows; markup in them is shown as the
// characters it is, never drawn.
TEST_F(MainWindowTest, MessageWindowsShowTheirTextAsPlainText) {
  auto frm = MakeMain();
  const std::string markup = "<h1>V9</h1><img src=\"x\"><a href=\"http://x\">here</a>";
  std::vector<Qt::TextFormat> formats;
  answer = [&](QDialog& dialog) {
    for (const QLabel* label : dialog.findChildren<QLabel*>())
      if (label->text().contains(QStringLiteral("<h1>"))) formats.push_back(label->textFormat());
    return static_cast<int>(QMessageBox::No);
  };
  frm->Screen().ShowInformationBox(markup);
  frm->Screen().AskYesNo(markup);
  frm->Screen().ShowInfoWindow(markup);
  ASSERT_EQ(shown.size(), 3u);
  for (const ShownWindow& window : shown)
    EXPECT_EQ(window.text.toStdString(), markup) << window.className.toStdString();
  EXPECT_EQ(formats, std::vector<Qt::TextFormat>(3, Qt::PlainText));
}

TEST_F(MainWindowTest, FirstActivationResetsTheScreenOnceOnly) {
  auto frm = MakeMain();
  frm->State().ControllerName = "X";
  frm->Screen().SetStatusText("left over");
  ShowAndActivate(*frm);
  EXPECT_EQ(frm->Screen().LampColour(Lamp::Shape1), Colour::DarkGreen);
  EXPECT_EQ(frm->Screen().LampColour(Lamp::Shape2), Colour::DarkGreen);
  EXPECT_EQ(frm->State().FamilyTitle, "");
  EXPECT_EQ(frm->State().ControllerName, "");
  EXPECT_EQ(frm->Screen().StatusText(), "");
  EXPECT_FALSE(frm->TimerRunning());  // no adaptor is bound
  for (Button b : {Button::btnUpdate, Button::btnDefault, Button::btnUpdateFirmware})
    EXPECT_FALSE(frm->Screen().ButtonEnabled(b));
  for (int i = 0; i < kSettingListCount; ++i)
    EXPECT_FALSE(frm->Screen().ListEnabled(static_cast<SettingList>(i)));

  // A later activation (after a message window, say) leaves the screen as it is.
  frm->Screen().SetLampColour(Lamp::Shape1, Colour::Lime);
  frm->Screen().SetStatusText("still here");
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(frm.get(), &activate);
  frm->FormActivate();
  EXPECT_EQ(frm->Screen().LampColour(Lamp::Shape1), Colour::Lime);
  EXPECT_EQ(frm->Screen().StatusText(), "still here");
}

TEST_F(MainWindowTest, ResetConnectionViewLeavesSoftwareDeviceMenuAndDeviceAnsweringAlone) {
  auto frm = MakeMain();
  frm->Screen().AddSoftware("1.2");
  frm->Screen().SetSoftwareEnabled(true);
  frm->Screen().AddDeviceMenuItem("ESC Driver Version 1.2", true);
  frm->State().DeviceAnswering = true;
  frm->State().Polling = true;
  frm->State().Connected = true;
  frm->Screen().SetButtonEnabled(Button::btnUpdate, true);
  frm->EnableSettingControls(true);
  frm->ResetConnectionView();
  EXPECT_EQ(frm->Screen().SoftwareCount(), 1);
  EXPECT_TRUE(frm->Screen().SoftwareEnabled());
  EXPECT_EQ(frm->Screen().DeviceMenuCount(), 2);
  EXPECT_TRUE(frm->State().DeviceAnswering);
  EXPECT_FALSE(frm->State().Polling);
  EXPECT_FALSE(frm->State().Connected);
  EXPECT_FALSE(frm->Screen().ButtonEnabled(Button::btnUpdate));
  EXPECT_FALSE(frm->Screen().ListEnabled(SettingList::cbGovernor));
}

TEST_F(MainWindowTest, LampsPaintTheirColour) {
  // Colours are 0xBBGGRR: red in the low byte.
  EXPECT_EQ(app::ColourToQColor(0x0000FF), QColor(255, 0, 0));
  EXPECT_EQ(app::ColourToQColor(Colour::DarkGreen), QColor(0, 74, 0));
  EXPECT_EQ(app::ColourToQColor(0x804020), QColor(0x20, 0x40, 0x80));

  auto frm = MakeMain();
  ShowAndActivate(*frm);
  auto* lamp = Find<app::LampShape>(*frm, "Shape1");
  // Changes closer together than the paint interval show once it is over.
  for (uint32_t colour : {Colour::Lime, Colour::DarkGreen, uint32_t{0x0000FF}}) {
    frm->Screen().SetLampColour(Lamp::Shape1, colour);
    clock.Advance(2 * app::LampShape::kPaintIntervalMs);
    EXPECT_EQ(lamp->grab().toImage().pixelColor(8, 5), app::ColourToQColor(colour));
    EXPECT_EQ(lamp->grab().toImage().pixelColor(0, 0), QColor(Qt::black));  // the frame
  }
}

// Counts the events of one type a widget receives.
class EventCounter : public QObject {
 public:
  EventCounter(QWidget& widget, QEvent::Type type, int& count) : type_(type), count_(count) {
    widget.installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count_;
    return false;
  }

 private:
  QEvent::Type type_;
  int& count_;
};

// Records the colour a lamp has at each of its paints.
class PaintRecorder : public QObject {
 public:
  explicit PaintRecorder(app::LampShape& lamp) : lamp_(lamp) { lamp.installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted.push_back(lamp_.ShownColour());
    return false;
  }
  std::vector<uint32_t> painted;

 private:
  app::LampShape& lamp_;
};

TEST_F(MainWindowTest, AFastChangingLampIsPaintedAtIntervalsInItsLatestColour) {
  constexpr uint32_t kInterval = app::LampShape::kPaintIntervalMs;
  auto frm = MakeMain();
  ShowAndActivate(*frm);
  auto* lamp = Find<app::LampShape>(*frm, "Shape2");
  PaintRecorder recorder(*lamp);
  // Time passes on the window's virtual clock; the paints asked for are made with the events
  // handled after each step, as the link's waits handle them.
  const auto pass = [&](uint32_t ms) {
    clock.Advance(ms);
    QCoreApplication::processEvents();
  };
  // Past any paint interval of the window's start.
  pass(2 * kInterval);
  recorder.painted.clear();

  // A change after a quiet spell is painted with the next events handled.
  frm->Screen().SetLampColour(Lamp::Shape2, Colour::Lime);
  pass(0);
  ASSERT_EQ(recorder.painted, std::vector<uint32_t>{Colour::Lime});

  // The toggling of a transfer, a block every 10 ms for 3 s: about one paint per interval, far
  // fewer than changes, and the lamp ends up painted in its last colour.
  for (int block = 0; block < 300; ++block) {
    frm->Screen().SetLampColour(Lamp::Shape2, block % 2 ? Colour::Lime : Colour::DarkGreen);
    pass(10);
  }
  EXPECT_GE(recorder.painted.size(), 3000 / kInterval);
  EXPECT_LE(recorder.painted.size(), 3000 / kInterval + 2);
  const uint32_t last = 0x0000FF;
  frm->Screen().SetLampColour(Lamp::Shape2, last);
  pass(2 * kInterval);
  ASSERT_FALSE(recorder.painted.empty());
  EXPECT_EQ(recorder.painted.back(), last);

  // At a transfer's pace the lamp is painted while it changes, at most once per interval, and it
  // blinks: each paint in the other colour. Here it is toggled twice between two waits, so at
  // every wait (where it is painted) it is dark green again, as a transfer's lamp is when an even
  // number of blocks went by since the last paint: painted in its colour of the moment, it would
  // look steady.
  recorder.painted.clear();
  for (uint32_t ms = 0; ms < 8 * kInterval; ms += 10) {
    frm->Screen().SetLampColour(Lamp::Shape2, Colour::Lime);
    frm->Screen().SetLampColour(Lamp::Shape2, Colour::DarkGreen);
    pass(10);
  }
  ASSERT_GE(recorder.painted.size(), 7u);
  EXPECT_LE(recorder.painted.size(), 9u);
  for (size_t i = 1; i < recorder.painted.size(); ++i)
    EXPECT_NE(recorder.painted[i], recorder.painted[i - 1]) << "paint " << i;
  // Once the changes stop, its own colour.
  pass(2 * kInterval);
  ASSERT_FALSE(recorder.painted.empty());
  EXPECT_EQ(recorder.painted.back(), Colour::DarkGreen);
  EXPECT_EQ(lamp->ShownColour(), Colour::DarkGreen);
}

TEST_F(MainWindowTest, ProgressBarTakesOnlyTheValuesThatChangeWhatItShows) {
  auto frm = MakeMain();
  auto* bar = Find<QProgressBar>(*frm, "ProgressBar1");
  int newValues = 0;
  QObject::connect(bar, &QProgressBar::valueChanged, [&] { ++newValues; });
  const auto percent = [&](int v) { return v * 100 / bar->maximum(); };
  const auto filled = [&](int v) { return v * bar->width() / bar->maximum(); };

  // A transfer of 81920 bytes in 16-byte blocks, with a few blocks resent (the position goes on
  // counting past the maximum): the bar shows every pixel of fill, and every whole percent when it
  // shows its text, each once instead of at every block.
  const auto transfer = [&](bool text) {
    bar->setTextVisible(text);
    frm->Screen().SetProgressMaximum(81920);
    frm->Screen().SetProgressPosition(0);
    newValues = 0;
    int position = 0;
    for (int block = 0; block < 5130; ++block) {
      position += 16;
      frm->Screen().SetProgressPosition(position);
      ASSERT_EQ(frm->Screen().ProgressPosition(), position);
      const int expected = std::min(position, 81920);
      if (text) {
        ASSERT_EQ(percent(bar->value()), percent(expected)) << block;
      }
      ASSERT_EQ(filled(bar->value()), filled(expected)) << block;
    }
    EXPECT_EQ(bar->value(), 81920);
  };
  frm->Screen().SetProgressVisible(true);
  ASSERT_FALSE(bar->isTextVisible());  // as designed: a bar without its percentage
  transfer(false);
  EXPECT_LE(newValues, bar->width() + 1);
  EXPECT_GE(newValues, bar->width() / 2);
  transfer(true);
  EXPECT_LE(newValues, 100 + bar->width() + 1);
  EXPECT_GE(newValues, 100);

  // A new transfer starts from the empty bar.
  frm->Screen().SetProgressMaximum(100);
  frm->Screen().SetProgressPosition(0);
  EXPECT_EQ(bar->value(), 0);
  frm->Screen().SetProgressPosition(1);
  EXPECT_EQ(bar->value(), 1);

  // On screen, a new look is painted with the next events handled, not at once in the time
  // between two blocks.
  ShowAndActivate(*frm);
  int paints = 0;
  EventCounter counter(*bar, QEvent::Paint, paints);
  frm->Screen().SetProgressPosition(50);
  EXPECT_EQ(paints, 0);
  QTRY_VERIFY(paints > 0);
  EXPECT_EQ(bar->value(), 50);
}

TEST_F(MainWindowTest, ShowStatusModes) {
  WriteData("lang.ini", "[english]\ntitle=My Tool Caption\n");
  struct Case {
    StatusMode mode;
    bool writesStatus;
    bool showsWindow;
  } cases[] = {{StatusMode::Line, true, false},
               {StatusMode::Window, false, true},
               {StatusMode::LineAndWindow, true, true}};
  for (const Case& c : cases) {
    auto frm = MakeMain();
    shown.clear();
    frm->Screen().SetStatusText("before");
    frm->ShowStatus("the message", c.mode);
    EXPECT_EQ(frm->Screen().StatusText(), c.writesStatus ? "the message" : "before")
        << static_cast<int>(c.mode);
    ASSERT_EQ(shown.size(), c.showsWindow ? 1u : 0u) << static_cast<int>(c.mode);
    if (!c.showsWindow) continue;
    EXPECT_EQ(shown[0].className, "TfrmInfo");
    EXPECT_EQ(shown[0].text, "the message");
    // The message window is captioned like the main window, not "Information".
    EXPECT_EQ(shown[0].caption, "My Tool Caption");
    // The status line is written before the window opens.
    EXPECT_EQ(shown[0].statusWhenShown, c.writesStatus ? "the message" : "before")
        << static_cast<int>(c.mode);
  }
}

TEST_F(MainWindowTest, MessagesCanBeAnsweredWhileTheMainWindowIsDisabled) {
  // Apply, Defaults and Upgrade show their result while the main window is still disabled.
  auto frm = MakeMain();
  ShowAndActivate(*frm);
  frm->Screen().SetWindowEnabled(false);
  std::vector<bool> answerable;
  answer = [&](QDialog& dialog) {
    const auto buttons = dialog.findChildren<QPushButton*>();
    answerable.push_back(dialog.isEnabled() && !buttons.isEmpty() && buttons[0]->isEnabled());
    return static_cast<int>(QDialog::Accepted);
  };
  frm->ShowStatus("done", StatusMode::LineAndWindow);
  frm->Screen().ShowInformationBox("note");
  frm->Screen().AskYesNo("sure?");
  EXPECT_EQ(answerable, std::vector<bool>({true, true, true}));
}

TEST_F(MainWindowTest, MessageWindowShowsALongMessageWhole) {
  auto frm = MakeMain();
  TfrmInfo info(frm.get());
  info.SetMessage("OK");
  EXPECT_EQ(info.size(), QSize(215, 75));
  const QString longText = QString("The firmware upgrade failed (Connect Fail.) ").repeated(4);
  info.SetMessage(longText);
  auto* label = info.findChild<QLabel*>("Label1");
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  auto* ok = info.findChild<QPushButton*>("Button1");
  EXPECT_GE(ok->y(), label->geometry().bottom());
  EXPECT_GE(info.height(), ok->geometry().bottom());
  EXPECT_EQ(info.width(), 215);
}

TEST_F(MainWindowTest, MessageBoxesAreCaptionedInformationAndAnswerYesOrNo) {
  auto frm = MakeMain();
  frm->Screen().ShowInformationBox("note");
  answer = [](QDialog&) { return static_cast<int>(QMessageBox::Yes); };
  EXPECT_TRUE(frm->Screen().AskYesNo("go on?"));
  answer = [](QDialog&) { return static_cast<int>(QMessageBox::No); };
  EXPECT_FALSE(frm->Screen().AskYesNo("go on?"));
  ASSERT_EQ(shown.size(), 3u);
  for (const ShownWindow& w : shown) {
    EXPECT_EQ(w.className, "QMessageBox");
    EXPECT_EQ(w.caption, "Information");
  }
  EXPECT_EQ(shown[0].text, "note");
  EXPECT_EQ(shown[1].text, "go on?");
}

TEST_F(MainWindowTest, TextsGoBackToTheLowerLayersByteForByte) {
  // A chinese setup: catalogue labels in GB18030 are shown decoded and read back unchanged.
  WriteData("lang.ini", "[set]\nlang_select=1\n");
  auto frm = MakeMain();
  QStringEncoder gb18030("GB18030");
  const QByteArray encoded = gb18030.encode(QStringLiteral("\u7248\u672C 2.1"));
  const std::string label(encoded.constData(), static_cast<size_t>(encoded.size()));
  frm->Screen().AddSoftware("1.0");
  frm->Screen().AddSoftware(label);
  frm->Screen().SetSoftwareIndex(1);
  EXPECT_EQ(frm->Screen().SoftwareText(), label);
  EXPECT_EQ(Find<QComboBox>(*frm, "cbSoftware")->currentText(), QStringLiteral("\u7248\u672C 2.1"));
  frm->Screen().SetSoftwareIndex(5);
  EXPECT_EQ(frm->Screen().SoftwareIndex(), -1);
  EXPECT_EQ(frm->Screen().SoftwareText(), "");
  frm->Screen().ClearSoftware();
  EXPECT_EQ(frm->Screen().SoftwareCount(), 0);

  frm->Screen().SetStatusText(label);
  EXPECT_EQ(frm->Screen().StatusText(), label);
  frm->Screen().SetVersionCaption("V" + label);
  EXPECT_EQ(frm->Screen().VersionCaption(), "V" + label);
  frm->Screen().SetListItem(SettingList::cbTiming, 2, label);
  EXPECT_EQ(frm->Screen().ListItem(SettingList::cbTiming, 2), label);
  EXPECT_EQ(frm->Screen().ListItem(SettingList::cbTiming, 1), "Middle(*)");
  EXPECT_EQ(frm->Screen().ListItem(SettingList::cbTiming, 3), "");
  frm->Screen().SetListItem(SettingList::cbTiming, 3, "ignored");
  EXPECT_EQ(frm->Screen().ListCount(SettingList::cbTiming), 3);
  frm->Screen().SetListIndex(SettingList::cbStart, 2);
  EXPECT_EQ(frm->Screen().ListIndex(SettingList::cbStart), 2);
  frm->Screen().SetListIndex(SettingList::cbStart, 3);
  EXPECT_EQ(frm->Screen().ListIndex(SettingList::cbStart), -1);
}

TEST_F(MainWindowTest, DeviceMenuProgressBarCursorAndWindow) {
  auto frm = MakeMain();
  frm->Screen().AddDeviceMenuItem("ESC Driver Version 3.1", true);
  ASSERT_EQ(frm->Screen().DeviceMenuCount(), 2);
  EXPECT_EQ(frm->Screen().DeviceMenuItem(0), "Vestrel Adaptor");
  EXPECT_EQ(frm->Screen().DeviceMenuItem(1), "ESC Driver Version 3.1");
  EXPECT_TRUE(Find<QMenu>(*frm, "Device1")->actions()[1]->isChecked());
  frm->Screen().RemoveDeviceMenuItem(1);
  EXPECT_EQ(frm->Screen().DeviceMenuCount(), 1);
  EXPECT_EQ(frm->Screen().DeviceMenuItem(1), "");

  frm->Screen().SetProgressMaximum(40);
  frm->Screen().SetProgressPosition(12);
  EXPECT_EQ(frm->Screen().ProgressPosition(), 12);
  frm->Screen().SetProgressPosition(99);  // beyond the end shows as full, and keeps counting
  EXPECT_EQ(frm->Screen().ProgressPosition(), 99);
  EXPECT_EQ(Find<QProgressBar>(*frm, "ProgressBar1")->value(), 40);
  frm->Screen().SetProgressVisible(true);
  EXPECT_TRUE(frm->Screen().ProgressVisible());

  frm->Screen().SetBusyCursor(true);
  EXPECT_EQ(frm->cursor().shape(), Qt::WaitCursor);
  frm->Screen().SetBusyCursor(false);
  EXPECT_EQ(frm->cursor().shape(), Qt::ArrowCursor);

  // Disabling the window disables everything in it; enabling it gives back each own state.
  frm->Screen().SetListEnabled(SettingList::cbBrake, true);
  frm->Screen().SetWindowEnabled(false);
  EXPECT_FALSE(frm->Screen().WindowEnabled());
  EXPECT_FALSE(Find<QWidget>(*frm, "cbBrake")->isEnabled());
  frm->Screen().SetWindowEnabled(true);
  EXPECT_TRUE(Find<QWidget>(*frm, "cbBrake")->isEnabled());
  EXPECT_FALSE(Find<QWidget>(*frm, "cbGovernor")->isEnabled());
}

TEST_F(MainWindowTest, WaitMsWaitsOnTheControllersClock) {
  auto frm = MakeMain();
  const uint32_t start = clock.TickMs();
  const uint64_t pumps = clock.PumpCount();
  frm->WaitMs(0);
  EXPECT_EQ(clock.TickMs(), start);
  EXPECT_EQ(clock.PumpCount(), pumps);
  frm->WaitMs(500);
  EXPECT_EQ(clock.TickMs() - start, 500u);
}

TEST_F(MainWindowTest, ExitClosesTheWindow) {
  auto frm = MakeMain();
  ShowAndActivate(*frm);
  Find<QAction>(*frm, "Exit1")->trigger();
  EXPECT_FALSE(frm->isVisible());
}

}  // namespace
}  // namespace vestrel::testing
