// The sleep guard of the system the tool runs on: the login manager's lock on Linux
// (LogindSleepGuard.h), the execution state and a shutdown-block reason on Windows
// (WindowsSleepGuard.cpp). The front ends give it to the stack.
#pragma once

#include <memory>

#include "core/SleepGuard.h"

namespace vestrel {

std::unique_ptr<SleepGuard> CreateSystemSleepGuard();

}  // namespace vestrel
