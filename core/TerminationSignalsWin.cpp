// Windows has no termination signals: a console's Ctrl-C and Ctrl-Break, and its close, log-off
// and shut-down events, come to a handler on a thread of the system's. The handler hands them to
// the event loop of the thread that made the watch, as Interrupt (Ctrl-C, Ctrl-Break) or Terminate
// (the rest). A window's own close button and the session's end reach the window through Qt.
#include <windows.h>

#include <QMetaObject>
#include <QObject>
#include <atomic>

#include "core/TerminationSignals.h"

namespace vestrel {
namespace {

class WinWatch;
std::atomic<WinWatch*> g_watch{nullptr};

class WinWatch final : public TerminationWatch {
 public:
  explicit WinWatch(std::function<void(StopSignal)> onStop) : onStop_(std::move(onStop)) {}

  ~WinWatch() override {
    if (installed_) SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    WinWatch* self = this;
    g_watch.compare_exchange_strong(self, nullptr);
  }

  // Claims the one slot and installs the handler; false while another watch is held or when the
  // system refuses.
  bool Install() {
    WinWatch* none = nullptr;
    if (!g_watch.compare_exchange_strong(none, this)) return false;
    installed_ = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
    return installed_;
  }

  static BOOL WINAPI OnConsoleEvent(DWORD event) {
    WinWatch* watch = g_watch.load();
    if (watch == nullptr) return FALSE;
    const StopSignal signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT
                                  ? StopSignal::Interrupt
                                  : StopSignal::Terminate;
    // The receiver lives on the watch's thread; a queued call runs there, and not at all once the
    // watch (and with it the receiver) is gone.
    QMetaObject::invokeMethod(
        &watch->receiver_,
        [watch, signal] {
          if (watch->onStop_) watch->onStop_(signal);
        },
        Qt::QueuedConnection);
    return TRUE;
  }

 private:
  std::function<void(StopSignal)> onStop_;
  QObject receiver_;
  bool installed_ = false;
};

}  // namespace

std::unique_ptr<TerminationWatch> WatchTerminationSignals(std::function<void(StopSignal)> onStop) {
  auto watch = std::make_unique<WinWatch>(std::move(onStop));
  if (!watch->Install()) return nullptr;
  return watch;
}

}  // namespace vestrel
