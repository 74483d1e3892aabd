// The robustness tests run with a core application object, as the tool's own code expects one
// when it starts processes or reads pictures.
#include <gtest/gtest.h>

#include "tests/support/PrivateState.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
  const vestrel::testing::PrivateStateFolder state;
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
