// Windows has no termination signals: a console's Ctrl-C and Ctrl-Break, and its close, log-off
// and shut-down events, come to a handler on a thread of the system's. The handler hands them to
// the event loop as SIGINT (Ctrl-C, Ctrl-Break) or SIGTERM (the rest). A window's own close
// button and the session's end reach the window through Qt as they do elsewhere.
#include <windows.h>

#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <csignal>

#include "app/TerminationSignals.h"

namespace vestrel::app {
namespace {

std::atomic<TerminationSignals*> g_receiver{nullptr};
std::function<void(int)>* g_callback = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  TerminationSignals* receiver = g_receiver.load();
  if (receiver == nullptr) return FALSE;
  const int signal = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
  QMetaObject::invokeMethod(
      receiver,
      [signal] {
        if (g_callback && *g_callback) (*g_callback)(signal);
      },
      Qt::QueuedConnection);
  return TRUE;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  TerminationSignals* none = nullptr;
  if (!g_receiver.compare_exchange_strong(none, this)) return;
  g_callback = &onSignal_;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TerminationSignals::~TerminationSignals() {
  TerminationSignals* self = this;
  if (!g_receiver.compare_exchange_strong(self, nullptr)) return;
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  g_callback = nullptr;
}

const char* TerminationSignals::Name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "another signal";
  }
}

void TerminationSignals::Drain() {}

}  // namespace vestrel::app
