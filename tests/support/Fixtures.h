// Helpers for tests and the soak that need no test framework: a scratch folder, deterministic
// image bytes, and a catalogue listing releases for one controller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vestrel::testing {

// A scratch folder of the test's own: made afresh under an unpredictable name in the temporary
// folder, open to its owner only, and removed with everything in it (write-protected parts
// included) when its owner goes. Throws std::system_error when none can be made.
//
// A test that acts as another user (root dropping to "nobody") asks for one that user can reach:
// then the folder is made where every user may pass through to it ($TMPDIR when it and every
// folder above it are, else /tmp: a checkout in root's home keeps its temporary folder private),
// and others may pass through the folder itself but not list it (0711). What the other user needs
// inside is the test's to open up.
class TempFolder {
 public:
  enum class Reach { Owner, OtherUsers };
  explicit TempFolder(const std::string& prefix = "vestrel-test", Reach reach = Reach::Owner);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The path with its trailing separator, as the data folder is given to the operations.
  std::string Folder() const { return path.string() + "/"; }
  // The path of `name` in the folder.
  std::string File(const std::string& name) const { return (path / name).string(); }

  std::filesystem::path path;
};

// The message of a successful upgrade with the texts' defaults: its own line, then the version the
// ESC reported when it identified itself again.
inline std::string UpgradeSucceeded(const std::string& version) {
  return "upgrade_succ\nThe ESC now reports version " + version + ".";
}
// The first line of a message: what the status line shows of it.
inline std::string FirstLine(const std::string& message) {
  return message.substr(0, message.find('\n'));
}

// Deterministic bytes: the same size and seed give the same bytes, zero bytes and line ends
// included.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);

// Whether this system makes symbolic links for this user: always here; on Windows only with
// developer mode or as an administrator, and never under Wine 8, whose links are not made.
// Cases about links are left out, with a line saying so, where none can be made.
bool LinksCanBeMade();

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
