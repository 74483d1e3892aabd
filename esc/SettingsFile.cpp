/*
 * Reads and writes the settings text format: a [vestrel-settings] section holding the family,
 * controller and driver version as escaped texts, and one small number per setting list.
 * ParseSettingsFile checks that the bytes are text, walks the lines, keeps only the keys of its
 * section and ends with ValidateSettingsFile. CaptureSettings takes the identity from the session
 * state and the choices from the screen's lists. LoadSettingsIntoLists does the reverse, after
 * checking that the file fits the identified ESC. ReadSettingsFile and WriteSettingsFile connect
 * the format to files on disk.
 */
#include "esc/SettingsFile.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <QFile>
#include <QFileInfo>

#include "core/SaveFile.h"
#include "core/Text.h"
#include "esc/SettingsModel.h"

namespace vestrel {
namespace {

// Only what a line gets around its text from the writer or an editor: blanks, tabs and the
// carriage return of a Windows line end. Every other control byte in a value belongs to it (the
// writer escapes them all, so one found raw is kept as read), unlike lang.ini where the ends lose
// any white space.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool ValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    // extra is the number of continuation bytes the lead byte announces, and code collects the
    // value bits.
    size_t extra = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte is at i + extra, so it must lie inside the text; a two-byte lead
    // as the final byte fails.
    if (i + extra >= text.size()) return false;  // cut short
    for (size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<uint8_t>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // Overlong forms decode below the smallest value their length can hold: C0 80 decodes to 0,
    // which is under 0x80, and is refused.
    static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// Identity texts are bytes from the ESC: printable ASCII is written as it is, everything else
// (and the backslash) as \xHH, so that any identity survives the file unchanged.
std::string Escape(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char ch = bytes[i];
    const auto c = static_cast<uint8_t>(ch);
    // A blank at either end would be trimmed away when the file is read.
    const bool innerBlank = c == ' ' && i > 0 && i + 1 < bytes.size();
    if ((c > 0x20 && c < 0x7F && c != '\\') || innerBlank) {
      out += ch;
    } else {
      out += "\\x";
      AppendHexByte(out, c, true);
    }
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // An escape needs 'x' and two hex digits after the backslash, so i + 3 must still be inside
    // the text. A lone backslash, or \x4 at the end, makes the value damaged.
    if (i + 3 >= text.size() || text[i + 1] != 'x') return std::nullopt;
    const int high = HexNibble(text[i + 2]);
    const int low = HexNibble(text[i + 3]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    // Together with the loop's ++i, this moves past all four characters of the escape.
    i += 3;
  }
  return out;
}

// A whole decimal number of at most a few digits; nullopt for anything else.
std::optional<int> SmallNumber(std::string_view text) {
  // Six digits at most keep the value below a million, so int cannot overflow. Signs, blanks and
  // points are refused; leading zeros are accepted.
  if (text.empty() || text.size() > 6) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A value as a message quotes it: long ones cut.
std::string Shortened(std::string_view value) {
  constexpr size_t kShown = 24;
  if (value.size() <= kShown) return std::string(value);
  size_t cut = kShown;
  // value[cut] is the first byte dropped. While it is a continuation byte the cut moves back, so a
  // multi-byte character is never split.
  while (cut > 0 && (static_cast<uint8_t>(value[cut]) & 0xC0) == 0x80)
    --cut;  // not inside a character
  return std::string(value.substr(0, cut)) + "...";
}

std::string RangeText(int optionCount) {
  // An optionCount of 3 gives "0 to 2".
  return "0 to " + std::to_string(optionCount - 1);
}

}  // namespace

SettingsFileParse ParseSettingsFile(std::string_view text) {
  SettingsFileParse result;
  auto fail = [&result](std::string message) {
    result.error = std::move(message);
    return result;
  };
  // ReadSettingsFile reads one byte past the limit, so a larger file arrives here over the limit
  // and is refused.
  if (text.size() > kSettingsFileSizeLimit)
    return fail(
        "The file is too large to be a settings file (a settings file is a few hundred "
        "bytes).");
  // A zero byte or invalid UTF-8 marks a binary file, which is refused before any line is read.
  if (text.find('\0') != std::string_view::npos || !ValidUtf8(text))
    return fail("The file is not a settings file: it is not text.");
  // A UTF-8 byte order mark left by an editor is dropped.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  bool inSection = false;
  bool sawSection = false;
  bool haveFamily = false;
  bool haveController = false;
  bool haveDriver = false;
  std::array<bool, kSettingListCount> have{};
  size_t lineNumber = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // The last line may lack '\n'; it then takes the rest of the text.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Every line counts, blank and comment lines too, so the numbers in messages match an
    // editor's.
    ++lineNumber;
    const std::string where = "line " + std::to_string(lineNumber);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return fail("The file is not a settings file (" + where + ").");
      // Section names are trimmed and compared in lower case. Any later header ends the section,
      // unless it names this section again, which is an error.
      const std::string name = AsciiLower(Trim(line.substr(1, line.size() - 2)));
      inSection = name == kSettingsFileSection;
      if (inSection) {
        if (sawSection) return fail("The file holds the [vestrel-settings] section twice.");
        sawSection = true;
      }
      continue;
    }
    // Keys in other sections, such as the [backup] section a settings backup adds, are skipped.
    if (!inSection) continue;  // other sections are not ours
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      return fail("The file is not a settings file (" + where + " is not key=value).");
    // Keys are compared in lower case; the value keeps its inner text, and only the blanks around
    // it are dropped.
    const std::string key = AsciiLower(Trim(line.substr(0, eq)));
    const std::string_view value = Trim(line.substr(eq + 1));

    // A key seen twice stops the parse with an error, rather than letting the later value replace
    // the earlier one.
    auto once = [&](bool& seen) {
      if (seen) {
        result.error = key + " is given twice in the file.";
        return false;
      }
      seen = true;
      return true;
    };
    auto textValue = [&](std::string& target) {
      const std::optional<std::string> bytes = Unescape(value);
      if (!bytes) {
        result.error = key + " has a damaged value (" + where + ").";
        return false;
      }
      target = *bytes;
      return true;
    };
    if (key == "family") {
      // once runs first, so a duplicate is reported even when its value is damaged.
      if (!once(haveFamily) || !textValue(result.file.family)) return result;
      continue;
    }
    if (key == "controller") {
      if (!once(haveController) || !textValue(result.file.controller)) return result;
      continue;
    }
    if (key == "driver_version") {
      if (!once(haveDriver) || !textValue(result.file.driverVersion)) return result;
      continue;
    }
    const auto known = std::find(kSettingsFileKeys.begin(), kSettingsFileKeys.end(), key);
    if (known == kSettingsFileKeys.end()) continue;  // a later version's addition: left alone
    const auto i = static_cast<size_t>(known - kSettingsFileKeys.begin());
    if (!once(have[i])) return result;
    const std::optional<int> number = SmallNumber(value);
    // A value must be a plain number below the list's option count. With three options, 3 is
    // refused and the message gives the range 0 to 2.
    if (!number || *number >= kSettings[i].optionCount)
      return fail(std::string(kSettingLabels[i]) + ": " + key + "=" + Shortened(value) +
                  " is not a choice of the list (use a number from " +
                  RangeText(kSettings[i].optionCount) + ").");
    result.file.values[i] = *number;
  }

