/*
 * Keeps, per ESC, a record of an upgrade that did not finish, as a small INI text in a folder of
 * the user's, so that the release can be offered again. FormatUpgradeRecord writes each value
 * escaped onto one line, with the start time as ISO UTC text, and ParseUpgradeRecord reads exactly
 * that shape back, rejecting anything else. UpgradeRecordStore names each file after the
 * controller and family in hexadecimal. Write creates the folder when needed and saves the whole
 * text, Find reads only a regular file and checks that it names the ESC asked for, and Remove
 * deletes it. Failures are noted in the diagnostic log and reported as false or no record.
 */
#include "firmware/UpgradeRecord.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <vector>

#include "core/DiagnosticLog.h"
#include "core/Paths.h"
#include "core/SaveFile.h"
#include "core/platform/Files.h"

namespace vestrel {
namespace {

constexpr char kSection[] = "[unfinished_upgrade]";
// The limit applies to a value after unescaping.
constexpr size_t kMaxValueBytes = 256;  // a label, or a 16-byte identity field, with room

// Bytes below 0x20, DEL and the backslash are written as \xNN, so that a value is one line.
std::string Escape(const std::string& value) {
  // "a\nb" becomes "a\x0Ab" and a backslash becomes "\x5C". Bytes from 0x80 up pass unchanged.
  // Unescape reverses this exactly, so any bytes round-trip.
  std::string out;
  for (const unsigned char c : value) {
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Digits in either case are accepted; -1 marks a character that is not a hex digit.
int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Escape never writes raw control bytes, so their presence means the value is damaged.
    if (c < 0x20 || c == 0x7F) return false;
    if (c != '\\') {
      *out += static_cast<char>(c);
      continue;
    }
    // Three characters must follow the backslash, "x" and two digits. A trailing "\x4", a lone
    // backslash or any other escape fails.
    if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
    const int high = Nibble(text[i + 2]);
    const int low = Nibble(text[i + 3]);
    if (high < 0 || low < 0) return false;
    *out += static_cast<char>(high << 4 | low);
    i += 3;
  }
  return true;
}

// Two lower-case digits per byte: "AB" becomes "4142". Any byte, '/' included, thus becomes a
// valid file-name character.
std::string Hex(const std::string& bytes) {
  std::string out;
  char hex[3];
  for (const unsigned char c : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    out += hex;
  }
  return out;
}

std::string UtcText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // A time that gmtime_r cannot convert is written as the epoch.
  if (gmtime_r(&t, &parts) == nullptr) return "1970-01-01T00:00:00Z";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

bool ParseUtc(const std::string& text, int64_t* seconds) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  // The text must be exactly 20 characters and end in 'Z', as UtcText writes it:
  // "2024-05-01T10:20:30Z".
  if (text.size() != 20 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute,
                  &second, &tail) != 7 ||
      tail != 'Z')
    return false;
  if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 60)
    return false;
  // As timegm counts, on every system: a day past the month's end runs into the next month.
  using namespace std::chrono;
  // The date is built from the first of the month plus day-1 days, so an overlong day rolls into
  // the next month instead of being invalid.
  const sys_days date = sys_days{std::chrono::year{year} / month / 1} + days{day - 1};
  *seconds = duration_cast<std::chrono::seconds>(date.time_since_epoch() + hours{hour} +
                                                 minutes{minute} + std::chrono::seconds{second})
                 .count();
  // The round trip catches such a roll-over: "2024-02-31" becomes 1 February plus 30 days,
  // 2024-03-02, and prints differently, so it fails.
  return UtcText(*seconds) == text;  // no 31st of February
}

std::optional<UpgradePhase> PhaseNamed(const std::string& name) {
  // Matches exactly the names that UpgradePhaseName writes.
  for (const UpgradePhase phase : {UpgradePhase::Image1, UpgradePhase::Image2, UpgradePhase::Sent})
    if (name == UpgradePhaseName(phase)) return phase;
  return std::nullopt;
}

std::optional<UpgradeRecord> Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return std::nullopt;
}

}  // namespace

