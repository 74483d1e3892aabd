#include "core/IniFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>

#include "core/Text.h"
#include "core/platform/Files.h"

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

IniFile IniFile::Load(const std::string& path, IniLoad* status) {
  IniLoad ignored;
  IniLoad& outcome = status ? *status : ignored;
  outcome = IniLoad::Missing;
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    outcome = errno == ENOENT || errno == ENOTDIR ? IniLoad::Missing : IniLoad::Unreadable;
    return {};
  }
  // Only regular files: opening a named pipe in its place would wait for a writer for ever.
  if (!S_ISREG(st.st_mode)) {
    outcome = IniLoad::NotAFile;
    return {};
  }
  const int fd = platform::OpenForReading(path);
  if (fd < 0) {
    outcome = IniLoad::Unreadable;
    return {};
  }
  // The name may have been given to something else between the two looks.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    outcome = IniLoad::NotAFile;
    return {};
  }
  // Read one byte past the limit, so that a file that grows meanwhile is still caught.
  std::string text(kIniFileSizeLimit + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      outcome = IniLoad::Unreadable;
      return {};
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got > kIniFileSizeLimit) {
    outcome = IniLoad::TooLarge;
    return {};
  }
  text.resize(got);
  outcome = IniLoad::Read;
  return Parse(text);
}

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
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
