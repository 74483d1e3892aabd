// The frame of a command that talks to the ESC (Apply, Defaults, an upgrade). While it is held,
// DeviceAnswering keeps every other command and the poll away and the window takes no input;
// when it ends, the window takes input again and Upgrade is offered while the Speed Controller
// lamp is lit. Each command holds one for its whole length.
#pragma once

#include "core/Screen.h"
#include "core/State.h"

namespace vestrel {

class CommandScope {
 public:
  // A command starts only on an identified ESC, and never while another exchange runs.
  static bool MayStart(const SessionState& state) {
    return state.Connected && !state.DeviceAnswering;
  }

  // Opens the frame when a command may start (Started()); otherwise leaves everything as it is,
  // and so does the end of the scope.
  CommandScope(SessionState& state, Screen& screen);
  ~CommandScope();
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

  bool Started() const { return started_; }
  // The exchange is over before the command's closing messages: the poll and other commands may
  // run while they are shown. The window stays disabled until the scope ends.
  void EndExchange();

 private:
  SessionState& state_;
  Screen& screen_;
  bool started_ = false;
  bool exchanging_ = false;
};

}  // namespace vestrel
