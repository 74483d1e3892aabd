/*
 * Gives each test its own temporary folders and a record of modal windows in place of showing
 * them. SetUp points the front-end folders at the temporary directories and installs a modal
 * runner that logs each dialog's class, caption, text and the main window's status. TearDown puts
 * back the earlier runner.
 */
#include "tests/app/AppFixture.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMessageBox>

#include "app/About.h"
#include "app/Info.h"
#include "app/Language.h"

namespace vestrel::testing {

void AppTest::SetUp() {
  ASSERT_TRUE(data.isValid() && userHome.isValid() && programFolder.isValid() &&
              userState.isValid());
  folders_.emplace(FrontEndFolders::Folders{data.path(), userHome.path(), userState.path(),
                                            programFolder.path()});
  // The earlier runner is kept so that TearDown can restore it for the next test.
  previous_ = app::SetModalRunner([this](QDialog& dialog) {
    ShownWindow window;
    window.caption = dialog.windowTitle();
    if (auto* info = qobject_cast<TfrmInfo*>(&dialog)) {
      window.className = QStringLiteral("TfrmInfo");
      window.text = info->Message();
    } else if (auto* about = qobject_cast<TfrmAbout*>(&dialog)) {
      window.className = QStringLiteral("TfrmAbout");
      window.text = about->Text();
    } else if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
      window.className = QStringLiteral("QMessageBox");
      window.text = box->text();
    }
    // The status is only captured once MakeMain has set current.
    if (current) window.statusWhenShown = current->Screen().StatusText();
    shown.push_back(window);
    // With no answer set, every dialog counts as accepted.
    return answer ? answer(dialog) : static_cast<int>(QDialog::Accepted);
  });
}

void AppTest::TearDown() {
  app::SetModalRunner(previous_);
  folders_.reset();
}

void AppTest::WriteData(const QString& name, const QByteArray& content) {
  QFile file(DataPath(name));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // A short or failed write stops the test here.
  ASSERT_EQ(file.write(content), content.size());
}

QString AppTest::DataPath(const QString& name) const {
  return data.filePath(name);
}

std::unique_ptr<TfrmMain> AppTest::MakeMain() {
  auto frm = std::make_unique<TfrmMain>(clock);
  current = frm.get();
  return frm;
}

}  // namespace vestrel::testing
