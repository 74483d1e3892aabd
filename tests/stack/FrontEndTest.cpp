// The stack as the window and vestrel-cli build it: the front end's diagnostic log wired to it
// while it lives, and left as it was when it goes.
#include <gtest/gtest.h>

#include <memory>

#include "core/DiagnosticLog.h"
#include "core/FailureLog.h"
#include "core/Texts.h"
#include "core/VirtualClock.h"
#include "stack/Stack.h"
#include "tests/support/FakeScreen.h"

namespace vestrel {
namespace {

TEST(FrontEndStack, WiresTheLogWhileItLivesAndUnwiresItWhenItGoes) {
  struct Case {
    const char* name;
    bool otherLogActive;  // a log already active stays so
  };
  for (const Case& c : {Case{"no log active before", false}, Case{"another log active", true}}) {
    DiagnosticLog other;
    if (c.otherLogActive) SetActiveDiagnosticLog(&other);
    VirtualClock clock(1000);
    testing::FakeScreen screen;
    const LanguageTexts texts;
    DiagnosticLog log;
    {
      // Without a HID controller the stack runs on one that never finds an adaptor.
      const std::unique_ptr<Stack> stack =
          Stack::ForFrontEnd(nullptr, clock, screen, texts, log, [] {});
      EXPECT_EQ(ActiveDiagnosticLog(), c.otherLogActive ? &other : &log) << c.name;
      EXPECT_EQ(log.Header(), stack->LogHeader()) << c.name;
      EXPECT_FALSE(log.Header().empty()) << c.name;
      EXPECT_EQ(log.FailureFolder(), DefaultFailureLogFolder()) << c.name;
      stack->StartUp();
      stack->Adaptors().SelectAdaptor();
      EXPECT_FALSE(stack->Adaptors().AdaptorPresent()) << c.name;
    }
    // The header no longer asks the stack that has gone; the active log is as it was before.
    EXPECT_TRUE(log.Header().empty()) << c.name;
    EXPECT_EQ(ActiveDiagnosticLog(), c.otherLogActive ? &other : nullptr) << c.name;
    SetActiveDiagnosticLog(nullptr);
  }
}

}  // namespace
}  // namespace vestrel
