#include "app/MainScreen.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <array>
#include <utility>

#include "app/Info.h"
#include "app/LampShape.h"
#include "app/Language.h"
#include "app/Modal.h"
#include "core/Text.h"
#include "esc/SettingsModel.h"
#include "ui_Main.h"

namespace vestrel::app {

namespace {

// The exact bytes behind a widget text are kept beside it, so that what the lower layers read
// back is what they wrote (a catalogue label goes back into a query unchanged).
const char kBytesProperty[] = "vestrelBytes";

std::string FromBytes(const QVariant& bytes, const QString& shown) {
  if (bytes.isValid()) {
    const QByteArray b = bytes.toByteArray();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
  }
  return shown.toStdString();  // designed texts are plain ASCII
}

// Whether `bar` looks the same with value `a` as with value `b`: the same number of filled
// pixels, counted over the bar's whole width (its groove is a little narrower, so the fill it
// shows is at most a pixel behind), and, when the bar shows its text, the same whole percent in
// it. A value below the minimum is the bar's empty "no progress" state.
bool LooksTheSame(const QProgressBar& bar, int a, int b) {
  const int64_t minimum = bar.minimum();
  const int64_t range = int64_t{bar.maximum()} - minimum;
  if (a == b) return true;
  if (a < minimum || b < minimum || range <= 0) return false;
  const auto percent = [&](int v) { return (v - minimum) * 100 / range; };
  const auto filled = [&](int v) { return (v - minimum) * bar.width() / range; };
  return filled(a) == filled(b) && (!bar.isTextVisible() || percent(a) == percent(b));
}

}  // namespace

QByteArray ToBytes(const std::string& text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

void KeepChecked(QAction* action, bool checked) {
  if (!checked) return;
  action->setCheckable(true);
  action->setChecked(checked);
  QObject::connect(action, &QAction::toggled, action, [action, checked](bool now) {
    if (now != checked) action->setChecked(checked);
  });
}

MainScreen::MainScreen(Ui::TfrmMain& ui, QWidget& window, const LanguageTexts& texts,
                       std::function<void()> lampChanged)
    : ui_(ui), window_(window), texts_(texts), lampChanged_(std::move(lampChanged)) {
  // The designed choices of the seven lists, with the factory one selected.
  for (size_t i = 0; i < kSettings.size(); ++i) {
    QComboBox* box = List(kSettings[i].list);
    box->clear();
    for (int k = 0; k < kSettings[i].optionCount; ++k) {
      const std::string item = kSettingItems[i][static_cast<size_t>(k)];
      box->addItem(ChoiceText(item), ToBytes(item));
    }
    box->setCurrentIndex(kSettings[i].factoryIndex);
  }
  // The designed adaptor item keeps its caption's bytes too, so that it is shown anew in each
  // language and read back as designed.
  ui_.VESTRELSilabsC8051F3201->setData(ToBytes(ui_.VESTRELSilabsC8051F3201->text().toStdString()));
  ui_.VESTRELSilabsC8051F3201->setText(
      DeviceItemText(ui_.VESTRELSilabsC8051F3201->text().toStdString()));
}

QString MainScreen::Decode(const std::string& bytes) const {
  return DecodeText(bytes, texts_.LangSection);
}

QString MainScreen::ChoiceText(const std::string& bytes) const {
  // "Very Soft(*)" is looked up as choice_very_soft, and keeps its mark.
  static const std::string kMark = "(*)";
  const bool marked = bytes.size() >= kMark.size() &&
                      bytes.compare(bytes.size() - kMark.size(), kMark.size(), kMark) == 0;
  const std::string word = marked ? bytes.substr(0, bytes.size() - kMark.size()) : bytes;
  std::string key = "choice_";
  for (const char c : word)
    key += (c >= 'A' && c <= 'Z')                               ? static_cast<char>(c - 'A' + 'a')
           : ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) ? c
                                                                : '_';
  return Decode(texts_.Lookup(key, word) + (marked ? kMark : std::string()));
}

QString MainScreen::DeviceItemText(const std::string& bytes) const {
  static const std::string kDriverVersion = "ESC Driver Version ";
  if (bytes.compare(0, kDriverVersion.size(), kDriverVersion) == 0)
    return Decode(texts_.Lookup("device_menu_driver", "ESC Driver Version %1"))
        .replace(QStringLiteral("%1"), Decode(Unambiguous(bytes.substr(kDriverVersion.size()))));
  if (bytes == "Vestrel Adaptor") return Decode(texts_.Lookup("device_menu_adaptor", bytes));
  return Decode(bytes);
}

void MainScreen::Relabel() {
  for (const SettingSpec& setting : kSettings) {
    QComboBox* box = List(setting.list);
    for (int i = 0; i < box->count(); ++i)
      box->setItemText(i, ChoiceText(FromBytes(box->itemData(i), box->itemText(i))));
  }
  for (QAction* item : ui_.Device1->actions())
    item->setText(DeviceItemText(FromBytes(item->data(), item->text())));
}

QComboBox* MainScreen::List(SettingList list) const {
  // In the order of SettingList.
  const std::array<QComboBox*, kSettingListCount> lists{
      ui_.cbBrake,         ui_.cbBattery, ui_.cbCatOffType, ui_.cbStart,
      ui_.cbCatOffVoltage, ui_.cbTiming,  ui_.cbGovernor};
  const auto index = static_cast<size_t>(list);
  return index < lists.size() ? lists[index] : ui_.cbBrake;
}

LampShape* MainScreen::LampWidget(Lamp lamp) const {
  return lamp == Lamp::Shape1 ? ui_.Shape1 : ui_.Shape2;
}

uint32_t MainScreen::LampColour(Lamp lamp) const {
  return LampWidget(lamp)->Colour();
}

void MainScreen::SetLampColour(Lamp lamp, uint32_t colour) {
  LampWidget(lamp)->SetColour(colour);
  if (lamp == Lamp::Shape1 && lampChanged_) lampChanged_();
}

bool MainScreen::ProgressVisible() const {
  return !ui_.ProgressBar1->isHidden();
}

void MainScreen::SetProgressVisible(bool visible) {
  ui_.ProgressBar1->setVisible(visible);
}

void MainScreen::SetTimeLeft(int64_t ms) {
  timeLeftMs_ = ms < 0 ? -1 : ms;
  if (timeLeftChanged_) timeLeftChanged_();
}

void MainScreen::SetProgressMaximum(int maximum) {
  ui_.ProgressBar1->setMaximum(maximum);
}

int MainScreen::ProgressMaximum() const {
  return ui_.ProgressBar1->maximum();
}

void MainScreen::SetProgressPosition(int position) {
  progressPosition_ = position;
  // A transfer moves the position with every block, a hundred times a second. The bar is given a
  // new value only when it looks different with it (another filled pixel, or another whole
  // percent when it shows its text): QProgressBar formats its text anew at every new value, and
  // each new look repaints the group box behind the bar's rounded ends. It would repaint at once,
  // a round trip to the display server in the time between two blocks; with its updates held
  // while it takes the value, it is painted with the next events handled, within the wait that
  // follows, together with the Busy lamp.
  QProgressBar* bar = ui_.ProgressBar1;
  const int shown = std::clamp(position, bar->minimum(), bar->maximum());
  if (LooksTheSame(*bar, bar->value(), shown)) return;
  const bool updates = bar->updatesEnabled();
  bar->setUpdatesEnabled(false);
  bar->setValue(shown);
  bar->setUpdatesEnabled(updates);
}

int MainScreen::ProgressPosition() const {
  return progressPosition_;
}

void MainScreen::SetBusyCursor(bool busy) {
  if (busy)
    window_.setCursor(Qt::WaitCursor);
  else
    window_.unsetCursor();
}

std::string MainScreen::StatusText() const {
  return FromBytes(ui_.eMessage->property(kBytesProperty), ui_.eMessage->text());
}

void MainScreen::SetStatusText(const std::string& text) {
  ui_.eMessage->setProperty(kBytesProperty, ToBytes(text));
  ui_.eMessage->setText(Decode(text));
  ui_.eMessage->setCursorPosition(0);
}

void MainScreen::ShowInfoWindow(const std::string& text) {
  TfrmInfo info(&window_);
  info.setWindowTitle(window_.windowTitle());
  info.SetMessage(Decode(text));
  info.SetButtonText(Decode(texts_.Lookup("button_ok", "OK")));
  RunModal(info);
}

void MainScreen::SpeakLanguage(QMessageBox& box) const {
  box.setWindowTitle(Decode(texts_.Lookup("info_caption", "Information")));
  // The standard buttons take the language's words where lang.ini has them (Qt's own
  // translations may not be installed).
  const std::pair<QMessageBox::StandardButton, const char*> words[] = {
      {QMessageBox::Ok, "button_ok"},
      {QMessageBox::Yes, "button_yes"},
      {QMessageBox::No, "button_no"}};
  for (const auto& [which, key] : words) {
    QAbstractButton* button = box.button(which);
    const std::string word = texts_.Lookup(key, "");
    if (button != nullptr && !word.empty()) button->setText(Decode(word));
  }
}

void MainScreen::ShowInformationBox(const std::string& text) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), Decode(text),
                  QMessageBox::Ok, &window_);
  box.setTextFormat(Qt::PlainText);  // ESC and catalogue texts are never markup
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  SpeakLanguage(box);
  RunModal(box);
}

