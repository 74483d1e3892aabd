// The reader and controller tests need a Qt application for their event handling.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "tests/support/PrivateState.h"

int main(int argc, char** argv) {
  const vestrel::testing::PrivateStateFolder state;
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
