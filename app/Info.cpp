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
  // The designed window takes a message that wraps into its 191 pixels. A line holding a word
  // that does not fit there (a file's path) widens the window so that the line shows unbroken,
  // up to what the screen has room for (else at least that word); the other lines wrap in that
  // width, and a longer message makes the window taller. Nothing is cut off.
  constexpr int kDesignedWidth = 191, kDesignedHeight = 25, kMargins = 215 - 191;
  constexpr int kSlack = 4;  // the label's own layout rounds its line widths up
  const QFontMetrics metrics(ui->Label1->font());
  const QScreen* shownOn = parentWidget() ? parentWidget()->screen() : screen();
  if (shownOn == nullptr) shownOn = QGuiApplication::primaryScreen();
  const QRect room = shownOn ? shownOn->availableGeometry() : QRect(0, 0, 1024, 768);
  const int widest = std::max(kDesignedWidth, room.width() - kMargins - 16);
  int width = kDesignedWidth;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    int longestWord = 0;
    for (const QString& word :
         line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
      longestWord = std::max(longestWord, metrics.horizontalAdvance(word) + kSlack);
    if (longestWord <= kDesignedWidth) continue;
    const int whole = metrics.horizontalAdvance(line) + kSlack;
    width = std::max(width, whole <= widest ? whole : longestWord);
  }
  width = std::min(width, widest);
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
