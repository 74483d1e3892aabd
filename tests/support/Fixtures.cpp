/*
 * Shared test support: TempFolder makes a scratch folder under a fresh random name. It removes
 * that folder with everything inside, first restoring the owner's rights so that protected entries
 * can go. LinksCanBeMade probes symbolic links once in such a folder, PatternBytes yields
 * repeatable bytes, and MakeCatalogue builds a catalogue through the CatalogueWriter, stopping at
 * the first error.
 */
#include "tests/support/Fixtures.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>

#include "firmware/Catalogue.h"
#include "tools/CatalogueWriter.h"

namespace vestrel::testing {

namespace {

// Whether every user may pass through `folder` and every folder above it.
bool PassableByAll(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  // Checks others-execute on each folder from the absolute path up to the root, which has no
  // relative path left; a status error counts as not passable.
  fs::path at = fs::absolute(folder);
  for (;;) {
    std::error_code error;
    const fs::file_status status = fs::status(at, error);
    if (error || (status.permissions() & fs::perms::others_exec) == fs::perms::none) return false;
    if (!at.has_relative_path()) return true;
    at = at.parent_path();
  }
}

}  // namespace

TempFolder::TempFolder(const std::string& prefix, Reach reach) {
  namespace fs = std::filesystem;
  // A new folder of a random name, the user's alone (as mkdtemp makes it, on every system); one
  // for other users too may be passed through by them, in a parent they can pass through.
  fs::path base = fs::temp_directory_path();
  if (reach == Reach::OtherUsers && !PassableByAll(base)) base = "/tmp";
  const fs::perms mode = reach == Reach::OtherUsers
                             ? fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec
                             : fs::perms::owner_all;
  std::random_device random;
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // create_directory returns false without an error when the name exists, so another name is
    // tried; a real error ends the loop, and 100 taken names end it with file_exists thrown
    // instead.
    const fs::path candidate = base / (prefix + "-" + std::to_string(random() % 100000000u));
    if (fs::create_directory(candidate, error)) {
      fs::permissions(candidate, mode, error);
      if (error) {
        std::error_code ignored;
        fs::remove(candidate, ignored);
        throw std::system_error(error, "no access to set on " + candidate.string());
      }
      path = candidate;
      return;
    }
    if (error) break;
  }
  throw std::system_error(error ? error : std::make_error_code(std::errc::file_exists),
                          "no temporary folder in " + base.string());
}

TempFolder::~TempFolder() {
  namespace fs = std::filesystem;
  // A test may have closed a folder to its owner, or made a file read-only (which Windows does
  // not remove); open them again so that all goes.
  std::error_code ec;
  // The root is opened first so the iterator can list it; each folder is opened when it is
  // visited, before the iterator descends into it on increment.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // Links are skipped so that rights never change on what a link points to.
    if (it->is_symlink(ignored)) continue;
    if (it->is_directory(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    else if (it->is_regular_file(ignored))
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(path, ec);
}

bool LinksCanBeMade() {
  // The static keeps one answer per process, so the note prints at most once; symlink_status looks
  // at the link itself, as its target is never made.
  static const bool can = [] {
    TempFolder folder;
    std::error_code error;
    std::filesystem::create_symlink(folder.File("target"), folder.File("link"), error);
    const bool made = !error && std::filesystem::is_symlink(
                                    std::filesystem::symlink_status(folder.File("link"), error));
    if (!made)
      std::fprintf(stderr, "note: this system makes no symbolic links; link cases are left out\n");
    return made;
  }();
  return can;
}

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  // Worked for seed 0: x starts at 1, the first step gives 1103527590, and bits 16 to 23 of that
  // make the first byte 198.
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
  // Each step runs only while no error has come back, so the first error is the one returned and
  // later steps are skipped.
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
