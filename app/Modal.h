// Every modal window of the tool (message window, About, message boxes) runs through RunModal, so
// that tests can look at a window and answer it instead of blocking in its event loop.
#pragma once

#include <functional>

class QDialog;

namespace vestrel::app {

// Receives the prepared dialog and returns its result, as QDialog::exec() would.
using ModalRunner = std::function<int(QDialog& dialog)>;

// Runs `dialog` modally (exec()) or hands it to the installed runner.
int RunModal(QDialog& dialog);

// Installs a runner (an empty one restores exec()); returns the previous one.
ModalRunner SetModalRunner(ModalRunner runner);

}  // namespace vestrel::app
