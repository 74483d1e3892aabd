#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "esc/Identity.h"
#include "esc/SettingsModel.h"

namespace {

std::array<uint8_t, 16> Field(const std::string& bytes) {
  std::array<uint8_t, 16> f{};
  std::memcpy(f.data(), bytes.data(), std::min<size_t>(bytes.size(), 16));
  return f;
}

TEST(Identity, FieldsEndAtZeroAndAreTrimmedOfControlCharacters) {
  struct Case {
    std::string raw;
    std::string expected;
  } cases[] = {
      {"AIRPLANE", "AIRPLANE"},
      {"  AIRPLANE      ", "AIRPLANE"},                     // padded with blanks, no zero
      {std::string("\t\x01V1.23\x1f\0junk", 12), "V1.23"},  // control characters, junk after zero
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},         // all 16 bytes, no terminator
      {std::string("\0ABC", 4), ""},                        // empty field
      {"MID DLE", "MID DLE"},                               // inner blanks stay
  };
  for (const auto& c : cases) {
    const auto f = Field(c.raw);
    EXPECT_EQ(vestrel::IdentityField(f.data()), c.expected);
  }
}

TEST(Identity, BlockGivesVersionControllerFamilyInOrder) {
  std::array<uint8_t, 512> block{};
  std::memcpy(block.data(), "V2.10", 5);
  std::memcpy(block.data() + 16, "EMU-60A   ", 10);
  std::memcpy(block.data() + 32, "AIRPLANE_ESC_HV", 15);
  const auto id = vestrel::ParseIdentity(block.data());
  EXPECT_EQ(id.DriverVersion, "V2.10");
  EXPECT_EQ(id.ControllerName, "EMU-60A");
  EXPECT_EQ(id.FamilyTitle, "AIRPLANE_ESC_HV");
}

TEST(Identity, VersionPartForTheDeviceMenu) {
  struct Case {
    std::string version;
    std::string part;
  } cases[] = {
      {"V1.23", "1.23"},  // point in third place: the last four characters
      {"V123", "1"},      // no point: the second character alone
      {"V1.2", "1.2"},    // cut at the end of the text
      {"1.", "."},          {"V", ""}, {"", ""},
      {"V10.5b7", "10.5b"},  // from the second character through the second after the point
      {".5", "5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(vestrel::VersionPart(c.version), c.part) << c.version;
}

TEST(SettingsModel, LayoutFollowsTheExactFamilyTitle) {
  using vestrel::LayoutForFamily;
  EXPECT_EQ(LayoutForFamily("AIRPLANE").settingsOffset, 7u);
  EXPECT_EQ(LayoutForFamily("AIRPLANE_PID").blockLength, 16u);
  for (const char* other : {"AIRPLANE_ESC_HV", "airplane", "Airplane_pid", "", "AIRPLANE "}) {
    const auto& layout = LayoutForFamily(other);
    EXPECT_EQ(layout.blockOffset, 176u) << other;
    EXPECT_EQ(layout.blockLength, 64u) << other;
    EXPECT_EQ(layout.settingsOffset, 192u) << other;
  }
}

}  // namespace
