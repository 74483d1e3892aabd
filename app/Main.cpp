#include "app/Main.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/About.h"
#include "app/AccessNotice.h"
#include "app/Browser.h"
#include "app/Info.h"
#include "app/LampShape.h"
#include "app/Language.h"
#include "app/Modal.h"
#include "core/SaveFile.h"
#include "esc/EscSession.h"
#include "esc/SettingsFile.h"
#include "firmware/Catalogue.h"
#include "firmware/Programmer.h"
#include "hid/AdaptorManager.h"
#include "hid/HidController.h"
#include "link/CommandLink.h"
#include "ui_Main.h"

using vestrel::Button;
using vestrel::Lamp;
using vestrel::SettingList;

namespace {

// The exact bytes behind a widget text are kept beside it, so that what the lower layers read
// back is what they wrote (a catalogue label goes back into a query unchanged).
const char kBytesProperty[] = "vestrelBytes";

QByteArray ToBytes(const std::string& text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromBytes(const QVariant& bytes, const QString& shown) {
  if (bytes.isValid()) {
    const QByteArray b = bytes.toByteArray();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
  }
  return shown.toStdString();  // designed texts are plain ASCII
}

const char kDefaultManualAddress[] = "https://www.korvane.com/vestrel/manual.html";
const char kAboutWithoutCatalogue[] = "Korvane  Vestrel \n\nVersion 1.01";
const char kAboutDefault[] = "Korvane  Vestrel \n\nVersion";

// A checked menu item that stays checked when clicked, like the adaptor item of the Device menu.
void KeepChecked(QAction* action, bool checked) {
  if (!checked) return;
  action->setCheckable(true);
  action->setChecked(checked);
  QObject::connect(action, &QAction::toggled, action, [action, checked](bool now) {
    if (now != checked) action->setChecked(checked);
  });
}

// Whether `bar` looks the same with value `a` as with value `b`: the same whole percent in its
// text and the same number of filled pixels, counted over the bar's whole width (its groove is a
// little narrower, so the fill it shows is at most a pixel behind). A value below the minimum is
// the bar's empty "no progress" state.
bool LooksTheSame(const QProgressBar& bar, int a, int b) {
  const int64_t minimum = bar.minimum();
  const int64_t range = int64_t{bar.maximum()} - minimum;
  if (a == b) return true;
  if (a < minimum || b < minimum || range <= 0) return false;
  const auto percent = [&](int v) { return (v - minimum) * 100 / range; };
  const auto filled = [&](int v) { return (v - minimum) * bar.width() / range; };
  return percent(a) == percent(b) && filled(a) == filled(b);
}

}  // namespace

namespace {

// A controller that never finds a device: the window without any HID access.
class NoHidDevices : public vestrel::HidController {
 public:
  void SetDeviceChangeHandler(std::function<void()>) override {}
  void Enumerate(const std::function<bool(vestrel::HidDevice&, int)>&) override {}
  std::unique_ptr<vestrel::HidDevice> CheckOut(int) override { return nullptr; }
};

}  // namespace

TfrmMain::TfrmMain(vestrel::Clock& clock, std::unique_ptr<vestrel::HidController> hidCtl,
                   QWidget* parent)
    : QMainWindow(parent),
      ui(std::make_unique<Ui::TfrmMain>()),
      clock_(clock),
      HidCtl(hidCtl ? std::move(hidCtl) : std::make_unique<NoHidDevices>()) {
  ui->setupUi(this);

  QFont font = QApplication::font();
  font.setPixelSize(12);
  setFont(font);
  // A fixed single border with the system menu and the minimise box only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  ui->ClientArea->setFixedSize(568, 308);
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  // Labels placed by their top-left corner take the width of their text.
  for (QLabel* label : {ui->Label6, ui->Label1, ui->Label2, ui->lVersion})
    label->adjustSize();
  KeepChecked(ui->VESTRELSilabsC8051F3201, true);
  ui->lVersion->setTextFormat(Qt::PlainText);  // catalogue texts are never markup

  // The notice bar sits above the designed client area and takes no room while hidden, so the
  // designed places stay as they are. The connection poll never touches it.
  auto* frame = new QWidget(this);
  frame->setObjectName(QStringLiteral("NoticeFrame"));
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  lNotice = new QLabel(frame);
  lNotice->setObjectName(QStringLiteral("lNotice"));
  lNotice->setWordWrap(true);
  lNotice->setTextFormat(Qt::PlainText);
  lNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the command can be copied
  lNotice->setFixedWidth(568);
  lNotice->setContentsMargins(8, 6, 8, 6);
  lNotice->setAutoFillBackground(true);
  lNotice->setStyleSheet(
      QStringLiteral("QLabel#lNotice { background: #fff3c4; color: #3d2e00; "
                     "border-bottom: 1px solid #d9b84a; }"));
  lNotice->hide();
  column->addWidget(lNotice);
  column->addWidget(takeCentralWidget());
  setCentralWidget(frame);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(100);
  connect(Timer1, &QTimer::timeout, this, &TfrmMain::Timer1Timer);

  connect(ui->Exit1, &QAction::triggered, this, &TfrmMain::Exit1Click);
  connect(ui->About1, &QAction::triggered, this, &TfrmMain::About1Click);
  connect(ui->Help2, &QAction::triggered, this, &TfrmMain::Help2Click);
  connect(ui->btnUpdate, &QPushButton::clicked, this, &TfrmMain::btnUpdateClick);
  connect(ui->btnDefault, &QPushButton::clicked, this, &TfrmMain::btnDefaultClick);
  connect(ui->btnUpdateFirmware, &QPushButton::clicked, this, &TfrmMain::btnUpdateFirmwareClick);
  connect(ui->SaveSettings1, &QAction::triggered, this, &TfrmMain::SaveSettings1Click);
  connect(ui->LoadSettings1, &QAction::triggered, this, &TfrmMain::LoadSettings1Click);
  connect(ui->SaveDiagnosticLog1, &QAction::triggered, this, &TfrmMain::SaveDiagnosticLog1Click);
  connect(ui->File1, &QMenu::aboutToShow, this, &TfrmMain::UpdateFileMenu);

  // The layers below the window, each given exactly what it uses.
  vestrel::SetActiveDiagnosticLog(&diagnostics_);
  HidCtl->DevThreadSleepTime = 20;
  adaptors_ = std::make_unique<vestrel::AdaptorManager>(*HidCtl, clock_, state_,
                                                        [this] { Timer1->start(); });
  adaptors_->SetAccessChangeHandler(
      [this](bool withoutAccess) { ShowAccessNotice(withoutAccess); });
  link_ = std::make_unique<vestrel::CommandLink>(*adaptors_, clock_, state_, *this);
  esc_ = std::make_unique<vestrel::EscSession>(
      *link_, clock_, state_, *this, texts_,
      vestrel::EscSession::CatalogueHooks{[this] { CheckDatabase(); },
                                          [this] { vestrel::LoadSoftwareList(state_, *this); }});
  upgrade_ = std::make_unique<vestrel::FirmwareUpgrade>(*link_, clock_, state_, *this, texts_,
                                                        DataFolder());

  FormCreate();
  setFixedSize(layout()->totalSizeHint());  // the menu bar above a 568 x 308 client area
  layout()->activate();                     // the client area has its size before the first show
  move(274, 150);
}

TfrmMain::~TfrmMain() {
  // No device change may touch the list while the window goes; the bound device stops first.
  adaptors_->WindowDestroyed();
  adaptors_->SetAccessChangeHandler({});
  Timer1->stop();
  upgrade_.reset();
  esc_.reset();
  link_.reset();
  adaptors_.reset();
  HidCtl.reset();
  if (vestrel::ActiveDiagnosticLog() == &diagnostics_) vestrel::SetActiveDiagnosticLog(nullptr);
}

std::string TfrmMain::DataFolder() {
  return QFile::encodeName(vestrel::app::DataDir()).toStdString();
}

void TfrmMain::FormCreate() {
  state_.MessageKey.clear();
  LoadLanguage();
  state_.FrameHead = vestrel::kFrameHead;
  state_.FrameTail = vestrel::kFrameTail;
  state_.DeviceAnswering = false;
  state_.Connected = false;
  state_.Polling = false;
  FirstActivation = true;
  state_.DbVersion.clear();
  // The start-up catalogue check looks for this family.
  state_.FamilyTitle = "AIRPLANE_ESC_HV";
  state_.ControllerName.clear();
  state_.DriverVersion.clear();
  CheckDatabase();
}

void TfrmMain::LoadLanguage() {
  const QString dir = vestrel::app::DataDir();
  texts_.LangIni = vestrel::app::LoadIniFile(dir + QStringLiteral("lang.ini"));
  texts_.LangSelect = static_cast<uint8_t>(texts_.LangIni.ReadInteger("set", "lang_select", 2));
  texts_.LangSection = texts_.LangSelect == 1 ? "chinese" : "english";

  setWindowTitle(Decode(texts_.Lookup("title", "Korvane Vestrel")));
  ui->File1->setTitle(Decode(texts_.Lookup("file", "File")));
  ui->Exit1->setText(Decode(texts_.Lookup("file_menu_exist", "Exit")));
  ui->Device1->setTitle(Decode(texts_.Lookup("device", "Device")));
  ui->Help1->setTitle(Decode(texts_.Lookup("help", "Help")));
  ui->Help2->setText(Decode(texts_.Lookup("help_menu_help", "Help")));
  ui->About1->setText(Decode(texts_.Lookup("help_menu_about", "About")));

  const std::string image = texts_.Lookup("image", "");
  if (!image.empty()) {
    const QString path = dir + QFile::decodeName(ToBytes(image));
    // A picture that cannot be read leaves Image3 empty; start-up goes on.
    if (QFileInfo(path).isFile()) {
      const QImage picture = vestrel::app::LoadPicture(path, ui->Image3->size());
      if (!picture.isNull()) ui->Image3->setPixmap(QPixmap::fromImage(picture));
    }
  }
}

QString TfrmMain::Decode(const std::string& bytes) const {
  return vestrel::app::DecodeText(bytes, texts_.LangSection);
}

// --- Steps the layers below carry out ----------------------------------------------------------

void TfrmMain::CheckDatabase() {
  vestrel::CheckDatabase(state_, *this, texts_, DataFolder());
}

void TfrmMain::SelectAdaptor() {
  adaptors_->SelectAdaptor();
}

void TfrmMain::PollConnection() {
  esc_->PollConnection();
}

bool TfrmMain::AdaptorPresent() const {
  return adaptors_ && adaptors_->AdaptorPresent();
}

void TfrmMain::btnUpdateClick() {
  esc_->btnUpdateClick();
}

void TfrmMain::btnDefaultClick() {
  esc_->btnDefaultClick();
}

void TfrmMain::btnUpdateFirmwareClick() {
  upgrade_->btnUpdateFirmwareClick();
}

// --- Activation, timer, exit ------------------------------------------------------------------

bool TfrmMain::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) FormActivate();
  return QMainWindow::event(event);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  // Without a window manager (or on the offscreen platform) the window may never be activated;
  // the first activation then happens once the window is up.
  QTimer::singleShot(0, this, &TfrmMain::FormActivate);
}

