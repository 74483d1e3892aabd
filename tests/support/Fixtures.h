// Helpers for tests and the soak that need no test framework: a scratch folder, deterministic
// image bytes, and a catalogue listing releases for one controller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vestrel::testing {

// A folder that disappears with its owner. Throws std::system_error when none can be made.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "vestrel-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The path with its trailing separator, as the data folder is given to the operations.
  std::string Folder() const { return path.string() + "/"; }

  std::filesystem::path path;
};

// Deterministic bytes: the same size and seed give the same bytes, zero bytes and line ends
// included.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);

struct Release {
  std::string label;
  std::string version;
  std::vector<uint8_t> image1;
  std::vector<uint8_t> image2;
};

// Writes settings.db3 into `folder` (with its trailing separator), listing `releases` for
// `controller` of `family`. "" on success, else the first error.
std::string MakeCatalogue(const std::string& folder, const std::string& family,
                          const std::string& controller, const std::vector<Release>& releases,
                          const std::string& dbVersion);

}  // namespace vestrel::testing
