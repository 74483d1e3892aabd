// SIGTERM, SIGINT and SIGHUP as requests to close the window, so that a command under way ends
// before the tool does. The signal handler only writes the signal number into a pipe; the event
// loop reads it and hands it to the callback. The previous handlers come back when this goes.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace vestrel::app {

class TerminationSignals : public QObject {
 public:
  explicit TerminationSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
  ~TerminationSignals() override;

  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // "SIGTERM", "SIGINT", "SIGHUP", or "another signal".
  static const char* Name(int signal);

 private:
  void Drain();

  std::function<void(int)> onSignal_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace vestrel::app
