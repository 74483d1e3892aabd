// The frame every command that talks to the ESC runs in: the flag that keeps the poll and other
// commands away, the window without input, and Upgrade offered again afterwards.
#include <gtest/gtest.h>

#include <string>

#include "esc/CommandScope.h"
#include "tests/support/FakeScreen.h"

namespace vestrel {
namespace {

TEST(CommandScope, HoldsOffOtherCommandsUntilTheExchangeEndsAndTheWindowUntilTheCommandEnds) {
  struct Case {
    const char* name;
    uint32_t lamp;
    bool upgradeAfter;  // Upgrade is offered again only while the Speed Controller lamp is lit
  };
  for (const Case& c : {Case{"lamp lit", Colour::Lime, true},
                        Case{"lamp out (the ESC went meanwhile)", Colour::DarkGreen, false}}) {
    SessionState state;
    state.Connected = true;
    testing::FakeScreen screen;
    {
      CommandScope command(state, screen);
      ASSERT_TRUE(command.Started()) << c.name;
      EXPECT_TRUE(state.DeviceAnswering) << c.name;
      EXPECT_FALSE(screen.WindowEnabled()) << c.name;
      EXPECT_FALSE(CommandScope::MayStart(state)) << c.name;
      screen.SetLampColour(Lamp::Shape1, c.lamp);

      // The closing messages: the exchange is over, the window still takes no input.
      command.EndExchange();
      EXPECT_FALSE(state.DeviceAnswering) << c.name;
      EXPECT_FALSE(screen.WindowEnabled()) << c.name;
      EXPECT_FALSE(screen.ButtonEnabled(Button::btnUpdateFirmware)) << c.name;
    }
    EXPECT_FALSE(state.DeviceAnswering) << c.name;
    EXPECT_TRUE(screen.WindowEnabled()) << c.name;
    EXPECT_EQ(screen.ButtonEnabled(Button::btnUpdateFirmware), c.upgradeAfter) << c.name;
  }
}

TEST(CommandScope, ACommandThatMayNotStartLeavesTheRunningOneAndTheWindowAlone) {
  struct Case {
    const char* name;
    bool connected;
    bool answering;
  };
  for (const Case& c :
       {Case{"no ESC identified", false, false}, Case{"another exchange runs", true, true}}) {
    SessionState state;
    state.Connected = c.connected;
    state.DeviceAnswering = c.answering;
    testing::FakeScreen screen;
    screen.SetLampColour(Lamp::Shape1, Colour::Lime);
    screen.SetWindowEnabled(false);  // as the running command left it
    EXPECT_FALSE(CommandScope::MayStart(state)) << c.name;
    {
      CommandScope command(state, screen);
      EXPECT_FALSE(command.Started()) << c.name;
      command.EndExchange();
    }
    EXPECT_EQ(state.DeviceAnswering, c.answering) << c.name;
    EXPECT_FALSE(screen.WindowEnabled()) << c.name;
    EXPECT_FALSE(screen.ButtonEnabled(Button::btnUpdateFirmware)) << c.name;
  }
}

}  // namespace
}  // namespace vestrel
