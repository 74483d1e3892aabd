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

}  // namespace
}  // namespace vestrel
