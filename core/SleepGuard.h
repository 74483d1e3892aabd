// Keeping the computer awake while an operation must not be interrupted: a laptop that sleeps or
// shuts down halfway through an upgrade leaves the ESC without working firmware. The layers that
// program the ESC see only this interface; the front ends give them the system's own lock (see
// stack/LogindSleepGuard.h), the tests a recording one.
#pragma once

#include <memory>
#include <string>

namespace vestrel {

// Held while it lives: destroying it lets the computer sleep again.
class SleepLock {
 public:
  virtual ~SleepLock() = default;
};

class SleepGuard {
 public:
  virtual ~SleepGuard() = default;
  // A lock that keeps the computer from sleeping, shutting down and going idle until it is
  // destroyed; nullptr when none could be taken, and the caller goes on without it. `why` names
  // what is under way for the user, in the tool's bytes of the language `langSection` (see
  // DecodeText in core/DataFiles.h). Never throws.
  virtual std::unique_ptr<SleepLock> Hold(const std::string& why,
                                          const std::string& langSection) = 0;
};

}  // namespace vestrel
