// The demo's rules file does what docs/demo.md promises.
#include <gtest/gtest.h>

#include "core/IniFile.h"
#include "firmware/UpgradePolicy.h"

namespace vestrel {
namespace {

// Loads the demo rules file named at build time and runs DecideUpgrade on each case: family,
// controller, the version the ESC reports and the one chosen, then the expected action and label,
// which is empty when refused.
TEST(DemoRules, EachRuleAsDocumented) {
  const IniFile rules = IniFile::Load(VESTREL_DEMO_RULES);
  // Stops here if the file gave no rules, before any case is checked.
  ASSERT_FALSE(rules.Empty());
  using A = UpgradeAction;
  struct Case {
    std::string family, controller, current, chosen;
    A action;
    std::string label;
  };
  // The last case is in another family, going down from V2.00 to V1.00 directly.
  const std::vector<Case> cases = {
      {"AIRPLANE", "EMU-40A", "V2.10", "V2.20", A::ProgramDirectly, "V2.20"},
      {"AIRPLANE", "EMU-40A", "V2.10", "V3.10", A::AskInterim, "V3.00@"},
      {"AIRPLANE", "EMU-40A", "V3.00@", "V3.10", A::ProgramDirectly, "V3.10"},
      {"AIRPLANE", "EMU-40A", "V2.10", "V1.00", A::Refuse, ""},
      {"AIRPLANE", "EMU-40A", "V3.10", "V2.20", A::AskInterim, "V2.20"},
      {"AIRPLANE", "EMU-40A", "V3.10", "V1.00", A::AskInterim, "V2.20"},
      {"AIRPLANE", "EMU-40A", "V1.00", "V2.20", A::AskInterim, "V2.10"},
      {"AIRPLANE", "EMU-40A", "V1.00", "V3.10", A::AskInterim, "V2.10"},
      {"AIRPLANE_ESC_HV", "EMU-60A", "V2.00", "V1.00", A::ProgramDirectly, "V1.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.controller + " " + c.current + " -> " + c.chosen);
    const UpgradeDecision decision =
        DecideUpgrade(rules, c.family, c.controller, c.current, c.chosen);
    EXPECT_EQ(decision.action, c.action);
    EXPECT_EQ(decision.label, c.label);
  }
}

TEST(DemoRules, SampleRulesFileHasNoRules) {
  // The sample beside the real executable is all comments: it must never hold back a real ESC.
  const IniFile sample = IniFile::Load(VESTREL_SAMPLE_RULES);
  EXPECT_TRUE(sample.Empty());
}

}  // namespace
}  // namespace vestrel
