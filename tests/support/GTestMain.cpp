// The main of the test programs without a Qt application: GoogleTest, with the user's state kept
// in a scratch folder (PrivateState.h).
#include <gtest/gtest.h>

#include "tests/support/PrivateState.h"

int main(int argc, char** argv) {
  const vestrel::testing::PrivateStateFolder state;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
