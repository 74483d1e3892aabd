// Names from an ESC or a catalogue as a user reads them: control characters escaped, and no two
// different names shown alike.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/Text.h"

namespace vestrel::testing {
namespace {

using namespace std::string_literals;

TEST(Unambiguous, ControlCharactersAreEscapedAndEverythingElseStays) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"AIRPLANE", "AIRPLANE"},
      {"AIRPLANE\0X"s, "AIRPLANE\\x00X"},
      {"V2.00\x1f\x7f", "V2.00\\x1f\\x7f"},
      {"tab\there", "tab\\x09here"},
      // A backslash stays single unless it would read as the start of an escape.
      {"C:\\fw", "C:\\fw"},
      {"a\\x00", "a\\\\x00"},
      {"a\\\\b", "a\\\\\\b"},
      {"a\\\0"s, "a\\\\\\x00"},
      // Multi-byte characters (UTF-8, and GB18030 with a backslash as its second byte) are kept.
      {"\xE7\x94\xB5\xE8\xB0\x83", "\xE7\x94\xB5\xE8\xB0\x83"},
      {"\x81\x5C", "\x81\x5C"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Unambiguous(c.name), c.shown) << c.shown;
}

TEST(Unambiguous, DifferentNamesNeverLookAlike) {
  // Names that differ only in what a terminal does not show, or in escapes spelt out.
  const std::vector<std::string> names = {
      "V2.00X",      "V2.00\0X"s, "V2.00\\x00X", "V2.00\\\0X"s,  "V2.00\\\\x00X", "V2.00\\",
      "V2.00\\\\",   "V2.00\\x",  "V2.00\x01X",  "V2.00\\x01X",  "V2.00\\\x01X",  "V2.00\x7fX",
      "V2.00\\x7fX", "V2.00",     "V2.00\0"s,    "V2.00\\\\\0"s, "V2.00\\\\\\x00"};
  std::set<std::string> shown;
  for (const std::string& name : names)
    EXPECT_TRUE(shown.insert(Unambiguous(name)).second) << Unambiguous(name);
}

}  // namespace
}  // namespace vestrel::testing
