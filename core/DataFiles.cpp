#include "core/DataFiles.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vestrel {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string WithSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string UserDataFolder() {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  const std::string xdg = Env("XDG_DATA_HOME");
  if (!xdg.empty() && xdg.front() == '/') return WithSeparator(xdg) + "vestrel/";
  const std::string home = Env("HOME");
  if (home.empty()) return {};
  return WithSeparator(home) + ".local/share/vestrel/";
}

std::vector<std::string> DataSearchFolders(const std::string& programFolder) {
  std::vector<std::string> folders;
  if (const std::string overridden = Env("VESTREL_DATA_DIR"); !overridden.empty()) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(overridden, error);
    folders.push_back(WithSeparator(error ? overridden : absolute.lexically_normal().string()));
  }
  if (std::string user = UserDataFolder(); !user.empty()) folders.push_back(std::move(user));
  folders.push_back(WithSeparator(programFolder));
  return folders;
}

std::string FindDataFile(const std::vector<std::string>& folders, const std::string& name) {
  for (const std::string& folder : folders) {
    std::error_code error;
    const std::string path = folder + name;
    // Only a regular file: a pipe or a device in its place would stall whoever reads it.
    if (std::filesystem::is_regular_file(path, error)) return path;
  }
  return {};
}

std::string DataFileFolder(const std::vector<std::string>& folders, const std::string& name) {
  const std::string path = FindDataFile(folders, name);
  if (!path.empty()) return path.substr(0, path.size() - name.size());
  return folders.empty() ? std::string() : folders.back();
}

}  // namespace vestrel
