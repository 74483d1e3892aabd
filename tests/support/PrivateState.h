// What the tool remembers for the user (an unfinished upgrade, in $XDG_STATE_HOME/vestrel; the
// language chosen, in $XDG_CONFIG_HOME/vestrel) never goes to or comes from the real user's
// folders in a test: every test process, and every program it starts, keeps it in a scratch
// folder of its own.
#pragma once

#include <stdlib.h>

#include "tests/support/Fixtures.h"

namespace vestrel::testing {

class PrivateStateFolder {
 public:
  PrivateStateFolder() {
    setenv("XDG_STATE_HOME", folder_.path.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder_.path / "config").c_str(), 1);
  }
  PrivateStateFolder(const PrivateStateFolder&) = delete;
  PrivateStateFolder& operator=(const PrivateStateFolder&) = delete;

 private:
  TempFolder folder_{"vestrel-test-state"};
};

}  // namespace vestrel::testing
