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
  ASSERT_TRUE(data.isValid());
  previousDataDir_ = qgetenv("VESTREL_DATA_DIR");
  qputenv("VESTREL_DATA_DIR", data.path().toLocal8Bit());
  ASSERT_TRUE(userHome.isValid() && programFolder.isValid());
  previousDataHome_ = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", userHome.path().toLocal8Bit());
  // Upgrade records stay with the test that made them.
  previousStateHome_ = qgetenv("XDG_STATE_HOME");
  qputenv("XDG_STATE_HOME", (userHome.path() + QStringLiteral("/state")).toLocal8Bit());
  app::SetProgramFolder(programFolder.path());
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
    if (current) window.statusWhenShown = current->Screen().StatusText();
    shown.push_back(window);
    return answer ? answer(dialog) : static_cast<int>(QDialog::Accepted);
  });
}

void AppTest::TearDown() {
  app::SetModalRunner(previous_);
  if (previousDataDir_.isEmpty())
    qunsetenv("VESTREL_DATA_DIR");
  else
    qputenv("VESTREL_DATA_DIR", previousDataDir_);
  if (previousDataHome_.isEmpty())
    qunsetenv("XDG_DATA_HOME");
  else
    qputenv("XDG_DATA_HOME", previousDataHome_);
  qputenv("XDG_STATE_HOME", previousStateHome_);  // set by the test program's main
  app::SetProgramFolder({});
}

void AppTest::WriteData(const QString& name, const QByteArray& content) {
  QFile file(DataPath(name));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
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
