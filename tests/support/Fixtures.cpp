#include "tests/support/Fixtures.h"

#include <cerrno>
#include <optional>
#include <random>
#include <system_error>

#include "firmware/Catalogue.h"
#include "tools/CatalogueWriter.h"

namespace vestrel::testing {

TempFolder::TempFolder(const std::string& prefix) {
  // A new folder of a random name, the user's alone (as mkdtemp makes it, on every system).
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base / (prefix + "-" + std::to_string(random() % 100000000u));
    if (std::filesystem::create_directory(candidate, error)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
      path = candidate;
      return;
    }
    if (error) break;
  }
  throw std::system_error(error ? error : std::make_error_code(std::errc::file_exists),
                          "no temporary folder in " + base.string());
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

std::string MakeCatalogue(const std::string& folder, const std::string& family,
                          const std::string& controller, const std::vector<Release>& releases,
                          const std::string& dbVersion) {
  authoring::CatalogueWriter writer;
  std::string error = writer.Create(folder + kCatalogueFileName, dbVersion);
  if (error.empty()) error = writer.AddFamily(family);
  if (error.empty()) error = writer.AddController(family, controller);
  for (const Release& r : releases)
    if (error.empty())
      error = writer.AddRelease(family, controller, r.label, r.version, r.image1, r.image2,
                                std::nullopt);
  return error;
}

}  // namespace vestrel::testing
