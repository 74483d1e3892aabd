// A stop asked for from outside the program (Ctrl-C, a termination request, the terminal going
// away) as an ordinary call in the event loop, never inside a signal handler. One place serves the
// window, vestrel-cli and vestrel-emulator; each platform has its own implementation.
//
// While a watch is held, a closed output pipe no longer kills the program: a write to it fails
// instead, and the program decides what that means (for vestrel-cli, that nobody is listening).
#pragma once

#include <functional>
#include <memory>

namespace vestrel {

enum class StopSignal {
  Interrupt,  // Ctrl-C (SIGINT)
  Terminate,  // a request to end (SIGTERM)
  HangUp,     // the terminal went away (SIGHUP): handled like a request to end
};

// "SIGINT", "SIGTERM" or "SIGHUP".
const char* StopSignalName(StopSignal signal);

class TerminationWatch {
 public:
  virtual ~TerminationWatch() = default;
};

// Hands every stop signal to `onStop` from the event loop of the calling thread (a
// QCoreApplication must exist). The program's earlier handling comes back when the watch goes.
// Only one watch at a time: null while another is held, or when the system refuses.
std::unique_ptr<TerminationWatch> WatchTerminationSignals(std::function<void(StopSignal)> onStop);

}  // namespace vestrel
