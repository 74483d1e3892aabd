/*
 * Sets VESTREL_DATA_DIR, XDG_DATA_HOME and XDG_STATE_HOME through the EnvironmentValue members,
 * each folder converted to the local 8-bit encoding, then sets the program folder; the destructor
 * clears the program folder.
 */
#include "tests/support/FrontEndFolders.h"

#include "core/DataFiles.h"

namespace vestrel::testing {
namespace {

std::string Bytes(const QString& folder) {
  return folder.toLocal8Bit().toStdString();
}

}  // namespace

FrontEndFolders::FrontEndFolders(const Folders& folders)
    : data_("VESTREL_DATA_DIR", Bytes(folders.data)),
      userData_("XDG_DATA_HOME", Bytes(folders.userData)),
      userState_("XDG_STATE_HOME", Bytes(folders.userState)) {
  SetProgramFolder(folders.program);
}

FrontEndFolders::~FrontEndFolders() {
  SetProgramFolder({});
}

}  // namespace vestrel::testing
