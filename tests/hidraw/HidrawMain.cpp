// The hidraw tests get a mount namespace of their own before any thread starts (a process with
// threads cannot leave its mount namespace); see StandInHidraw.h.
#include <gtest/gtest.h>

#include "tests/support/PrivateState.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstring>

#include "tests/hidraw/StandInHidraw.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!listing) vestrel::testing::HidrawStandIn::PrepareNamespace();

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int result = 0;
  {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const vestrel::testing::PrivateStateFolder state;
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  vestrel::testing::HidrawStandIn::CleanUp();
  return result;
}
