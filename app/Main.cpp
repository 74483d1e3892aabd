#include "app/Main.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <algorithm>

#include "app/About.h"
#include "app/Browser.h"
#include "app/Info.h"
#include "app/LampShape.h"
#include "app/Language.h"
#include "app/Modal.h"
#include "esc/EscSession.h"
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

  // The layers below the window, each given exactly what it uses.
  vestrel::SetActiveDiagnosticLog(&diagnostics_);
  HidCtl->DevThreadSleepTime = 20;
  adaptors_ = std::make_unique<vestrel::AdaptorManager>(*HidCtl, clock_, state_,
                                                        [this] { Timer1->start(); });
  link_ = std::make_unique<vestrel::CommandLink>(*adaptors_, clock_, state_, *this);
  esc_ = std::make_unique<vestrel::EscSession>(
      *link_, clock_, state_, *this, texts_,
      vestrel::EscSession::CatalogueHooks{[this] { CheckDatabase(); },
                                          [this] { vestrel::LoadSoftwareList(state_, *this); }});
  upgrade_ = std::make_unique<vestrel::FirmwareUpgrade>(*link_, clock_, state_, *this, texts_,
                                                        DataFolder());

  FormCreate();
  setFixedSize(layout()->totalSizeHint());  // the menu bar above a 568 x 308 client area
  move(274, 150);
}

TfrmMain::~TfrmMain() {
  // No device change may touch the list while the window goes; the bound device stops first.
  adaptors_->WindowDestroyed();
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

// --- Seams filled by the later layers ----------------------------------------------------------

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
  if (!AdaptorPresent()) return;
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
  if (mode != 1) SetStatusText(text);
  if (mode > 0) ShowInfoWindow(text);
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
}

void TfrmMain::EnableSettingControls(bool enabled) {
  for (SettingList list : {SettingList::cbBattery, SettingList::cbBrake, SettingList::cbTiming,
                           SettingList::cbCatOffType, SettingList::cbCatOffVoltage,
                           SettingList::cbStart, SettingList::cbGovernor})
    List(list)->setEnabled(enabled);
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
  ui->ProgressBar1->setValue(
      std::clamp(position, ui->ProgressBar1->minimum(), ui->ProgressBar1->maximum()));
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
  vestrel::app::RunModal(box);
}

bool TfrmMain::AskYesNo(const std::string& text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Information"), Decode(text),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::No);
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