void TfrmMain::FormActivate() {
  if (!FirstActivation) return;
  // Cleared first, so that an activation while these steps handle events cannot run them again.
  FirstActivation = false;
  ResetConnectionView();
  SelectAdaptor();
}

void TfrmMain::Timer1Timer() {
  // Without an adaptor a tick still polls while the screen shows an ESC: the hello cannot be
  // written, so that poll returns the screen to the state without an ESC.
  if (!AdaptorPresent() && !state_.Connected && LampColour(Lamp::Shape1) != vestrel::Colour::Lime)
    return;
  if (state_.DeviceAnswering) return;
  if (state_.Polling) return;
  PollConnection();
}

bool TfrmMain::TimerRunning() const {
  return Timer1->isActive();
}

void TfrmMain::Exit1Click() {
  close();
}

// --- Services ---------------------------------------------------------------------------------

void TfrmMain::ShowStatus(const std::string& text, int mode) {
  vestrel::ShowStatus(*this, text, mode);
}

void TfrmMain::WaitMs(uint32_t ms) {
  vestrel::WaitMs(clock_, ms);
}

void TfrmMain::ResetConnectionView() {
  SetStatusText("");
  state_.FamilyTitle.clear();
  state_.ControllerName.clear();
  state_.DriverVersion.clear();
  state_.Polling = false;
  state_.Connected = false;
  ui->Shape1->SetColour(vestrel::Colour::DarkGreen);
  ui->Shape2->SetColour(vestrel::Colour::DarkGreen);
  ui->btnUpdate->setEnabled(false);
  ui->btnDefault->setEnabled(false);
  ui->btnUpdateFirmware->setEnabled(false);
  EnableSettingControls(false);
  Timer1->stop();
  ui->Shape1->repaint();
  ui->Shape2->repaint();
  UpdateFileMenu();
}

