/*
 * Holds one process-wide modal runner and one file chooser, each in a function-local static.
 * RunModal and ChooseFile hand their dialog or request to the installed one when it is set, and
 * otherwise run exec() or the standard file dialog.
 */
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
  // The previous runner is handed back so a caller can reinstall it afterwards.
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
  QFileDialog dialog(parent, request.caption, request.suggested, request.filter);
  const bool save = request.mode == FileRequest::Mode::Save;
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Saving accepts any typed name; opening accepts only an existing file.
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (save && !request.defaultSuffix.isEmpty()) dialog.setDefaultSuffix(request.defaultSuffix);
  if (dialog.exec() != QDialog::Accepted) return {};
  // value(0) yields an empty string if nothing was selected.
  return dialog.selectedFiles().value(0);
}

FileChooser SetFileChooser(FileChooser chooser) {
  return std::exchange(Chooser(), std::move(chooser));
}

}  // namespace vestrel::app
