#include "app/Main.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QInputDialog>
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
#include "core/FailureLog.h"
#include "core/LanguageChoice.h"
#include "core/TerminationSignals.h"
#include "core/Text.h"
#include "core/Version.h"
#include "esc/SettingsBackup.h"
#include "esc/SettingsFile.h"
#include "esc/SettingsModel.h"
#include "firmware/Catalogue.h"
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

void TfrmMain::LoadLanguage(vestrel::LanguageChoice choice) {
  // The installed lang.ini (unless the user keeps one of their own), in the language the user
  // chose, else their system's, else the one lang.ini selects.
  texts_ = vestrel::LoadLanguageTexts();
  if (choice != vestrel::LanguageChoice::None) {
    texts_.LangSelect = vestrel::ChooseLangSelect(choice, {}, texts_.LangSelect);
    texts_.LangSection = texts_.LangSelect == 1 ? "chinese" : "english";
  }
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

  Relabel();
}

void TfrmMain::Relabel() {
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
  Language1->setTitle(Decode(texts_.Lookup("language", "&Language")));
  RestoreSettings1->setText(
      Decode(texts_.Lookup("file_menu_restore_settings", "&Restore earlier settings...")));
  LanguageEnglish1->setChecked(texts_.LangSection != "chinese");
  LanguageChinese1->setChecked(texts_.LangSection == "chinese");

  // The designed captions of the client area, in the chosen language; the English entries are
  // the designed texts themselves.
  struct Caption {
    QWidget* widget;
    const char* key;
    const char* designed;
  };
  const Caption captions[] = {
      {ui->Label10, "label_brake", "Brake Mode"},
      {ui->Label11, "label_battery", "Battery Type"},
      {ui->Label21, "label_cut_off_mode", "Cut Off Mode"},
      {ui->Label9, "label_start", "Start Mode"},
      {ui->Label20, "label_voltage", "Voltage Protect"},
      {ui->Label18, "label_timing", "Timing Mode"},
      {ui->Label8, "label_governor", "Governor Mode"},
      {ui->GroupBox1, "group_settings", "Setting Control"},
      {ui->Label3, "label_send", "Send Settings to ESC"},
      {ui->btnUpdate, "button_apply", "&Apply"},
      {ui->Label4, "label_factory", "Restore to Factory Settings"},
      {ui->btnDefault, "button_defaults", "D&efaults"},
      {ui->GroupBox2, "group_firmware", "Zentrix firmware"},
      {ui->Label6, "label_status", "Status"},
      {ui->btnUpdateFirmware, "button_upgrade", "&Upgrade"},
      {ui->GroupBox3, "group_connection", "Connection Status"},
      {ui->Label1, "label_esc_lamp", "Speed Controller"},
      {ui->Label2, "label_busy", "Busy"},
  };
  for (const Caption& c : captions) {
    const QString text = Decode(texts_.Lookup(c.key, c.designed));
    if (auto* label = qobject_cast<QLabel*>(c.widget))
      label->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(c.widget))
      group->setTitle(text);
    else if (auto* button = qobject_cast<QPushButton*>(c.widget))
      button->setText(text);
  }
  // Labels placed by their top-left corner take the width of their text.
  for (QLabel* label : std::initializer_list<QLabel*>{ui->Label6, ui->Label1, ui->Label2})
    label->adjustSize();
  if (screen_) {
    screen_->Relabel();
    if (stack_ && !State().DbVersion.empty())
      screen_->SetVersionCaption(texts_.Lookup("lversion", vestrel::kDefaultVersionCaption) +
                                 State().DbVersion);
  }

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

// --- The File menu and the access notice ------------------------------------------------------

void TfrmMain::UpdateFileMenu() {
  const bool ready = State().Connected && vestrel::ControllerLampLit(*screen_);
  ui->SaveSettings1->setEnabled(ready);
  ui->LoadSettings1->setEnabled(ready);
  if (RestoreSettings1) RestoreSettings1->setEnabled(ready);
}

