// The modal message window: one message and an OK button, captioned like the main window. It is
// made for one message and destroyed after it closes.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmInfo;
}

namespace vestrel::app {
// The look of the tool's small dialogs: Tahoma 11 px, a fixed dialog border at the designed size.
void SetUpFixedDialog(QDialog& dialog);
}  // namespace vestrel::app

class TfrmInfo : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmInfo(QWidget* owner);
  ~TfrmInfo() override;

  // Shows `text` in Label1, selectable. A message that fits the designed window keeps its layout;
  // a word wider than the label (a file's path) widens the window up to the screen's room, and a
  // message longer than the designed two lines makes it taller, rather than cutting it off.
  void SetMessage(const QString& text);
  // The caption of Button1 ("OK" as designed) in the chosen language.
  void SetButtonText(const QString& text);
  QString Message() const;

 private:
  std::unique_ptr<Ui::TfrmInfo> ui;
};