void TfrmMain::EnableSettingControls(bool enabled) {
  vestrel::EnableSettingControls(*this, enabled);
}

// --- Settings files, the diagnostic log, the access notice ------------------------------------

namespace {

const QString kSettingsFilter = QStringLiteral("Vestrel settings (*.ini);;All files (*)");
const QString kLogFilter = QStringLiteral("Log files (*.log *.txt);;All files (*)");

QString ShownName(const QString& path) {
  return QDir::toNativeSeparators(path);
}

// Writes `bytes` to `path` whole or not at all; an error text on failure.
QString WriteWhole(const QString& path, const QByteArray& bytes,
                   const vestrel::LanguageTexts& texts) {
  const QByteArray name = QFile::encodeName(path);
  const vestrel::SaveResult saved = vestrel::SaveFileWhole(
      std::string(name.constData(), static_cast<size_t>(name.size())),
      std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  return vestrel::app::DecodeText(vestrel::SaveErrorText(saved, texts), texts.LangSection);
}

}  // namespace

bool TfrmMain::SettingsReady() const {
  return state_.Connected && !state_.DeviceAnswering &&
         ui->Shape1->Colour() == vestrel::Colour::Lime;
}

void TfrmMain::UpdateFileMenu() {
  const bool ready = state_.Connected && ui->Shape1->Colour() == vestrel::Colour::Lime;
  ui->SaveSettings1->setEnabled(ready);
  ui->LoadSettings1->setEnabled(ready);
}

void TfrmMain::ShowAccessNotice(bool withoutAccess) {
  if (withoutAccess) {
    lNotice->setText(vestrel::app::PermissionNoticeText(
        vestrel::app::UdevSetupCommand(QCoreApplication::applicationDirPath())));
    lNotice->show();
  } else {
    lNotice->hide();
    lNotice->clear();
  }
}

QString TfrmMain::NoticeText() const {
  return lNotice->isHidden() ? QString() : lNotice->text();
}

void TfrmMain::ShowFileMessage(const QString& text, bool warning) {
  QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, windowTitle(), text,
                  QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  vestrel::app::RunModal(box);
}

QString TfrmMain::SettingsFileName() const {
  // The controller's name makes a file name of the safe characters only.
  QString name;
  for (const QChar c : Decode(state_.ControllerName))
    name += (c.isLetterOrNumber() && c.unicode() < 0x80) || c == QLatin1Char('-') ||
                    c == QLatin1Char('.')
                ? c
                : QLatin1Char('_');
  if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) name.prepend(QStringLiteral("esc"));
  const QString folder = lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_;
  return QDir(folder).filePath(name + QStringLiteral("-settings.ini"));
}

