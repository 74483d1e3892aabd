// The main window: its widgets and the layers below it, the commands and the poll timer, and the
// services the layers ask of it. Its texts are in MainLanguage.cpp, its other menus in
// MainMenus.cpp.
#include "app/Main.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>

#include "app/FileActions.h"
#include "app/LampShape.h"
#include "app/MainScreen.h"
#include "core/TerminationSignals.h"
#include "stack/Stack.h"
#include "ui_Main.h"

TfrmMain::TfrmMain(vestrel::Clock& clock, std::unique_ptr<vestrel::HidController> hidCtl,
                   QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TfrmMain>()), clock_(clock) {
  ui->setupUi(this);
  // The lamps pace their paints on the window's clock.
  ui->Shape1->SetClock(clock_);
  ui->Shape2->SetClock(clock_);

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
  RestoreSettings1 = new QAction(this);
  RestoreSettings1->setObjectName(QStringLiteral("RestoreSettings1"));
  {
    const QList<QAction*> items = ui->File1->actions();
    const qsizetype after = items.indexOf(ui->LoadSettings1);
    ui->File1->insertAction(items.value(after + 1), RestoreSettings1);
  }
  connect(RestoreSettings1, &QAction::triggered, this, &TfrmMain::RestoreSettings1Click);

  // The Language menu, before Help: each language by its own name, the chosen one checked.
  Language1 = new QMenu(this);
  Language1->setObjectName(QStringLiteral("Language1"));
  ui->MainMenu1->insertMenu(ui->Help1->menuAction(), Language1);
  auto* languages = new QActionGroup(Language1);
  const auto addLanguage = [&](const char* name, const QString& caption,
                               vestrel::LanguageChoice choice) {
    QAction* item = Language1->addAction(caption);
    item->setObjectName(QString::fromLatin1(name));
    item->setCheckable(true);
    languages->addAction(item);
    connect(item, &QAction::triggered, this, [this, choice] { ChooseLanguage(choice); });
    return item;
  };
  LanguageEnglish1 =
      addLanguage("LanguageEnglish1", QStringLiteral("&English"), vestrel::LanguageChoice::English);
  LanguageChinese1 = addLanguage("LanguageChinese1", QStringLiteral("\u4E2D\u6587(&C)"),
                                 vestrel::LanguageChoice::Chinese);

  // The screen over the widgets, and the layers below the window on it.
  screen_ =
      std::make_unique<vestrel::app::MainScreen>(*ui, *this, texts_, [this] { UpdateFileMenu(); });
  screen_->SetTimeLeftHandler([this] { UpdateNotice(); });
  stack_ = vestrel::Stack::ForFrontEnd(std::move(hidCtl), clock_, *screen_, texts_, diagnostics_,
                                       [this] { Timer1->start(); });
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
  stack_->Adaptors().SetAccessChangeHandler({});
  stack_->Adaptors().SetHeldChangeHandler({});
  stack_->Adaptors().SetBindingChangeHandler({});
  Timer1->stop();
  files_.reset();
  stack_.reset();  // with the HID controller, and the log unwired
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
  // The release of the entry chosen, as the decision behind the list has it (the list shows it
  // with its marks).
  const vestrel::FirmwareChoices& choices = stack_->Upgrade().Choices();
  const int index = screen_->SoftwareIndex();
  const std::string label = index >= 0 && index < static_cast<int>(choices.entries.size())
                                ? choices.entries[static_cast<size_t>(index)].label
                                : screen_->SoftwareText();
  stack_->Upgrade().btnUpdateFirmwareClick(label);
  AfterCommand();
}

void TfrmMain::CloseForSignal(vestrel::StopSignal signal) {
  const bool busy = State().DeviceAnswering;
  diagnostics_.Event(std::string("termination signal ") + vestrel::StopSignalName(signal) +
                     " received" +
                     (busy ? " while a command runs: the window closes once it has ended" : ""));
  close();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (State().DeviceAnswering) {
    event->ignore();
    if (!closePending_) diagnostics_.Event("close asked for while a command runs: deferred");
    closePending_ = true;
    ShowStatus(texts_.Message("close_wait"), vestrel::StatusMode::Line);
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

void TfrmMain::ShowStatus(const std::string& text, vestrel::StatusMode mode) {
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
