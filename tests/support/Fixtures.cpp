#include "tests/support/Fixtures.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "firmware/Catalogue.h"
#include "tools/CatalogueWriter.h"

namespace vestrel::testing {

namespace {

// Whether every user may pass through `folder` and every folder above it.
bool PassableByAll(const std::filesystem::path& folder) {
  std::filesystem::path at = std::filesystem::absolute(folder);
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (!at.has_relative_path()) return true;
    at = at.parent_path();
  }
}

}  // namespace

TempFolder::TempFolder(const std::string& prefix, Reach reach) {
  std::filesystem::path parent = std::filesystem::temp_directory_path();
  if (reach == Reach::OtherUsers && !PassableByAll(parent)) parent = "/tmp";
  std::string pattern = (parent / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path = pattern;
  if (reach == Reach::OtherUsers && ::chmod(path.c_str(), 0711) != 0)
    throw std::system_error(errno, std::generic_category(), "chmod " + path.string());
}

TempFolder::~TempFolder() {
  namespace fs = std::filesystem;
  // A test may have closed a folder to its owner; open the folders again so that all goes.
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path, ec);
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
