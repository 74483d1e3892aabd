// Output and input report lengths from HID report descriptors.
#include "hid/ReportDescriptor.h"

#include <gtest/gtest.h>

#include <vector>

namespace vestrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Each expected length is the longest report's payload in bytes plus one byte for the report
// number, and that byte counts even without report IDs. In the first case the longest output
// report, id 3, has 63 bytes, so output is 63 + 1 = 64; input id 2 likewise gives 64.
TEST(ReportDescriptorTest, LengthsOfTheLongestReportsIncludeTheIdByte) {
  // output and input are the expected lengths with the number byte included, or 0 where the
  // descriptor has no report in that direction; numbered says whether it declares report IDs.
  struct Case {
    const char* name;
    Bytes descriptor;
    uint16_t output;
    uint16_t input;
    bool numbered;
  };
  // The last case shows that an empty descriptor parses successfully to all zeros instead of
  // failing.
  const Case cases[] = {
      {"numbered vendor reports: 4 input ids of 1..63 bytes, one output of 63",
       {0x06, 0x00, 0xFF,                                // usage page (vendor)
        0x09, 0x01, 0xA1, 0x01,                          // usage, collection (application)
        0x75, 0x08,                                      // report size 8
        0x85, 0x01, 0x95, 0x01, 0x09, 0x01, 0x81, 0x02,  // id 1: 1 byte in
        0x85, 0x02, 0x95, 0x3F, 0x09, 0x01, 0x81, 0x02,  // id 2: 63 bytes in
        0x85, 0x03, 0x95, 0x3F, 0x09, 0x01, 0x91, 0x02,  // id 3: 63 bytes out
        0x85, 0x04, 0x95, 0x08, 0x09, 0x01, 0x91, 0x02,  // id 4: 8 bytes out
        0xC0},
       64,
       64,
       true},
      {"two output items of one report add up",
       {0x85, 0x04, 0x75, 0x08, 0x95, 0x20, 0x91, 0x02, 0x95, 0x20, 0x91, 0x02},
       65,
       0,
       true},
      {"no report ids: a keyboard's LED report of 5 bits and padding",
       {0x05, 0x08, 0x75, 0x01, 0x95, 0x05, 0x91, 0x02, 0x75, 0x03,
        0x95, 0x01, 0x91, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x00},
       2,
       9,
       false},
      {"bits round up to bytes", {0x75, 0x01, 0x95, 0x09, 0x91, 0x02}, 3, 0, false},
      {"input only", {0x75, 0x08, 0x95, 0x40, 0x81, 0x02}, 0, 65, false},
      {"push and pop restore the report size",
       {0x75, 0x08, 0x95, 0x10, 0xA4, 0x75, 0x10, 0x81, 0x02, 0xB4, 0x91, 0x02},
       17,
       33,
       false},
      {"4-byte item values and a long item",
       {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x77, 0x08, 0x00, 0x00, 0x00, 0x97, 0x20, 0x00, 0x00, 0x00,
        0x91, 0x02},
       33,
       0,
       false},
      {"empty", {}, 0, 0, false},
  };
  for (const Case& c : cases) {
    const auto lengths = ParseReportDescriptor(c.descriptor.data(), c.descriptor.size());
    // ASSERT rather than EXPECT: the checks below dereference the result, so a case that fails to
    // parse must stop the test here.
    ASSERT_TRUE(lengths) << c.name;
    EXPECT_EQ(lengths->output, c.output) << c.name;
    EXPECT_EQ(lengths->input, c.input) << c.name;
    EXPECT_EQ(lengths->numbered, c.numbered) << c.name;
  }
}

TEST(ReportDescriptorTest, MalformedDescriptorsGiveNothing) {
  // Each case runs out of bytes in the middle of an item or breaks the push/pop nesting; any such
  // descriptor yields no lengths at all, not partial ones.
  const Bytes cases[] = {
      {0x75},                    // item data missing
      {0x97, 0x20, 0x00},        // 4-byte item cut short
      {0xFE, 0x05, 0x10, 0x00},  // long item cut short
      {0xB4},                    // pop without push
  };
  for (const Bytes& descriptor : cases) {
    EXPECT_FALSE(ParseReportDescriptor(descriptor.data(), descriptor.size()));
  }
}

TEST(ReportDescriptorTest, OnlyHidrawNodesAreLookedUp) {
  EXPECT_FALSE(ReadHidrawReportLengths(""));
  EXPECT_FALSE(ReadHidrawReportLengths("/dev/sda"));
  // A path that starts like a hidraw node but climbs out of /dev with ".." is refused as well.
  EXPECT_FALSE(ReadHidrawReportLengths("/dev/hidraw0/../../etc"));
  EXPECT_FALSE(ReadHidrawReportLengths("/dev/hidraw999"));  // no such device
}

}  // namespace
}  // namespace vestrel
