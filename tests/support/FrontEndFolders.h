// Where a front end under test looks its data files up and keeps what it keeps for the user: the
// test's own folders for as long as this lives, and afterwards as they were before.
#pragma once

#include <QString>

#include "tests/support/Environment.h"

namespace vestrel::testing {

class FrontEndFolders {
 public:
  struct Folders {
    QString data;       // VESTREL_DATA_DIR: the installed data files
    QString userData;   // XDG_DATA_HOME: the user's own data files
    QString userState;  // XDG_STATE_HOME: records, kept settings, failure logs
    QString program;    // the program's folder (core/DataFiles.h)
  };
  explicit FrontEndFolders(const Folders& folders);
  ~FrontEndFolders();
  FrontEndFolders(const FrontEndFolders&) = delete;
  FrontEndFolders& operator=(const FrontEndFolders&) = delete;

 private:
  EnvironmentValue data_;
  EnvironmentValue userData_;
  EnvironmentValue userState_;
};

}  // namespace vestrel::testing
