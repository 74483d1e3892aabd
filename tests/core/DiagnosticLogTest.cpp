#include "core/DiagnosticLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vestrel {
namespace {

// A peer sending far longer reports than the adaptor's cannot make the log grow with them: each
// report keeps the bytes the tool uses and the length that came.
TEST(DiagnosticLog, KeepsTheBytesTheToolUsesAndTheLengthThatArrived) {
  struct Case {
    size_t length;
    size_t kept;
    const char* tail;  // how the formatted line ends
  };
  const std::vector<uint8_t> report(65535, 0xAB);
  DiagnosticLog log(10);
  for (const Case& c :
       {Case{1, 1, "  esc   AB\n"}, Case{65, 65, " AB AB\n"}, Case{66, 65, " AB ... (66 bytes)\n"},
        Case{65535, 65, " AB ... (65535 bytes)\n"}}) {
    log.Clear();
    log.Frame(DiagnosticLog::Kind::Esc, report.data(), c.length);
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].bytes.size(), c.kept) << c.length;
    EXPECT_EQ(log.Entries()[0].length, c.length);
    const std::string line = log.Format();
    EXPECT_EQ(line.substr(line.size() - std::string(c.tail).size()), c.tail) << line;
    EXPECT_LT(line.size(), 250u) << c.length;
  }
  // A full log of the longest reports stays small.
  DiagnosticLog full;
  for (int i = 0; i < 5000; ++i)
    full.Frame(DiagnosticLog::Kind::Esc, report.data(), report.size());
  size_t bytes = 0;
  for (const auto& e : full.Entries())
    bytes += e.bytes.size();
  EXPECT_EQ(bytes, full.Entries().size() * DiagnosticLog::kFrameBytesKept);
  EXPECT_LT(full.Format().size(), 4000u * 250u);
}

// The idle polls (the same hello and the same answer, again and again) fold into one exchange
// with a count; anything that differs, or an event between, ends the fold.
TEST(DiagnosticLog, RepeatedExchangesFoldIntoOneWithACount) {
  using Kind = DiagnosticLog::Kind;
  const std::vector<uint8_t> hello{0x01, 0xA5, 0x10}, answer{0x01, 0xA5, 0x11},
      other{0x01, 0xA5, 0x22};
  DiagnosticLog log(100);
  log.SetHeader({{"tool", "vestrel 1.2.3"}, {"system", "Linux\nx86_64"}});
  for (int i = 0; i < 50; ++i) {
    log.Frame(Kind::Host, hello.data(), hello.size());
    log.Frame(Kind::Esc, answer.data(), answer.size());
  }
  ASSERT_EQ(log.Entries().size(), 2u);
  EXPECT_EQ(log.Entries()[1].repeats, 49u);
  const std::string folded = log.Format();
  EXPECT_EQ(folded.rfind("# tool: vestrel 1.2.3\n# system: Linux x86_64\n", 0), 0u) << folded;
  EXPECT_NE(folded.find("repeat the exchange above 49 more times"), std::string::npos) << folded;

  // A different answer is kept, with the hello before it.
  log.Frame(Kind::Host, hello.data(), hello.size());
  log.Frame(Kind::Esc, other.data(), other.size());
  // The same hello held back shows in the log even before its answer came.
  log.Frame(Kind::Host, hello.data(), hello.size());
  EXPECT_EQ(log.Entries().size(), 4u);
  const std::string pending = log.Format();
  const std::string tail = "  host  01 A5 10\n";
  EXPECT_EQ(pending.substr(pending.size() - tail.size()), tail) << pending;
  // An event between ends the fold: the held hello goes in first.
  log.Event("adaptor unbound");
  log.Frame(Kind::Host, hello.data(), hello.size());
  log.Frame(Kind::Esc, other.data(), other.size());
  ASSERT_EQ(log.Entries().size(), 8u);
  EXPECT_EQ(log.Entries()[4].kind, Kind::Host);
  EXPECT_EQ(log.Entries()[5].text, "adaptor unbound");
  EXPECT_EQ(log.Entries()[3].repeats, 0u);
  log.Frame(Kind::Host, hello.data(), hello.size());
  log.Frame(Kind::Esc, other.data(), other.size());
  EXPECT_EQ(log.Entries().size(), 8u);
  EXPECT_EQ(log.Entries()[7].repeats, 1u);
}

}  // namespace
}  // namespace vestrel
