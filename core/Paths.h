// std::filesystem paths from and to the tool's strings, which hold UTF-8. A std::string becomes a
// path through the system's narrow encoding, which on Windows is not UTF-8 (names such as 用户
// would come out wrong); these convert as UTF-8 on every system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vestrel {

inline std::filesystem::path FsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace vestrel
