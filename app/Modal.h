// Every modal window of the tool (message window, About, message boxes) runs through RunModal, and
// every file dialog through ChooseFile, so that tests can look at a window and answer it instead
// of blocking in its event loop.
#pragma once

#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace vestrel::app {

// Receives the prepared dialog and returns its result, as QDialog::exec() would.
using ModalRunner = std::function<int(QDialog& dialog)>;

// Runs `dialog` modally (exec()) or hands it to the installed runner.
int RunModal(QDialog& dialog);

// Installs a runner (an empty one restores exec()); returns the previous one.
ModalRunner SetModalRunner(ModalRunner runner);

// A file the user picks, to open or to save.
struct FileRequest {
  enum class Mode { Open, Save };
  Mode mode = Mode::Open;
  QString caption;
  QString suggested;  // folder, or folder and file name
  QString filter;     // as QFileDialog takes it, e.g. "Settings (*.ini);;All files (*)"
  // Saving: the suffix a name typed without one is given ("ini"), so that the filter that
  // offers the file for loading shows it.
  QString defaultSuffix;
};
// Returns the chosen path, or an empty string when the user cancelled.
using FileChooser = std::function<QString(const FileRequest& request)>;

// Asks for a file with the standard file dialog, or through the installed chooser.
QString ChooseFile(QWidget* parent, const FileRequest& request);

// Installs a chooser (an empty one restores the file dialog); returns the previous one.
FileChooser SetFileChooser(FileChooser chooser);

}  // namespace vestrel::app
