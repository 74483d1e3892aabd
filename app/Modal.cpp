#include "app/Modal.h"

#include <QDialog>
#include <QFileDialog>
#include <utility>

namespace vestrel::app {
namespace {
ModalRunner& Runner() {
  static ModalRunner runner;
  return runner;
}
}  // namespace

int RunModal(QDialog& dialog) {
  if (Runner()) return Runner()(dialog);
  return dialog.exec();
}

ModalRunner SetModalRunner(ModalRunner runner) {
  return std::exchange(Runner(), std::move(runner));
}

namespace {
FileChooser& Chooser() {
  static FileChooser chooser;
  return chooser;
}
}  // namespace

QString ChooseFile(QWidget* parent, const FileRequest& request) {
  if (Chooser()) return Chooser()(request);
  if (request.mode == FileRequest::Mode::Save)
    return QFileDialog::getSaveFileName(parent, request.caption, request.suggested, request.filter);
  return QFileDialog::getOpenFileName(parent, request.caption, request.suggested, request.filter);
}

FileChooser SetFileChooser(FileChooser chooser) {
  return std::exchange(Chooser(), std::move(chooser));
}

}  // namespace vestrel::app
