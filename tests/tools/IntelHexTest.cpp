/*
 * Tests the Intel HEX support in three ways. ParseIntelHex is checked against a table of record
 * texts with their expected error, base address and bytes. WriteIntelHex followed by ParseIntelHex
 * must round trip across 64 KiB boundaries at several bases. ReadImageFile must decide between
 * Intel HEX and raw bytes by extension or content.
 */
#include "tools/IntelHex.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/Fixtures.h"

namespace vestrel::authoring {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(IntelHex, Records) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // "" when it parses
    uint32_t base;
    Bytes bytes;
  };
  // Worked addresses: an extended linear record 0800 with offset 0010 gives 0x08000010; an
  // extended segment record 1000 gives 0x1000 × 16 = 0x10000; gaps between records fill with 0xFF.
  // In the too-large case, data at 0 and at 0x01000000 would need 0x01000001 bytes, one over the
  // limit.
  const std::vector<Case> cases = {
      {"two records", ":03000000010203F7\n:020003000405F2\n:00000001FF\n", "", 0, {1, 2, 3, 4, 5}},
      {"CR LF, lowercase, blank lines",
       ":03000000010203f7\r\n\r\n:020003000405f2\r\n:00000001ff\r\n",
       "",
       0,
       {1, 2, 3, 4, 5}},
      {"gap filled with FF",
       ":0100000011EE\n:0100030022DA\n:00000001FF\n",
       "",
       0,
       {0x11, 0xFF, 0xFF, 0x22}},
      {"unordered records",
       ":0100030022DA\n:0100000011EE\n:00000001FF\n",
       "",
       0,
       {0x11, 0xFF, 0xFF, 0x22}},
      {"extended linear address",
       ":020000040800F2\n:020010000102EB\n:00000001FF\n",
       "",
       0x08000010,
       {1, 2}},
      {"extended segment address",
       ":020000021000EC\n:0100000055AA\n:00000001FF\n",
       "",
       0x10000,
       {0x55}},
      {"start addresses ignored",
       ":0400000508000000EF\n:0400000300001000E9\n:0100000055AA\n:00000001FF\n",
       "",
       0,
       {0x55}},
      {"records after the end are ignored", ":0100000055AA\n:00000001FF\nrubbish\n", "", 0, {0x55}},
      {"checksum error", ":0300000001020309\n:00000001FF\n", "line 1: checksum error", 0, {}},
      {"count does not match",
       ":0400000001020308\n:00000001FF\n",
       "line 1: byte count does not match the record",
       0,
       {}},
      {"no colon", "0300000001020308\n", "line 1: a record must start with ':'", 0, {}},
      {"not hexadecimal", ":03000000010G0308\n:00000001FF\n", "line 1: not hexadecimal", 0, {}},
      {"odd length", ":030000000102030\n", "line 1: record too short or of odd length", 0, {}},
      {"unknown type", ":00000006FA\n", "line 1: unknown record type 6", 0, {}},
      {"no end record", ":0100000055AA\n", "no end-of-file record", 0, {}},
      {"no data", ":00000001FF\n", "no data records", 0, {}},
      {"overlap",
       ":020000001122CB\n:0100010033CB\n:00000001FF\n",
       "overlapping data at address 0x00000001",
       0,
       {}},
      {"too large",
       ":0100000011EE\n:020000040100F9\n:0100000022DD\n:00000001FF\n",
       "image larger than 16777216 bytes",
       0,
       {}},
  };
  // Error texts must match exactly; base and bytes are checked only when parsing succeeds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HexImage image = ParseIntelHex(c.text);
    EXPECT_EQ(image.error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(image.baseAddress, c.base);
      EXPECT_EQ(image.bytes, c.bytes);
    }
  }
}

TEST(IntelHex, WriteThenParseAcrossPages) {
  // 70000 bytes span more than one 64 KiB page, so the writer must emit address records; base
  // 0x0800FFF8 starts 8 bytes below a page boundary and 0x12345 is unaligned.
  Bytes image(70000);
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
  for (uint32_t base : {0u, 0x0800FFF8u, 0x12345u}) {
    const std::string text = WriteIntelHex(image, base);
    EXPECT_TRUE(LooksLikeIntelHex(text));
    const HexImage parsed = ParseIntelHex(text);
    ASSERT_EQ(parsed.error, "") << base;
    EXPECT_EQ(parsed.baseAddress, base);
    EXPECT_EQ(parsed.bytes, image);
  }
}

TEST(IntelHex, ImageFilesByExtensionOrContent) {
  const testing::TempFolder scratch{"vestrel-intelhex"};
  const std::filesystem::path& folder = scratch.path;
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(folder / name, std::ios::binary) << content;
    return (folder / name).string();
  };
  const std::string hex = ":03000000010203F7\n:00000001FF\n";
  struct Case {
    std::string path;
    bool intelHex;
    Bytes bytes;
    bool failure;
  };
  // Going by these cases: .hex and .IHX, in either letter case, parse as Intel HEX, while .bin is
  // read raw even when it holds HEX text. Files named a and a.img holding HEX text are parsed as
  // HEX, while raw, starting with byte 1, is read as it is.
  const std::vector<Case> cases = {
      {write("a.hex", hex), true, {1, 2, 3}, false},
      {write("a.IHX", hex), true, {1, 2, 3}, false},
      {write("a", hex), true, {1, 2, 3}, false},
      {write("a.img", hex), true, {1, 2, 3}, false},
      {write("a.bin", hex), false, Bytes(hex.begin(), hex.end()), false},
      {write("raw", "\x01\x02:"), false, {1, 2, ':'}, false},
      {write("b.hex", ":0300000001020309\n:00000001FF\n"), true, {}, true},
      {write("empty.bin", ""), false, {}, true},
      {(folder / "missing.bin").string(), false, {}, true},
  };
  // A .hex file that fails to parse is an error rather than being read raw; an empty or missing
  // file fails too. Kind and bytes are checked only on success.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ImageFile file = ReadImageFile(c.path);
    EXPECT_EQ(!file.error.empty(), c.failure) << file.error;
    if (!c.failure) {
      EXPECT_EQ(file.intelHex, c.intelHex);
      EXPECT_EQ(file.bytes, c.bytes);
    }
  }
}

}  // namespace
}  // namespace vestrel::authoring
