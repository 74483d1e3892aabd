/*
 * Turns SIGINT, SIGTERM and SIGHUP into calls on the event loop with a pipe. The handler writes
 * the signal's number as one byte to the non-blocking pipe, and a QSocketNotifier on the read end
 * wakes the loop, which drains the bytes and calls onStop. WatchTerminationSignals makes the pipe
 * and returns null while g_pipe is open. The watch installs the handlers and keeps the earlier
 * ones, and its destructor restores them before closing the pipe and marking it free.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <iterator>

#include "core/TerminationSignals.h"

namespace vestrel {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
int g_pipe[2] = {-1, -1};

void OnSignal(int signal) {
  // write may change errno, and the code the signal interrupted may be about to read it.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  (void)!write(g_pipe[1], &number, 1);  // a full pipe drops the byte: the earlier ones wait
  errno = saved;
}

class PosixWatch final : public TerminationWatch {
 public:
  explicit PosixWatch(std::function<void(StopSignal)> onStop) : onStop_(std::move(onStop)) {
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Drain(); });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets a slow system call the signal interrupts resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
      sigaction(kSignals[i], &action, &previous_[i]);
    // A reader that went away makes writes fail with EPIPE instead of ending the program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe_);
  }

  ~PosixWatch() override {
    for (size_t i = 0; i < std::size(kSignals); ++i)
      sigaction(kSignals[i], &previous_[i], nullptr);
    sigaction(SIGPIPE, &previousPipe_, nullptr);
    // The notifier goes before the descriptor it watches is closed.
    notifier_.reset();
    close(g_pipe[0]);
    close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
  }

 private:
  void Drain() {
    unsigned char number = 0;
    // The read end is non-blocking, so the loop ends once the pipe is empty; bytes are consumed
    // even without a callback, so they do not wake the loop again.
    while (read(g_pipe[0], &number, 1) == 1) {
      if (!onStop_) continue;
      if (number == SIGINT)
        onStop_(StopSignal::Interrupt);
      else if (number == SIGHUP)
        onStop_(StopSignal::HangUp);
      else
        onStop_(StopSignal::Terminate);
    }
  }

  std::function<void(StopSignal)> onStop_;
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction previous_[std::size(kSignals)]{};
  struct sigaction previousPipe_ {};
};

}  // namespace

std::unique_ptr<TerminationWatch> WatchTerminationSignals(std::function<void(StopSignal)> onStop) {
  // An open read end means a watch is already held.
  if (g_pipe[0] >= 0 || pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  return std::make_unique<PosixWatch>(std::move(onStop));
}

}  // namespace vestrel
