// A data folder of its own for each test (VESTREL_DATA_DIR), and a record of the modal windows
// the tool would have shown.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Main.h"
#include "app/Modal.h"
#include "core/VirtualClock.h"
#include "tests/support/FrontEndFolders.h"

class QDialog;

namespace vestrel::testing {

struct ShownWindow {
  QString className;  // TfrmInfo, TfrmAbout, QMessageBox
  QString caption;
  QString text;
  std::string statusWhenShown;  // eMessage of the main window at that moment
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file into the data folder.
  void WriteData(const QString& name, const QByteArray& content);
  QString DataPath(const QString& name) const;
  // A main window built from the current data folder.
  std::unique_ptr<TfrmMain> MakeMain();

  QTemporaryDir data;
  // The user's data home (XDG_DATA_HOME) and the program's folder, both empty at the start.
  QTemporaryDir userHome;
  QTemporaryDir programFolder;
  // The user's state home (XDG_STATE_HOME), where logs are saved after a failure.
  QTemporaryDir userState;
  VirtualClock clock;
  TfrmMain* current = nullptr;
  std::vector<ShownWindow> shown;
  // Called with each modal window before it is recorded; returns the window's result.
  std::function<int(QDialog&)> answer;

 private:
  app::ModalRunner previous_;
  std::optional<FrontEndFolders> folders_;
};

}  // namespace vestrel::testing
