#include "app/Main.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include "app/About.h"
#include "app/AccessNotice.h"
#include "app/Browser.h"
#include "app/FileActions.h"
#include "app/LampShape.h"
#include "app/Language.h"
#include "app/MainScreen.h"
#include "app/Modal.h"
#include "app/TerminationSignals.h"
#include "core/FailureLog.h"
#include "core/Version.h"
#include "stack/Stack.h"
#include "stack/SystemSleepGuard.h"
#include "ui_Main.h"

namespace {

const char kDefaultManualAddress[] = "https://www.korvane.com/vestrel/manual.html";
const char kAboutWithoutCatalogue[] = "Korvane  Vestrel \n\nVersion 1.01";
const char kAboutDefault[] = "Korvane  Vestrel \n\nVersion";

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
  for (QLabel* label :
       std::initializer_list<QLabel*>{ui->Label6, ui->Label1, ui->Label2, ui->lVersion})
    label->adjustSize();
  vestrel::app::KeepChecked(ui->VESTRELSilabsC8051F3201, true);
  ui->lVersion->setTextFormat(Qt::PlainText);  // catalogue texts are never markup
  // The caption takes the width of its text up to the client area's edge; a longer one is
  // elided there.
  ui->lVersion->setMaximumWidth(ui->ClientArea->width() - ui->lVersion->x());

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
  Timer1->setInterval(kPollIntervalMs);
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
  OpenCatalogue1 = new QAction(this);
  OpenCatalogue1->setObjectName(QStringLiteral("OpenCatalogue1"));
  ui->File1->insertAction(ui->File1->actions().value(0), OpenCatalogue1);
  connect(OpenCatalogue1, &QAction::triggered, this, &TfrmMain::OpenCatalogue1Click);

  // The screen over the widgets, and the layers below the window on it.
  screen_ =
      std::make_unique<vestrel::app::MainScreen>(*ui, *this, texts_, [this] { UpdateFileMenu(); });
  screen_->SetTimeLeftHandler([this] { UpdateNotice(); });
  vestrel::SetActiveDiagnosticLog(&diagnostics_);
  HidCtl->DevThreadSleepTime = 20;
  stack_ = std::make_unique<vestrel::Stack>(
      *HidCtl, clock_, *screen_, texts_, vestrel::app::DataFolders(), [this] { Timer1->start(); });
  stack_->SetSleepGuard(vestrel::CreateSystemSleepGuard());
  // The log starts with how things stand, and is saved by itself after a failed command.
  diagnostics_.SetHeaderSource([this] { return stack_->LogHeader(); });
  diagnostics_.SetFailureFolder(vestrel::DefaultFailureLogFolder());
  // The window and the command line never drive one adaptor at the same time.
  stack_->Adaptors().SetExclusive(true);
  stack_->Adaptors().SetAccessChangeHandler([this](bool) { UpdateNotice(); });
  stack_->Adaptors().SetHeldChangeHandler([this](bool) { UpdateNotice(); });
  stack_->Adaptors().SetBindingChangeHandler([this] { UpdateNotice(); });
  files_ = std::make_unique<vestrel::app::FileActions>(*this, State(), *screen_, diagnostics_);
  files_->SetCatalogueAddedHandler([this] {
    stack_->ReloadDataFiles();
    UpdateNotice();
  });

  FormCreate();
  setFixedSize(layout()->totalSizeHint());  // the menu bar above a 568 x 308 client area
  layout()->activate();                     // the client area has its size before the first show
  move(274, 150);
}

TfrmMain::~TfrmMain() {
  // No device change may touch the list while the window goes; the bound device stops first.
  stack_->Adaptors().WindowDestroyed();
  stack_->Adaptors().SetAccessChangeHandler({});
  stack_->Adaptors().SetHeldChangeHandler({});
  stack_->Adaptors().SetBindingChangeHandler({});
  Timer1->stop();
  diagnostics_.SetHeaderSource({});
  files_.reset();
  stack_.reset();
  HidCtl.reset();
  if (vestrel::ActiveDiagnosticLog() == &diagnostics_) vestrel::SetActiveDiagnosticLog(nullptr);
}

vestrel::SessionState& TfrmMain::State() {
  return stack_->State();
}

const vestrel::SessionState& TfrmMain::State() const {
  return stack_->State();
}

vestrel::Screen& TfrmMain::Screen() {
  return *screen_;
}

void TfrmMain::FormCreate() {
  LoadLanguage();
  FirstActivation = true;
  stack_->StartUp();
}

