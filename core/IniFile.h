// Reader for the tool's INI files (lang.ini, version_control.ini): sections in square brackets,
// key=value lines, section and key names matched without regard to letter case, values trimmed of
// surrounding blanks, and a default for whatever is missing. Values are bytes, returned as stored.
// A UTF-8 byte order mark at the start of the text is not part of the first line.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vestrel {

// How reading an INI file went.
enum class IniLoad {
  Read,        // the file was read
  Missing,     // there is no file of that name
  NotAFile,    // a folder, a device, a pipe or a socket has that name
  Unreadable,  // the file exists but cannot be read (no permission, an I/O error)
  TooLarge,    // the file is larger than kIniFileSizeLimit
};

class IniFile {
 public:
  IniFile() = default;

  // A missing or unreadable file reads as empty: every lookup yields its default. `status`, when
  // given, says which it was.
  static IniFile Load(const std::string& path, IniLoad* status = nullptr);
  static IniFile Parse(std::string_view text);

  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& defaultValue) const;
  // A value that is not a decimal integer (optional sign, surrounding blanks allowed) counts as
  // the default, and so does one outside the range of int.
  int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;

  bool HasSection(std::string_view section) const;
  // Every entry of a section as (key in lower case, value), in no particular order; empty when the
  // section is missing. For rules keyed by numbers, where probing each number could take forever.
  std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;
  bool Empty() const { return sections_.empty(); }

 private:
  using Keys = std::unordered_map<std::string, std::string>;
  const std::string* Find(std::string_view section, std::string_view key) const;
  std::unordered_map<std::string, Keys> sections_;
};

// Files larger than this are not read (a language or rules file is a few kilobytes); the reader
// then behaves as for a missing file. The bound keeps reading and parsing a crafted file to a few
// milliseconds, since the rules are read anew at every Upgrade click.
constexpr size_t kIniFileSizeLimit = 1024 * 1024;

}  // namespace vestrel
