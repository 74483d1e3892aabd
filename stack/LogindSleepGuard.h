// The sleep guard of a Linux desktop: an inhibitor lock of the login manager (logind), asked for
// on the system bus. The lock holds while the file descriptor logind hands out stays open, so
// closing it (or the tool ending in any way) lets the computer sleep again.
#pragma once

#include <memory>
#include <string>

#include "core/SleepGuard.h"

namespace vestrel {

// How long the login manager has to answer. It answers in milliseconds; while the tool waits the
// window keeps handling its events, and after this the upgrade goes on without the lock.
inline constexpr int kInhibitTimeoutMs = 1500;

class LogindSleepGuard : public SleepGuard {
 public:
  explicit LogindSleepGuard(int timeoutMs = kInhibitTimeoutMs) : timeoutMs_(timeoutMs) {}

  // Asks logind for a "block" lock on sleep, shutdown and idle, on the system bus named by
  // DBUS_SYSTEM_BUS_ADDRESS (else the standard one). Without a bus, without logind, on an error
  // reply or no reply in time, the diagnostic log says why and nullptr comes back.
  std::unique_ptr<SleepLock> Hold(const std::string& why, const std::string& langSection) override;

 private:
  int timeoutMs_;
};

}  // namespace vestrel