void TfrmMain::RestoreSettings1Click() {
  if (!vestrel::SettingsReady(State(), *screen_)) return;
  const std::vector<vestrel::SettingsBackup> backups =
      stack_->Esc().Backups().List(State().ControllerName, State().FamilyTitle);
  const auto message = [this](const QString& text, bool warning) {
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, windowTitle(), text,
                    QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    vestrel::app::RunModal(box);
  };
  if (backups.empty()) {
    message(Decode(texts_.Lookup("backup_none",
                                 "No earlier settings of this ESC are kept yet. They are kept "
                                 "before Defaults and before an upgrade, in %1"))
                .replace(QStringLiteral("%1"), QFile::decodeName(QByteArray::fromStdString(
                                                   stack_->Esc().Backups().Folder()))),
            false);
    return;
  }
  // Each backup by its time (local), what it was kept before, and its choices.
  QStringList items;
  for (const vestrel::SettingsBackup& backup : backups) {
    const QDateTime taken =
        QDateTime::fromString(QString::fromStdString(backup.taken), Qt::ISODate).toLocalTime();
    QString reason = QString::fromStdString(backup.reason);
    if (backup.reason == "defaults")
      reason = Decode(texts_.Lookup("backup_before_defaults", "before Defaults"));
    else if (backup.reason == "upgrade")
      reason = Decode(texts_.Lookup("backup_before_upgrade", "before an upgrade"));
    QStringList choices;
    for (size_t i = 0; i < vestrel::kSettings.size(); ++i) {
      const vestrel::SettingList list = vestrel::kSettings[i].list;
      const int value = backup.settings.values[i];
      choices << (value < screen_->ListCount(list)
                      ? screen_->ChoiceText(screen_->ListItem(list, value))
                            .remove(QStringLiteral("(*)"))
                      : QString::number(value));
    }
    items << QStringLiteral("%1  %2 (%3): %4")
                 .arg(taken.isValid() ? taken.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                      : QString::fromStdString(backup.taken),
                      reason, Decode(backup.settings.driverVersion),
                      choices.join(QStringLiteral(", ")));
  }
  QInputDialog choose(this);
  choose.setObjectName(QStringLiteral("RestoreSettingsDialog"));
  choose.setWindowTitle(windowTitle());
  choose.setLabelText(Decode(
      texts_.Lookup("backup_choose",
                    "Settings kept earlier for this ESC, newest first. The one chosen is sent "
                    "to the ESC and read back:")));
  choose.setComboBoxItems(items);
  choose.setComboBoxEditable(false);
  choose.setOkButtonText(Decode(texts_.Lookup("backup_restore_button", "&Restore")));
  choose.setCancelButtonText(Decode(texts_.Lookup("button_cancel", "Cancel")));
  if (vestrel::app::RunModal(choose) != QDialog::Accepted) return;
  const qsizetype index = items.indexOf(choose.textValue());
  if (index < 0) return;
  // The ESC may have gone, or a poll may hold it, while the dialog was open.
  if (!vestrel::SettingsReady(State(), *screen_)) {
    message(Decode(texts_.Lookup("settings_load_esc_gone",
                                 "The ESC is no longer connected; nothing was loaded.")),
            true);
    return;
  }
  const std::string error = vestrel::LoadSettingsIntoLists(
      backups[static_cast<size_t>(index)].settings, State(), *screen_);
  if (!error.empty()) {
    message(Decode(error), true);
    return;
  }
  diagnostics_.Event("restoring the settings kept in " + backups[static_cast<size_t>(index)].path);
  btnUpdateClick();
}

void TfrmMain::ChooseLanguage(vestrel::LanguageChoice choice) {
  const vestrel::SaveResult kept =
      vestrel::SaveLanguageChoice(vestrel::LanguageChoicePath(), choice);
  LoadLanguage(choice);
  UpdateNotice();
  diagnostics_.Event("language chosen: " + texts_.LangSection +
                     (kept.ok() ? std::string() : std::string(" (not kept for the next start)")));
  if (kept.ok()) return;
  QString why = Decode(vestrel::SaveErrorText(kept, texts_));
  if (vestrel::LanguageChoicePath().empty())
    why = Decode(
        texts_.Lookup("language_no_folder", "there is no folder of your own (HOME is not set)."));
  QMessageBox box(
      QMessageBox::Warning, windowTitle(),
      Decode(texts_.Lookup("language_not_kept",
                           "The language is used now, but it could not be kept for "
                           "the next start in %1: %2"))
          .replace(QStringLiteral("%1"),
                   QFile::decodeName(QByteArray::fromStdString(vestrel::LanguageChoicePath())))
          .replace(QStringLiteral("%2"), why),
      QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  vestrel::app::RunModal(box);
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
  // The catalogue and the upgrade rules in force, named where a bug report would look for them.
  const std::string rules = stack_->RulesPath();
  about.setToolTip(Decode(
      texts_.Lookup("cli_catalogue_file", "Catalogue") + ": " + stack_->CataloguePath() + "\n" +
      texts_.Lookup("cli_rules_file", "Upgrade rules") + ": " +
      (stack_->RulesPresent()
           ? rules
           : vestrel::FillIn(texts_.Lookup("cli_rules_none", "none (%1 is not there)"), {rules}))));
  // Its caption and button in the chosen language too.
  about.setWindowTitle(Decode(texts_.Lookup("about_caption", "About...")));
  for (QPushButton* button : about.findChildren<QPushButton*>())
    button->setText(Decode(texts_.Lookup("button_ok", "OK")));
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