void TfrmMain::LoadLanguage() {
  // A lang.ini of the user's own (their language choice) comes before the installed one.
  texts_ = vestrel::LoadLanguageTexts();
  // The message windows' buttons and the file dialogs are Qt's own: in Chinese they speak Chinese
  // too where Qt's translations are installed (the package recommends them), else English.
  qtTexts_.reset();
  if (texts_.LangSection == "chinese") {
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator.get()))
      qtTexts_ = std::move(translator);
  }

  setWindowTitle(Decode(texts_.Lookup("title", "Korvane Vestrel")));
  ui->File1->setTitle(Decode(texts_.Lookup("file", "File")));
  ui->Exit1->setText(Decode(texts_.Lookup("file_menu_exist", "Exit")));
  OpenCatalogue1->setText(Decode(texts_.Lookup("file_menu_open_catalogue", "Open catalogue...")));
  ui->SaveSettings1->setText(Decode(texts_.Lookup("file_menu_save_settings", "&Save settings...")));
  ui->LoadSettings1->setText(Decode(texts_.Lookup("file_menu_load_settings", "&Load settings...")));
  ui->SaveDiagnosticLog1->setText(
      Decode(texts_.Lookup("file_menu_save_log", "Save &diagnostic log...")));
  ui->Device1->setTitle(Decode(texts_.Lookup("device", "Device")));
  ui->Help1->setTitle(Decode(texts_.Lookup("help", "Help")));
  ui->Help2->setText(Decode(texts_.Lookup("help_menu_help", "Help")));
  ui->About1->setText(Decode(texts_.Lookup("help_menu_about", "About")));

  const std::string image = texts_.Lookup("image", "");
  if (!image.empty()) {
    const QString path =
        vestrel::app::FindDataFile(QFile::decodeName(vestrel::app::ToBytes(image)));
    // A picture that cannot be read leaves Image3 empty; start-up goes on.
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
      const QImage picture = vestrel::app::LoadPicture(path, ui->Image3->size());
      if (!picture.isNull()) ui->Image3->setPixmap(QPixmap::fromImage(picture));
    }
  }
}

QString TfrmMain::Decode(const std::string& bytes) const {
  return screen_->Decode(bytes);
}

// --- The operations below the window ----------------------------------------------------------

void TfrmMain::SelectAdaptor() {
  stack_->Adaptors().SelectAdaptor();
}

void TfrmMain::PollConnection() {
  stack_->Esc().PollConnection();
}

bool TfrmMain::AdaptorPresent() const {
  return stack_ && stack_->Adaptors().AdaptorPresent();
}

void TfrmMain::btnUpdateClick() {
  stack_->Esc().btnUpdateClick();
  AfterCommand();
}

void TfrmMain::btnDefaultClick() {
  stack_->Esc().btnDefaultClick();
  AfterCommand();
}

void TfrmMain::btnUpdateFirmwareClick() {
  stack_->Upgrade().btnUpdateFirmwareClick();
  AfterCommand();
}

void TfrmMain::CloseForSignal(int signal) {
  const bool busy = State().DeviceAnswering;
  diagnostics_.Event(std::string("termination signal ") +
                     vestrel::app::TerminationSignals::Name(signal) + " received" +
                     (busy ? " while a command runs: the window closes once it has ended" : ""));
  close();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (State().DeviceAnswering) {
    event->ignore();
    if (!closePending_) diagnostics_.Event("close asked for while a command runs: deferred");
    closePending_ = true;
    ShowStatus(texts_.Message("close_wait"), 0);
    return;
  }
  closePending_ = false;
  QMainWindow::closeEvent(event);
}

void TfrmMain::AfterCommand() {
  if (State().DeviceAnswering) return;
  SetPollInterval(kPollIntervalMs);
  if (closePending_) close();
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
  UpdateNotice();
}

void TfrmMain::Timer1Timer() {
  if (State().DeviceAnswering) {
    // A command runs, with waits of its own that handle every event; a poll now would return at
    // once. Each tick would only wake the tool, a hundred times a block transfer's pace allows:
    // the timer slows down until the command has ended (AfterCommand).
    SetPollInterval(kPollIntervalBusyMs);
    return;
  }
  SetPollInterval(kPollIntervalMs);
  stack_->PollTick();
  UpdateNotice();
  // An ESC whose upgrade did not finish was just identified: offer to finish it (never done
  // without a Yes).
  if (!closePending_ && stack_->Upgrade().RecoveryOfferDue()) {
    stack_->Upgrade().OfferRecovery();
    UpdateNotice();
  }
  AfterCommand();
}

void TfrmMain::SetPollInterval(int ms) {
  // A running timer given a new interval starts again from now: only when it changes, so that
  // the ticks keep their pace.
  if (Timer1->interval() != ms) Timer1->setInterval(ms);
}

bool TfrmMain::TimerRunning() const {
  return Timer1->isActive();
}

void TfrmMain::Exit1Click() {
  close();
}

// --- Services ---------------------------------------------------------------------------------

void TfrmMain::ShowStatus(const std::string& text, int mode) {
  vestrel::ShowStatus(*screen_, text, mode);
}

void TfrmMain::WaitMs(uint32_t ms) {
  vestrel::WaitMs(clock_, ms);
}

void TfrmMain::ResetConnectionView() {
  screen_->SetStatusText("");
  State().FamilyTitle.clear();
  State().ControllerName.clear();
  State().DriverVersion.clear();
  State().Polling = false;
  State().Connected = false;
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
  vestrel::EnableSettingControls(*screen_, enabled);
}

