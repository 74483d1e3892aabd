// Program entry: one copy per user; the first copy shows the main window until it is closed.
// The exit code is 0 on every path.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <exception>

#include "app/Main.h"
#include "app/Sharedmem.h"
#include "core/QtEventClock.h"
#include "core/TerminationSignals.h"
#include "hid/CompositeHidController.h"

namespace {

const QString kTitle = QStringLiteral("Pelliform Tarnwick");

void ShowError(const QString& message) {
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                  QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// An exception escaping an event handler is shown, and the tool goes on.
class TApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      ShowError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
      ShowError(QString());
    }
    return false;
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  TSharedMem guard(kTitle);
  if (guard.AlreadyRunning) return 0;

  TApplication app(argc, argv);
  // The title the desktop lists the tool under; window captions stay as they are.
  QApplication::setApplicationName(kTitle);
  try {
    vestrel::QtEventClock clock;
    TfrmMain frmMain(clock, vestrel::CreateSystemHidController());
    // A termination signal closes the window as the user would: never in the middle of a command.
    const auto termination = vestrel::WatchTerminationSignals(
        [&frmMain](vestrel::StopSignal signal) { frmMain.CloseForSignal(signal); });
    // Tests: the first copy ends after it has come to the front once.
    const bool exitAfterRaise = qEnvironmentVariableIsSet("VESTREL_TEST_EXIT_AFTER_RAISE");
    guard.Publish(&frmMain, [&frmMain, exitAfterRaise] {
      if (exitAfterRaise) QTimer::singleShot(0, &frmMain, &TfrmMain::Exit1Click);
    });
    frmMain.show();
    QApplication::exec();
  } catch (const std::exception& e) {
    ShowError(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowError(QString());
  }
  // The socket closes while the application object still exists.
  guard.Server.reset();
  return 0;
}