void TfrmMain::SaveSettings1Click() {
  if (!SettingsReady()) return;
  // The choices as the lists show them now, before the dialog lets anything else happen.
  const vestrel::SettingsFileParse captured = vestrel::CaptureSettings(state_, *this);
  if (!captured.error.empty()) {
    ShowFileMessage(Decode(captured.error), true);
    return;
  }
  const QString path = vestrel::app::ChooseFile(
      this, {vestrel::app::FileRequest::Mode::Save, QStringLiteral("Save settings"),
             SettingsFileName(), kSettingsFilter});
  if (path.isEmpty()) return;
  lastFolder_ = QFileInfo(path).absolutePath();
  const std::string text = vestrel::SerialiseSettingsFile(captured.file);
  const QString error = WriteWhole(path, ToBytes(text), texts_);
  if (!error.isEmpty()) {
    ShowFileMessage(
        QStringLiteral("The settings could not be saved to %1: %2").arg(ShownName(path), error),
        true);
    return;
  }
  ShowFileMessage(QStringLiteral("The settings were saved to %1.").arg(ShownName(path)), false);
}

void TfrmMain::LoadSettings1Click() {
  if (!SettingsReady()) return;
  const QString path = vestrel::app::ChooseFile(
      this, {vestrel::app::FileRequest::Mode::Open, QStringLiteral("Load settings"),
             lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_, kSettingsFilter});
  if (path.isEmpty()) return;
  lastFolder_ = QFileInfo(path).absolutePath();
  const QString failed = QStringLiteral("The settings could not be loaded from %1: %2");

  // Only a regular file: reading a device or a pipe might never end.
  const QFileInfo info(path);
  if (!info.isFile()) {
    ShowFileMessage(failed.arg(ShownName(path), QStringLiteral("it is not a file.")), true);
    return;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    ShowFileMessage(failed.arg(ShownName(path), file.errorString()), true);
    return;
  }
  const QByteArray bytes = file.read(static_cast<qint64>(vestrel::kSettingsFileSizeLimit) + 1);
  file.close();
  const vestrel::SettingsFileParse parsed = vestrel::ParseSettingsFile(
      std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  if (!parsed.error.empty()) {
    ShowFileMessage(failed.arg(ShownName(path), Decode(parsed.error)), true);
    return;
  }
  // The ESC may have gone, or a poll may hold it, while the dialog was open.
  if (!SettingsReady()) {
    ShowFileMessage(QStringLiteral("The ESC is no longer connected; nothing was loaded."), true);
    return;
  }
  const std::string error = vestrel::LoadSettingsIntoLists(parsed.file, state_, *this);
  if (!error.empty()) {
    ShowFileMessage(Decode(error), true);
    return;
  }
  ShowFileMessage(QStringLiteral("The settings from %1 are now shown in the lists. Press Apply to "
                                 "send them to the ESC.")
                      .arg(ShownName(path)),
                  false);
}

void TfrmMain::SaveDiagnosticLog1Click() {
  const QString folder = lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_;
  const QString suggested = QDir(folder).filePath(
      QStringLiteral("vestrel-diagnostics-%1.log")
          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
  const QString path = vestrel::app::ChooseFile(
      this, {vestrel::app::FileRequest::Mode::Save, QStringLiteral("Save diagnostic log"),
             suggested, kLogFilter});
  if (path.isEmpty()) return;
  lastFolder_ = QFileInfo(path).absolutePath();
  const size_t entries = diagnostics_.Entries().size();
  const QString error = WriteWhole(path, ToBytes(diagnostics_.Format()), texts_);
  if (!error.isEmpty()) {
    ShowFileMessage(QStringLiteral("The diagnostic log could not be saved to %1: %2")
                        .arg(ShownName(path), error),
                    true);
    return;
  }
  ShowFileMessage(QStringLiteral("The diagnostic log (%1 entries) was saved to %2.")
                      .arg(entries)
                      .arg(ShownName(path)),
                  false);
}

// --- About and help ---------------------------------------------------------------------------

void TfrmMain::About1Click() {
  TfrmAbout about(this);
  const std::string text = state_.DbVersion.empty()
                               ? std::string(kAboutWithoutCatalogue)
                               : texts_.Lookup("lversion_about", kAboutDefault) + state_.DbVersion;
  about.SetText(Decode(text));
  vestrel::app::RunModal(about);
}

QString TfrmMain::ManualAddress() {
  const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Korvane"),
                           QStringLiteral("vestrel"));
  const QString address =
      settings.value(QStringLiteral("help/manual_url"), QString::fromLatin1(kDefaultManualAddress))
          .toString()
          .trimmed();
  return address.isEmpty() ? QString::fromLatin1(kDefaultManualAddress) : address;
}

void TfrmMain::Help2Click() {
  vestrel::app::OpenAddress(QUrl(ManualAddress(), QUrl::StrictMode));
}

void TfrmMain::ItemHelpClick(int Tag) {
  const QString dir = vestrel::app::DataDir();
  QString page;
  if (texts_.LangSelect == 1)
    page = QStringLiteral("help_gb.htm");
  else if (texts_.LangSelect == 2)
    page = QStringLiteral("help.htm");
  else
    return;
  const QString path = dir + page;
  const QByteArray encoded = QFile::encodeName(path);
  HelpPath.assign(encoded.constData(), static_cast<size_t>(encoded.size()));
  if (!QFileInfo(path).isFile()) return;
  QUrl address = QUrl::fromLocalFile(path);
  address.setFragment(QString::number(Tag));
  HelpPath = address.toString(QUrl::FullyEncoded).toStdString();
  vestrel::app::OpenAddress(address);
}

// --- vestrel::Screen --------------------------------------------------------------------------

QComboBox* TfrmMain::List(SettingList list) const {
  switch (list) {
    case SettingList::cbBrake:
      return ui->cbBrake;
    case SettingList::cbBattery:
      return ui->cbBattery;
    case SettingList::cbCatOffType:
      return ui->cbCatOffType;
    case SettingList::cbStart:
      return ui->cbStart;
    case SettingList::cbCatOffVoltage:
      return ui->cbCatOffVoltage;
    case SettingList::cbTiming:
      return ui->cbTiming;
    case SettingList::cbGovernor:
      return ui->cbGovernor;
  }
  return ui->cbBrake;
}

vestrel::app::LampShape* TfrmMain::LampWidget(Lamp lamp) const {
  return lamp == Lamp::Shape1 ? ui->Shape1 : ui->Shape2;
}

uint32_t TfrmMain::LampColour(Lamp lamp) const {
  return LampWidget(lamp)->Colour();
}

void TfrmMain::SetLampColour(Lamp lamp, uint32_t colour) {
  LampWidget(lamp)->SetColour(colour);
  if (lamp == Lamp::Shape1) UpdateFileMenu();
}

bool TfrmMain::ProgressVisible() const {
  return !ui->ProgressBar1->isHidden();
}

void TfrmMain::SetProgressVisible(bool visible) {
  ui->ProgressBar1->setVisible(visible);
}

void TfrmMain::SetProgressMaximum(int maximum) {
  ui->ProgressBar1->setMaximum(maximum);
}

int TfrmMain::ProgressMaximum() const {
  return ui->ProgressBar1->maximum();
}

void TfrmMain::SetProgressPosition(int position) {
  progressPosition_ = position;
  // A transfer moves the position with every block, a hundred times a second. The bar is given a
  // new value only when it looks different with it (another whole percent or another filled
  // pixel): QProgressBar formats its text anew at every new value and then repaints at once, a
  // round trip to the display server, both in the time between two blocks.
  QProgressBar* bar = ui->ProgressBar1;
  const int shown = std::clamp(position, bar->minimum(), bar->maximum());
  if (!LooksTheSame(*bar, bar->value(), shown)) bar->setValue(shown);
}

int TfrmMain::ProgressPosition() const {
  return progressPosition_;
}

void TfrmMain::SetBusyCursor(bool busy) {
  if (busy)
    setCursor(Qt::WaitCursor);
  else
    unsetCursor();
}

std::string TfrmMain::StatusText() const {
  return FromBytes(ui->eMessage->property(kBytesProperty), ui->eMessage->text());
}

void TfrmMain::SetStatusText(const std::string& text) {
  ui->eMessage->setProperty(kBytesProperty, ToBytes(text));
  ui->eMessage->setText(Decode(text));
  ui->eMessage->setCursorPosition(0);
}

void TfrmMain::ShowInfoWindow(const std::string& text) {
  TfrmInfo info(this);
  info.setWindowTitle(windowTitle());
  info.SetMessage(Decode(text));
  vestrel::app::RunModal(info);
}

void TfrmMain::ShowInformationBox(const std::string& text) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), Decode(text),
                  QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);  // ESC and catalogue texts are never markup
  vestrel::app::RunModal(box);
}

