#include "app/Info.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>

#include "ui_Info.h"

namespace vestrel::app {

void SetUpFixedDialog(QDialog& dialog) {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  dialog.setFont(font);
  dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  dialog.setFixedSize(dialog.size());
}

}  // namespace vestrel::app

TfrmInfo::TfrmInfo(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TfrmInfo>()) {
  ui->setupUi(this);
  vestrel::app::SetUpFixedDialog(*this);
  ui->Label1->setTextFormat(Qt::PlainText);  // messages carry ESC and catalogue texts
  // A message (a log's path, a failure reason) can be copied into a bug report.
  ui->Label1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

TfrmInfo::~TfrmInfo() = default;

void TfrmInfo::SetMessage(const QString& text) {
  ui->Label1->setText(text);
  // The designed window takes a message that wraps into its 191 pixels. A word that does not
  // fit there (a file's path) widens the window to it, up to what the screen has room for; a
  // longer message then makes the window taller. Nothing is cut off.
  constexpr int kDesignedWidth = 191, kDesignedHeight = 25, kMargins = 215 - 191;
  const QFontMetrics metrics(ui->Label1->font());
  int widest = 0;
  for (const QString& word :
       text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
    widest = std::max(widest, metrics.horizontalAdvance(word));
  const QScreen* shownOn = parentWidget() ? parentWidget()->screen() : screen();
  if (shownOn == nullptr) shownOn = QGuiApplication::primaryScreen();
  const QRect room = shownOn ? shownOn->availableGeometry() : QRect(0, 0, 1024, 768);
  const int width = std::clamp(widest + 2, kDesignedWidth,
                               std::max(kDesignedWidth, room.width() - kMargins - 16));
  const int needed = ui->Label1->heightForWidth(width);
  const int grow = needed > kDesignedHeight ? needed - kDesignedHeight : 0;
  ui->Label1->resize(width, kDesignedHeight + grow);
  const int windowWidth = width + kMargins;
  ui->Button1->move((windowWidth - ui->Button1->width()) / 2, 42 + grow);
  setFixedSize(windowWidth, 75 + grow);
}

void TfrmInfo::SetButtonText(const QString& text) {
  ui->Button1->setText(text);
}

QString TfrmInfo::Message() const {
  return ui->Label1->text();
}
