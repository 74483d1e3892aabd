// What the stop signals have in common on every system; each system's watch is in its own file.
#include "core/TerminationSignals.h"

namespace vestrel {

const char* StopSignalName(StopSignal signal) {
  switch (signal) {
    case StopSignal::Interrupt:
      return "SIGINT";
    case StopSignal::Terminate:
      return "SIGTERM";
    case StopSignal::HangUp:
      return "SIGHUP";
  }
  return "SIGTERM";
}

}  // namespace vestrel
