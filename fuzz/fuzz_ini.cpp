// The INI reader as lang.ini and version_control.ini use it, over arbitrary files: parsing, the
// lookups with their promises (names matched without regard to case, values trimmed and on one
// line, integers only when the whole value is one), the language texts with their defaults, and
// the upgrade-path decision with labels taken from the file itself.
//
// Input: the file's bytes as they would lie on disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/IniFile.h"
#include "core/Texts.h"
#include "firmware/UpgradePolicy.h"

using namespace vestrel;

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// An independent reading of a decimal integer: optional sign, digits only, within int.
bool ReadsAsInt(std::string_view s, int& value) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return false;
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
  value = static_cast<int>(v);
  return true;
}

void CheckValue(const IniFile& ini, const std::string& section, const std::string& key) {
  const std::string value = ini.ReadString(section, key, "\x01missing");
  if (value == "\x01missing") {
    if (ini.ReadInteger(section, key, -7) != -7) std::abort();
    return;
  }
  // Stored values are trimmed and never span lines.
  if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back()))) std::abort();
  if (value.find('\n') != std::string::npos) std::abort();
  // Letter case of the names plays no part.
  if (ini.ReadString(Upper(section), Upper(key), "") != value) std::abort();
  int expected = 0;
  const bool integer = ReadsAsInt(value, expected);
  const int read = ini.ReadInteger(section, key, -7);
  if (integer ? read != expected : read != -7) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const IniFile ini = IniFile::Parse(text);

  // Every entry of the sections the tool reads, looked up again by name; and written out as a
  // file of its own, the sections read back the same.
  const std::string rulesSection = "AIRPLANE C60";
  std::string again;
  for (const std::string section : {"english", "chinese", "set", "airplane c60"}) {
    const auto entries = ini.Entries(section);
    if (!entries.empty() && !ini.HasSection(section)) std::abort();
    again += "[" + section + "]\n";
    for (const auto& [key, value] : entries) {
      if (key.empty() || key.find('=') != std::string::npos) std::abort();
      if (ini.ReadString(section, key, "") != value) std::abort();
      CheckValue(ini, section, key);
      again += key + "=" + value + "\n";
    }
  }
  const IniFile reread = IniFile::Parse(again);
  for (const std::string section : {"english", "chinese", "set", "airplane c60"}) {
    for (const auto& [key, value] : ini.Entries(section))
      if (reread.ReadString(section, key, "\x01") != value) std::abort();
    if (reread.Entries(section).size() != ini.Entries(section).size()) std::abort();
  }

  // lang.ini: the language choice and the messages, each defaulting to its own key.
  LanguageTexts texts;
  texts.LangIni = ini;
  texts.LangSelect = static_cast<uint8_t>(ini.ReadInteger("set", "lang_select", 2));
  texts.LangSection = texts.LangSelect == 1 ? "chinese" : "english";
  for (const char* key : {"setting_succ", "setting_fail", "default_succ", "default_fail",
                          "upgrade_succ", "upgrade_fail", "upgrade_drive"}) {
    const std::string message = texts.Message(key);
    if (!ini.HasSection(texts.LangSection) && message != key) std::abort();
    CheckValue(ini, texts.LangSection, key);
  }

  // version_control.ini: the decision between labels the file lists (and one it does not).
  std::vector<std::string> labels{"V1", "V9"};
  for (const auto& [key, value] : ini.Entries(rulesSection))
    if (key.rfind("version", 0) == 0 && key.rfind("versionnum", 0) != 0 && labels.size() < 6)
      labels.push_back(value);
  for (const std::string& current : labels) {
    for (const std::string& chosen : labels) {
      const UpgradeDecision d = DecideUpgrade(ini, "AIRPLANE", "C60", current, chosen);
      switch (d.action) {
        case UpgradeAction::ProgramDirectly:
          if (d.label != chosen || !d.message.empty()) std::abort();
          break;
        case UpgradeAction::Refuse:
          if (d.message != UpgradeRefusalText(current, chosen) &&
              d.message != InterimIsCurrentText({}, current, chosen))
            std::abort();
          break;
        case UpgradeAction::AskInterim:
          if (d.label.empty() || d.message != UpgradeInterimQuestion(current, chosen)) std::abort();
          break;
      }
      // Without a positive batch count there are no rules.
      if (ini.ReadInteger(rulesSection, "batch", 0) <= 0 &&
          d.action != UpgradeAction::ProgramDirectly)
        std::abort();
    }
  }
  return 0;
}