const char* UpgradePhaseName(UpgradePhase phase) {
  switch (phase) {
    case UpgradePhase::Image1:
      return "image1";
    case UpgradePhase::Image2:
      return "image2";
    case UpgradePhase::Sent:
      return "sent";
  }
  // A value outside the three enumerators is named "image1".
  return "image1";
}

std::string LocalTimeText(int64_t secondsSince1970) {
  const std::time_t t = static_cast<std::time_t>(secondsSince1970);
  std::tm parts{};
  // When localtime_r fails, the UTC text is shown instead.
  if (localtime_r(&t, &parts) == nullptr) return UtcText(secondsSince1970);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
  return text;
}

std::string FormatUpgradeRecord(const UpgradeRecord& record) {
  // The ';' lines are skipped when the record is parsed back.
  std::string text =
      "; An upgrade of this ESC that did not finish. Vestrel offers to program the release again\n"
      "; when an ESC of this controller and family is identified; a confirmed upgrade removes "
      "it.\n";
  text += std::string(kSection) + "\n";
  text += "controller=" + Escape(record.controller) + "\n";
  text += "family=" + Escape(record.family) + "\n";
  text += "version_before=" + Escape(record.versionBefore) + "\n";
  text += "label=" + Escape(record.label) + "\n";
  // Phase names and the time text are fixed ASCII, so they need no escaping.
  text += std::string("phase=") + UpgradePhaseName(record.phase) + "\n";
  text += "started=" + UtcText(record.startedAt) + "\n";
  return text;
}

std::optional<UpgradeRecord> ParseUpgradeRecord(std::string_view text, std::string* why) {
  if (text.size() > kUpgradeRecordMaxBytes)
    return Fail(why, "larger than " + std::to_string(kUpgradeRecordMaxBytes) + " bytes");
  // A zero byte is rejected outright, before any line is looked at.
  if (text.find('\0') != std::string_view::npos) return Fail(why, "holds a zero byte");
  std::map<std::string, std::string> values;
  bool inSection = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Lines ending in CR LF are accepted as well.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // A second header, or any other section, rejects the whole record.
      if (inSection || line != kSection) return Fail(why, "not an upgrade record");
      inSection = true;
      continue;
    }
    // A key before the header rejects the record.
    if (!inSection) return Fail(why, "not an upgrade record");
    const size_t eq = line.find('=');
    // A value may be empty, but the key may not. Keys are not trimmed, so "label =" has the key
    // "label ".
    if (eq == std::string_view::npos || eq == 0) return Fail(why, "a line without a key");
    std::string key(line.substr(0, eq));
    std::string value;
    if (!Unescape(line.substr(eq + 1), &value)) return Fail(why, "a damaged value of " + key);
    if (value.size() > kMaxValueBytes) return Fail(why, "a value of " + key + " too long");
    // A repeated key fails. Unknown keys are stored but never read, so they are accepted.
    if (!values.emplace(std::move(key), std::move(value)).second)
      return Fail(why, "a key given twice");
  }
  if (!inSection) return Fail(why, "not an upgrade record");
  UpgradeRecord record;
  const std::pair<const char*, std::string*> texts[] = {{"controller", &record.controller},
                                                        {"family", &record.family},
                                                        {"version_before", &record.versionBefore},
                                                        {"label", &record.label}};
  for (const auto& [key, field] : texts) {
    const auto found = values.find(key);
    if (found == values.end()) return Fail(why, std::string("no ") + key);
    *field = found->second;
  }
  // version_before may be empty; the other three may not.
  if (record.controller.empty() || record.family.empty() || record.label.empty())
    return Fail(why, "an empty controller, family or label");
  const auto phase = values.find("phase");
  const std::optional<UpgradePhase> named =
      phase == values.end() ? std::nullopt : PhaseNamed(phase->second);
  if (!named) return Fail(why, "no known phase");
  record.phase = *named;
  const auto started = values.find("started");
  if (started == values.end() || !ParseUtc(started->second, &record.startedAt))
    return Fail(why, "no valid start time");
  return record;
}

