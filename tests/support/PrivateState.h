// What the tool remembers for the user (an unfinished upgrade, in $XDG_STATE_HOME/vestrel; the
// language chosen, in $XDG_CONFIG_HOME/vestrel) never goes to or comes from the real user's
// folders in a test: every test process, and every program it starts, keeps it in a scratch
// folder of its own.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include "tests/support/Fixtures.h"

namespace vestrel::testing {

class PrivateStateFolder {
 public:
  PrivateStateFolder() {
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(folder_.path.string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((folder_.path / "config").string()));
  }
  PrivateStateFolder(const PrivateStateFolder&) = delete;
  PrivateStateFolder& operator=(const PrivateStateFolder&) = delete;

 private:
  TempFolder folder_{"vestrel-test-state"};
};

}  // namespace vestrel::testing
