// The widget and end-to-end tests run in one application object on the offscreen platform, with
// the user's settings and state (logs saved after a failure) kept in folders of their own.
#include <gtest/gtest.h>

#include "tests/support/PrivateState.h"

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  const vestrel::testing::PrivateStateFolder state;
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