  // Family and controller are required; driver_version may be missing and then stays empty.
  if (!sawSection)
    return fail("The file is not a Vestrel settings file: it has no [vestrel-settings] section.");
  if (!haveFamily) return fail("The settings file does not say which ESC family it is for.");
  if (!haveController) return fail("The settings file does not say which controller it is for.");
  for (size_t i = 0; i < have.size(); ++i)
    if (!have[i])
      return fail(std::string("The settings file has no value for ") + kSettingLabels[i] + " (" +
                  kSettingsFileKeys[i] + ").");
  // The last check also refuses a key that was present but empty, such as "family=" with nothing
  // after it.
  result.error = ValidateSettingsFile(result.file);
  return result;
}

// Checks any SettingsFile, however it was made: both identity texts must be present and each value
// must lie between 0 and its option count minus one. The driver version is not checked.
std::string ValidateSettingsFile(const SettingsFile& file) {
  if (file.family.empty()) return "The settings file does not say which ESC family it is for.";
  if (file.controller.empty()) return "The settings file does not say which controller it is for.";
  for (size_t i = 0; i < kSettings.size(); ++i) {
    const int value = file.values[i];
    if (value < 0 || value >= kSettings[i].optionCount)
      return std::string(kSettingLabels[i]) + ": " + std::to_string(value) +
             " is not a choice of the list (use a number from " +
             RangeText(kSettings[i].optionCount) + ").";
  }
  return {};
}

std::string SerialiseSettingsFile(const SettingsFile& file) {
  // The comment lines start with ';', which the parser skips. Keys follow kSettingsFileKeys order,
  // so values[i] pairs with key i just as the parser reads them.
  std::string out =
      "; Vestrel ESC settings. Load them with File > Load settings..., then press Apply.\n"
      "; Each setting is the position of the choice in its list, counted from 0.\n";
  out += "[";
  out += kSettingsFileSection;
  out += "]\n";
  // Identity texts are escaped so that any bytes, including blanks at the ends, read back
  // unchanged.
  out += "family=" + Escape(file.family) + "\n";
  out += "controller=" + Escape(file.controller) + "\n";
  out += "driver_version=" + Escape(file.driverVersion) + "\n";
  for (size_t i = 0; i < kSettingsFileKeys.size(); ++i)
    out += std::string(kSettingsFileKeys[i]) + "=" + std::to_string(file.values[i]) + "\n";
  return out;
}

SettingsFileParse CaptureSettings(const SessionState& state, const Screen& screen) {
  SettingsFileParse result;
  result.file.family = state.FamilyTitle;
  result.file.controller = state.ControllerName;
  result.file.driverVersion = state.DriverVersion;
  for (size_t i = 0; i < kSettings.size(); ++i) {
    // -1 means the list shows no choice, which is what SetListIndex stores for a value outside the
    // list.
    const int index = screen.ListIndex(kSettings[i].list);
    if (index < 0) {
      result.error = std::string(kSettingLabels[i]) +
                     " shows no choice (the ESC reported a value the list does not have). Choose "
                     "one, then save again.";
      return result;
    }
    result.file.values[i] = index;
  }
  result.error = ValidateSettingsFile(result.file);
  return result;
}

bool SettingsReady(const SessionState& state, const Screen& screen) {
  // The settings count as ready only when connected, with no exchange marked as answering and the
  // controller lamp lit.
  return state.Connected && !state.DeviceAnswering && ControllerLampLit(screen);
}

SettingsFileParse ReadSettingsFile(const std::string& path) {
  SettingsFileParse failed;
  // The path is turned into Qt's file name using the local file name encoding.
  const QString name = QFile::decodeName(QByteArray::fromStdString(path));
  // Only a regular file: reading a device or a pipe might never end.
  if (!QFileInfo(name).isFile()) {
    failed.error = "it is not a file.";
    return failed;
  }
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) {
    failed.error = file.errorString().toStdString();
    return failed;
  }
  // One byte past the limit is enough for ParseSettingsFile to tell that the file is too large,
  // without reading all of it.
  const QByteArray bytes = file.read(static_cast<qint64>(kSettingsFileSizeLimit) + 1);
  return ParseSettingsFile(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

std::string WriteSettingsFile(const std::string& path, const SettingsFile& settings,
                              const LanguageTexts& texts) {
  // The whole text goes to SaveFileWhole, and SaveErrorText turns its result into a message using
  // the language texts.
  return SaveErrorText(SaveFileWhole(path, SerialiseSettingsFile(settings)), texts);
}

std::string CheckSettingsFileFits(const SettingsFile& file, const SessionState& state) {
  // Only family and controller must match exactly; the driver version may differ.
  if (file.family == state.FamilyTitle && file.controller == state.ControllerName) return {};
  return "These settings were saved from controller " + file.controller + " (family " +
         file.family + "), but the connected ESC is controller " + state.ControllerName +
         " (family " + state.FamilyTitle + "). Nothing was loaded.";
}

std::string LoadSettingsIntoLists(const SettingsFile& file, const SessionState& state,
                                  Screen& screen) {
  if (std::string error = ValidateSettingsFile(file); !error.empty()) return error;
  if (std::string error = CheckSettingsFileFits(file, state); !error.empty()) return error;
  for (size_t i = 0; i < kSettings.size(); ++i) {
    // Every list is checked before any is set, so a mismatch leaves all the lists as they were.
    if (screen.ListCount(kSettings[i].list) < kSettings[i].optionCount)
      return "The window's lists do not match the settings; nothing was loaded.";
  }
  for (size_t i = 0; i < kSettings.size(); ++i)
    screen.SetListIndex(kSettings[i].list, file.values[i]);
  return {};
}

}  // namespace vestrel