// --- The File menu and the access notice ------------------------------------------------------

void TfrmMain::UpdateFileMenu() {
  const bool ready = State().Connected && vestrel::ControllerLampLit(*screen_);
  ui->SaveSettings1->setEnabled(ready);
  ui->LoadSettings1->setEnabled(ready);
}

void TfrmMain::SaveSettings1Click() {
  files_->SaveSettings();
}

void TfrmMain::LoadSettings1Click() {
  files_->LoadSettings();
}

void TfrmMain::SaveDiagnosticLog1Click() {
  files_->SaveDiagnosticLog();
}

void TfrmMain::OpenCatalogue1Click() {
  files_->OpenCatalogue();
}

void TfrmMain::UpdateNotice() {
  // Nothing is known before the first activation looked for the adaptor.
  if (FirstActivation || !stack_) return;
  // What keeps the adaptor from this window comes first: another program holding it, then a
  // missing permission; only then where the ESC and the catalogue stand.
  QString text;
  if (screen_->TimeLeft() >= 0) {
    // During an upgrade: how long it has left, and what not to do meanwhile.
    text = Decode(vestrel::TimeLeftText(static_cast<uint64_t>(screen_->TimeLeft()), texts_));
  } else if (stack_->Adaptors().AdaptorHeld()) {
    const std::string holder = stack_->Adaptors().AdaptorHolder();
    text =
        Decode(texts_.Lookup("adaptor_held",
                             "The adaptor is in use by %1; it is used here as soon "
                             "as that program lets it go."))
            .replace(QStringLiteral("%1"), holder.empty() ? QStringLiteral("?") : Decode(holder));
  } else if (stack_->CurrentSituation() == vestrel::Situation::AdaptorWithoutAccess) {
    text = vestrel::app::PermissionNoticeText(
        vestrel::app::UdevSetupCommand(QCoreApplication::applicationDirPath()));
  } else {
    text = Decode(stack_->SituationNotice());
  }
  if (text.isEmpty()) {
    lNotice->hide();
    lNotice->clear();
  } else if (text != lNotice->text() || lNotice->isHidden()) {
    lNotice->setText(text);
    lNotice->show();
  }
}

QString TfrmMain::NoticeText() const {
  return lNotice->isHidden() ? QString() : lNotice->text();
}

// --- About and help ---------------------------------------------------------------------------

void TfrmMain::About1Click() {
  TfrmAbout about(this);
  const std::string text = State().DbVersion.empty()
                               ? std::string(kAboutWithoutCatalogue)
                               : texts_.Lookup("lversion_about", kAboutDefault) + State().DbVersion;
  about.SetText(Decode(text));
  // The program's own version, apart from the catalogue's: a bug report needs both.
  about.SetToolVersionText(
      Decode(texts_.Lookup("about_tool_version", "Program version %1"))
          .replace(QStringLiteral("%1"), QString::fromLatin1(vestrel::ToolVersion())));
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
  const QString address = ManualAddress();
  if (vestrel::app::OpenAddress(QUrl(address, QUrl::StrictMode))) return;
  // Without a browser (or with an address no browser takes) F1 would do nothing at all; the user
  // gets the address instead, to copy into a browser of their choice.
  QMessageBox box(QMessageBox::Information, windowTitle(),
                  Decode(texts_.Lookup("help_no_browser",
                                       "The manual could not be opened in a web browser. "
                                       "Its address is:")) +
                      QStringLiteral("\n\n") + address,
                  QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QPushButton* copy = box.addButton(Decode(texts_.Lookup("help_copy_address", "&Copy address")),
                                    QMessageBox::ActionRole);
  box.setDefaultButton(QMessageBox::Ok);
  vestrel::app::RunModal(box);
  if (box.clickedButton() == copy) QGuiApplication::clipboard()->setText(address);
}

void TfrmMain::ItemHelpClick(int Tag) {
  QString page;
  if (texts_.LangSelect == 1)
    page = QStringLiteral("help_gb.htm");
  else if (texts_.LangSelect == 2)
    page = QStringLiteral("help.htm");
  else
    return;
  // The page by the same lookup as every data file; where it is looked for last when none holds it.
  const QByteArray pageName = QFile::encodeName(page);
  const QString path = QFile::decodeName(QByteArray::fromStdString(
      vestrel::DataFileFolder(vestrel::app::DataFolders(), pageName.toStdString()) +
      pageName.toStdString()));
  const QByteArray encoded = QFile::encodeName(path);
  HelpPath.assign(encoded.constData(), static_cast<size_t>(encoded.size()));
  if (!QFileInfo(path).isFile()) return;
  QUrl address = QUrl::fromLocalFile(path);
  address.setFragment(QString::number(Tag));
  HelpPath = address.toString(QUrl::FullyEncoded).toStdString();
  vestrel::app::OpenAddress(address);
}
