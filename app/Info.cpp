#include "app/Info.h"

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
}

TfrmInfo::~TfrmInfo() = default;

void TfrmInfo::SetMessage(const QString& text) {
  ui->Label1->setText(text);
  const int designed = 25;
  const int needed = ui->Label1->heightForWidth(ui->Label1->width());
  const int grow = needed > designed ? needed - designed : 0;
  ui->Label1->resize(ui->Label1->width(), designed + grow);
  ui->Button1->move(ui->Button1->x(), 42 + grow);
  setFixedSize(215, 75 + grow);
}

QString TfrmInfo::Message() const {
  return ui->Label1->text();
}