bool MainScreen::AskYesNo(const std::string& text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Information"), Decode(text),
                  QMessageBox::Yes | QMessageBox::No, &window_);
  box.setDefaultButton(QMessageBox::No);
  box.setTextFormat(Qt::PlainText);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  SpeakLanguage(box);
  return RunModal(box) == QMessageBox::Yes;
}

int MainScreen::ListCount(SettingList list) const {
  return List(list)->count();
}

std::string MainScreen::ListItem(SettingList list, int index) const {
  const QComboBox* box = List(list);
  if (index < 0 || index >= box->count()) return {};
  return FromBytes(box->itemData(index), box->itemText(index));
}

void MainScreen::SetListItem(SettingList list, int index, const std::string& text) {
  QComboBox* box = List(list);
  if (index < 0 || index >= box->count()) return;
  box->setItemText(index, ChoiceText(text));
  box->setItemData(index, ToBytes(text));
}

int MainScreen::ListIndex(SettingList list) const {
  return List(list)->currentIndex();
}

void MainScreen::SetListIndex(SettingList list, int index) {
  QComboBox* box = List(list);
  box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

bool MainScreen::ListEnabled(SettingList list) const {
  return List(list)->isEnabled();
}

void MainScreen::SetListEnabled(SettingList list, bool enabled) {
  List(list)->setEnabled(enabled);
}

void MainScreen::ClearSoftware() {
  ui_.cbSoftware->clear();
}

void MainScreen::AddSoftware(const std::string& label) {
  // Shown with its control characters escaped (two labels never look alike); the item keeps
  // the exact bytes for the query.
  ui_.cbSoftware->addItem(Decode(Unambiguous(label)), ToBytes(label));
}

int MainScreen::SoftwareCount() const {
  return ui_.cbSoftware->count();
}

int MainScreen::SoftwareIndex() const {
  return ui_.cbSoftware->currentIndex();
}

void MainScreen::SetSoftwareIndex(int index) {
  ui_.cbSoftware->setCurrentIndex(index >= 0 && index < SoftwareCount() ? index : -1);
}

std::string MainScreen::SoftwareText() const {
  const int index = ui_.cbSoftware->currentIndex();
  if (index < 0) return {};
  return FromBytes(ui_.cbSoftware->itemData(index), ui_.cbSoftware->itemText(index));
}

void MainScreen::SetSoftwareNote(int index, const std::string& note) {
  if (index < 0 || index >= SoftwareCount()) return;
  const QVariant label = ui_.cbSoftware->itemData(index);
  ui_.cbSoftware->setItemText(index,
                              Decode(Unambiguous(FromBytes(label, QString()))) + Decode(note));
}

bool MainScreen::SoftwareEnabled() const {
  return ui_.cbSoftware->isEnabled();
}

void MainScreen::SetSoftwareEnabled(bool enabled) {
  ui_.cbSoftware->setEnabled(enabled);
}

bool MainScreen::ButtonEnabled(Button button) const {
  switch (button) {
    case Button::btnUpdate:
      return ui_.btnUpdate->isEnabled();
    case Button::btnDefault:
      return ui_.btnDefault->isEnabled();
    case Button::btnUpdateFirmware:
      return ui_.btnUpdateFirmware->isEnabled();
  }
  return false;
}

void MainScreen::SetButtonEnabled(Button button, bool enabled) {
  switch (button) {
    case Button::btnUpdate:
      ui_.btnUpdate->setEnabled(enabled);
      break;
    case Button::btnDefault:
      ui_.btnDefault->setEnabled(enabled);
      break;
    case Button::btnUpdateFirmware:
      ui_.btnUpdateFirmware->setEnabled(enabled);
      break;
  }
}

bool MainScreen::WindowEnabled() const {
  return window_.isEnabled();
}

void MainScreen::SetWindowEnabled(bool enabled) {
  window_.setEnabled(enabled);
}

int MainScreen::DeviceMenuCount() const {
  return static_cast<int>(ui_.Device1->actions().size());
}

std::string MainScreen::DeviceMenuItem(int index) const {
  const QList<QAction*> items = ui_.Device1->actions();
  if (index < 0 || index >= items.size()) return {};
  return FromBytes(items[index]->data(), items[index]->text());
}

void MainScreen::RemoveDeviceMenuItem(int index) {
  const QList<QAction*> items = ui_.Device1->actions();
  if (index < 0 || index >= items.size()) return;
  QAction* item = items[index];
  ui_.Device1->removeAction(item);
  if (item != ui_.VESTRELSilabsC8051F3201) item->deleteLater();
}

void MainScreen::AddDeviceMenuItem(const std::string& caption, bool checked) {
  auto* item = new QAction(DeviceItemText(caption), ui_.Device1);
  item->setData(ToBytes(caption));
  KeepChecked(item, checked);
  ui_.Device1->addAction(item);
}

std::string MainScreen::VersionCaption() const {
  return FromBytes(ui_.lVersion->property(kBytesProperty), ui_.lVersion->text());
}

void MainScreen::SetVersionCaption(const std::string& caption) {
  ui_.lVersion->setProperty(kBytesProperty, ToBytes(caption));
  ui_.lVersion->setText(Decode(caption));
  ui_.lVersion->adjustSize();
}

}  // namespace vestrel::app
