#include "core/IniFile.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/Text.h"

namespace vestrel {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Names and values lose any white space at their ends (a settings file is stricter: it keeps
// control bytes that are part of a value).
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back()))
    s.remove_suffix(1);
  return s;
}

}  // namespace

IniFile IniFile::Load(const std::string& path) {
  // Only regular files: opening a named pipe in its place would wait for a writer for ever.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > kIniFileSizeLimit) return {};
  in.seekg(0, std::ios::beg);
  std::string text(static_cast<size_t>(size), '\0');
  if (!in.read(text.data(), size)) return {};
  return Parse(text);
}

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  Keys* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      current = &ini.sections_[AsciiLower(Trim(line.substr(1, close - 1)))];
      continue;
    }
    const size_t eq = line.find('=');
    if (current == nullptr || eq == std::string_view::npos) continue;
    const std::string key = AsciiLower(Trim(line.substr(0, eq)));
    if (key.empty()) continue;
    // The first entry of a key counts, as with the classic profile readers.
    current->emplace(key, std::string(Trim(line.substr(eq + 1))));
  }
  return ini;
}

const std::string* IniFile::Find(std::string_view section, std::string_view key) const {
  const auto s = sections_.find(AsciiLower(section));
  if (s == sections_.end()) return nullptr;
  const auto k = s->second.find(AsciiLower(key));
  if (k == s->second.end()) return nullptr;
  return &k->second;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                const std::string& defaultValue) const {
  const std::string* v = Find(section, key);
  return v ? *v : defaultValue;
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
  const std::string* v = Find(section, key);
  if (!v) return defaultValue;
  std::string_view s = Trim(*v);
  // One sign at most: "+-1" is no integer.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  long long value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return defaultValue;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    return defaultValue;
  return static_cast<int>(value);
}

bool IniFile::HasSection(std::string_view section) const {
  return sections_.count(AsciiLower(section)) != 0;
}

std::vector<std::pair<std::string, std::string>> IniFile::Entries(std::string_view section) const {
  const auto s = sections_.find(AsciiLower(section));
  if (s == sections_.end()) return {};
  return {s->second.begin(), s->second.end()};
}

}  // namespace vestrel
