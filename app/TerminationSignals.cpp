/*
 * A process-wide pipe backs only the first live instance; one built while the pipe is open
 * installs nothing, and its destructor, finding no notifier, leaves handlers and pipe alone.
 */
#include "app/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace vestrel::app {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};
// One slot per entry of kSignals, same order, so the destructor restores each previous handler.
struct sigaction g_previous[3];

void OnSignal(int signal) {
  // write may change errno; restoring it keeps the interrupted code's errno intact.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  (void)!write(g_pipe[1], &number, 1);  // a full pipe drops the byte: one is enough
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
  // Non-blocking ends keep the handler's write from blocking on a full pipe and let Drain stop
  // when the pipe is empty.
  if (g_pipe[0] >= 0 || pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Drain);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i)
    sigaction(kSignals[i], &action, &g_previous[i]);
}

TerminationSignals::~TerminationSignals() {
  if (notifier_ == nullptr) return;
  for (size_t i = 0; i < std::size(kSignals); ++i)
    sigaction(kSignals[i], &g_previous[i], nullptr);
  delete notifier_;
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

const char* TerminationSignals::Name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "another signal";
  }
}

void TerminationSignals::Drain() {
  unsigned char number = 0;
  // An empty pipe makes read fail, ending the loop.
  while (read(g_pipe[0], &number, 1) == 1)
    if (onSignal_) onSignal_(number);
}

}  // namespace vestrel::app