std::string UpgradeRecordStore::PathFor(const std::string& controller,
                                        const std::string& family) const {
  // Identity fields are any bytes: the name holds them in hexadecimal.
  return folder_ + "upgrade-" + Hex(controller) + "-" + Hex(family) + ".ini";
}

bool UpgradeRecordStore::Write(const UpgradeRecord& record) const {
  if (folder_.empty()) return false;
  std::error_code error;
  std::filesystem::path folder = FsPath(folder_);
  // "/home/u/rec/" has an empty file name, so this gives "/home/u/rec".
  if (!folder.has_filename()) folder = folder.parent_path();  // the trailing separator
  // The folder is made only when it is missing.
  if (!std::filesystem::is_directory(folder, error)) {
    // Errors from create_directories are not checked here; MakeUserFolder reports the failure if
    // the folder still cannot be made. EEXIST is accepted in case the folder appeared in the
    // meantime.
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
    // The folder itself is the user's alone: what they upgraded is nobody else's business.
    if (const int made = platform::MakeUserFolder(folder_); made != 0 && made != EEXIST) {
      NoteEvent("upgrade record not written: cannot make " + folder_ + ": " + std::strerror(made));
      return false;
    }
  }
  const std::string path = PathFor(record.controller, record.family);
  const SaveResult saved = SaveFileWhole(path, FormatUpgradeRecord(record));
  // A failure without an error number is logged as "not a regular file".
  if (!saved.ok()) {
    NoteEvent("upgrade record not written to " + path + ": " +
              (saved.errnum ? std::strerror(saved.errnum) : "not a regular file"));
    return false;
  }
  NoteEvent("upgrade record: " + record.label + ", " + UpgradePhaseName(record.phase));
  return true;
}

std::optional<UpgradeRecord> UpgradeRecordStore::Find(const std::string& controller,
                                                      const std::string& family) const {
  if (folder_.empty()) return std::nullopt;
  const std::string path = PathFor(controller, family);
  std::error_code error;
  // status follows links, so a link to a regular file is read.
  const std::filesystem::file_status status = std::filesystem::status(FsPath(path), error);
  if (!std::filesystem::exists(status)) return std::nullopt;
  // Only a regular file is read: a pipe or a device in its place would stall the tool.
  if (!std::filesystem::is_regular_file(status)) {
    NoteEvent("upgrade record ignored: " + path + " is not a regular file");
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  // One byte beyond the limit is read, so an oversized file reaches the parser too long and is
  // rejected there as too large, not cut short.
  std::vector<char> bytes(kUpgradeRecordMaxBytes + 1);
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Only bad() counts as a read error; eof and fail are expected when the file is shorter than the
  // buffer.
  if (file.bad()) {
    NoteEvent("upgrade record ignored: " + path + " cannot be read");
    return std::nullopt;
  }
  const size_t n = static_cast<size_t>(file.gcount());
  std::string why;
  std::optional<UpgradeRecord> record = ParseUpgradeRecord(std::string_view(bytes.data(), n), &why);
  if (!record) {
    NoteEvent("upgrade record ignored: " + path + ": " + why);
    return std::nullopt;
  }
  // The file's contents must name the ESC asked for. A record copied or renamed under another
  // ESC's name is ignored.
  if (record->controller != controller || record->family != family) {
    NoteEvent("upgrade record ignored: " + path + " names another ESC");
    return std::nullopt;
  }
  return record;
}

void UpgradeRecordStore::Remove(const std::string& controller, const std::string& family) const {
  if (folder_.empty()) return;
  const std::string path = PathFor(controller, family);
  std::error_code error;
  // symlink_status judges a link itself, so a link is removed rather than its target. A directory
  // at the path is left alone, since remove would delete it if it were empty.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(FsPath(path), error))) return;
  // A failed removal is silent; only an actual removal is logged.
  if (std::filesystem::remove(FsPath(path), error)) NoteEvent("upgrade record removed: " + path);
}

}  // namespace vestrel