bool TfrmMain::AskYesNo(const std::string& text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Information"), Decode(text),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::No);
  box.setTextFormat(Qt::PlainText);
  return vestrel::app::RunModal(box) == QMessageBox::Yes;
}

int TfrmMain::ListCount(SettingList list) const {
  return List(list)->count();
}

std::string TfrmMain::ListItem(SettingList list, int index) const {
  const QComboBox* box = List(list);
  if (index < 0 || index >= box->count()) return {};
  return FromBytes(box->itemData(index), box->itemText(index));
}

void TfrmMain::SetListItem(SettingList list, int index, const std::string& text) {
  QComboBox* box = List(list);
  if (index < 0 || index >= box->count()) return;
  box->setItemText(index, Decode(text));
  box->setItemData(index, ToBytes(text));
}

int TfrmMain::ListIndex(SettingList list) const {
  return List(list)->currentIndex();
}

void TfrmMain::SetListIndex(SettingList list, int index) {
  QComboBox* box = List(list);
  box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

bool TfrmMain::ListEnabled(SettingList list) const {
  return List(list)->isEnabled();
}

void TfrmMain::SetListEnabled(SettingList list, bool enabled) {
  List(list)->setEnabled(enabled);
}

void TfrmMain::ClearSoftware() {
  ui->cbSoftware->clear();
}

void TfrmMain::AddSoftware(const std::string& label) {
  ui->cbSoftware->addItem(Decode(label), ToBytes(label));
}

int TfrmMain::SoftwareCount() const {
  return ui->cbSoftware->count();
}

int TfrmMain::SoftwareIndex() const {
  return ui->cbSoftware->currentIndex();
}

void TfrmMain::SetSoftwareIndex(int index) {
  ui->cbSoftware->setCurrentIndex(index >= 0 && index < SoftwareCount() ? index : -1);
}

std::string TfrmMain::SoftwareText() const {
  const int index = ui->cbSoftware->currentIndex();
  if (index < 0) return {};
  return FromBytes(ui->cbSoftware->itemData(index), ui->cbSoftware->itemText(index));
}

bool TfrmMain::SoftwareEnabled() const {
  return ui->cbSoftware->isEnabled();
}

void TfrmMain::SetSoftwareEnabled(bool enabled) {
  ui->cbSoftware->setEnabled(enabled);
}

bool TfrmMain::ButtonEnabled(Button button) const {
  switch (button) {
    case Button::btnUpdate:
      return ui->btnUpdate->isEnabled();
    case Button::btnDefault:
      return ui->btnDefault->isEnabled();
    case Button::btnUpdateFirmware:
      return ui->btnUpdateFirmware->isEnabled();
  }
  return false;
}

void TfrmMain::SetButtonEnabled(Button button, bool enabled) {
  switch (button) {
    case Button::btnUpdate:
      ui->btnUpdate->setEnabled(enabled);
      break;
    case Button::btnDefault:
      ui->btnDefault->setEnabled(enabled);
      break;
    case Button::btnUpdateFirmware:
      ui->btnUpdateFirmware->setEnabled(enabled);
      break;
  }
}

bool TfrmMain::WindowEnabled() const {
  return isEnabled();
}

void TfrmMain::SetWindowEnabled(bool enabled) {
  setEnabled(enabled);
}

int TfrmMain::DeviceMenuCount() const {
  return static_cast<int>(ui->Device1->actions().size());
}

std::string TfrmMain::DeviceMenuItem(int index) const {
  const QList<QAction*> items = ui->Device1->actions();
  if (index < 0 || index >= items.size()) return {};
  return FromBytes(items[index]->data(), items[index]->text());
}

void TfrmMain::RemoveDeviceMenuItem(int index) {
  const QList<QAction*> items = ui->Device1->actions();
  if (index < 0 || index >= items.size()) return;
  QAction* item = items[index];
  ui->Device1->removeAction(item);
  if (item != ui->VESTRELSilabsC8051F3201) item->deleteLater();
}

void TfrmMain::AddDeviceMenuItem(const std::string& caption, bool checked) {
  auto* item = new QAction(Decode(caption), ui->Device1);
  item->setData(ToBytes(caption));
  KeepChecked(item, checked);
  ui->Device1->addAction(item);
}

std::string TfrmMain::VersionCaption() const {
  return FromBytes(ui->lVersion->property(kBytesProperty), ui->lVersion->text());
}

void TfrmMain::SetVersionCaption(const std::string& caption) {
  ui->lVersion->setProperty(kBytesProperty, ToBytes(caption));
  ui->lVersion->setText(Decode(caption));
  ui->lVersion->adjustSize();
}
