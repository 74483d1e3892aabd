/*
 * Keeps one small text record per unfinished firmware upgrade in the state folder, so that an
 * upgrade cut short can be offered again. FormatUpgradeRecord writes, and ParseUpgradeRecord
 * strictly reads, one section of escaped key=value lines. NewName picks a free file name from the
 * hex of controller and family, the UTC start time and a count, and Write saves the record whole.
 * Find reads back one kind's records newest first, and Remove deletes one by name. Find only reads
 * names that carry the kind prefix NewName builds.
 */
#include "upgrade/UpgradeRecord.h"

#include <sys/stat.h>

#include <algorithm>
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

// The only header a record may hold; ParseUpgradeRecord rejects any other bracketed line and also
// a second copy of this one.
constexpr char kSection[] = "[unfinished_upgrade]";
// Checked after unescaping, so a value's line may be up to four times this long.
constexpr size_t kMaxValueBytes = 256;  // a label, or a 16-byte identity field, with room

// Bytes below 0x20, DEL and the backslash are written as \xNN, so that a value is one line.
std::string Escape(const std::string& value) {
  std::string out;
  for (const unsigned char c : value) {
    // A tab becomes \x09 and a backslash \x5C, so every backslash written starts an escape, which
    // is the only form Unescape accepts.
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

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses Escape and takes hex digits in either case. A raw control byte, a backslash not
// followed by x and two hex digits, or an escape cut short at the end makes it return false, with
// out holding a partial value.
bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c != '\\') {
      *out += static_cast<char>(c);
      continue;
    }
    if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
    const int high = Nibble(text[i + 2]);
    const int low = Nibble(text[i + 3]);
    if (high < 0 || low < 0) return false;
    *out += static_cast<char>(high << 4 | low);
    i += 3;
  }
  return true;
}

// Lowercase, two digits per byte: "AB" becomes "4142", so any identity bytes give a name made of
// plain characters.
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
  // Falls back to the epoch, so the result always has the 20-character form that ParseUtc reads.
  if (gmtime_r(&t, &parts) == nullptr) return "1970-01-01T00:00:00Z";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

bool ParseUtc(const std::string& text, int64_t* seconds) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char tail = 0;
  // Length 20 and a trailing Z read by %c pin the form to YYYY-MM-DDTHH:MM:SSZ, with nothing after
  // it.
  if (text.size() != 20 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute,
                  &second, &tail) != 7 ||
      tail != 'Z')
    return false;
  // A second of 60 passes this check but carries into the next minute, so the round trip below
  // rejects it.
  if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 60)
    return false;
  // As timegm counts, on every system: a day past the month's end runs into the next month.
  using namespace std::chrono;
  const sys_days date = sys_days{std::chrono::year{year} / month / 1} + days{day - 1};
  *seconds = duration_cast<std::chrono::seconds>(date.time_since_epoch() + hours{hour} +
                                                 minutes{minute} + std::chrono::seconds{second})
                 .count();
  // A 31st of a 30-day month counts on into the next month's 1st and formats back as different
  // text, so it fails here.
  return UtcText(*seconds) == text;  // no 31st of February
}

// Maps a name back through UpgradePhaseName, so the two stay in step; an unknown name gives
// nullopt.
std::optional<UpgradePhase> PhaseNamed(const std::string& name) {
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
  // A value outside the three named phases is written as image1.
  return "image1";
}

std::string LocalTimeText(int64_t secondsSince1970) {
  const std::time_t t = static_cast<std::time_t>(secondsSince1970);
  std::tm parts{};
  // If the local time cannot be had, the UTC form is shown instead; otherwise the text is precise
  // to the minute only.
  if (localtime_r(&t, &parts) == nullptr) return UtcText(secondsSince1970);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
  return text;
}

// Writes exactly what ParseUpgradeRecord accepts: ';' comment lines, one section header and
// escaped values.
std::string FormatUpgradeRecord(const UpgradeRecord& record) {
  std::string text =
      "; An upgrade of this ESC that did not finish. Vestrel offers to program the release again\n"
      "; when an ESC of this controller and family is identified; a confirmed upgrade removes "
      "it.\n";
  text += std::string(kSection) + "\n";
  text += "controller=" + Escape(record.controller) + "\n";
  text += "family=" + Escape(record.family) + "\n";
  text += "version_before=" + Escape(record.versionBefore) + "\n";
  text += "label=" + Escape(record.label) + "\n";
  // target is left out when it equals the label, since the parser fills a missing target with the
  // label.
  if (!record.target.empty() && record.target != record.label)
    text += "target=" + Escape(record.target) + "\n";
  text += std::string("phase=") + UpgradePhaseName(record.phase) + "\n";
  text += "started=" + UtcText(record.startedAt) + "\n";
  return text;
}

std::optional<UpgradeRecord> ParseUpgradeRecord(std::string_view text, std::string* why) {
  // Find reads at most one byte more than this limit, so an oversized file always stops here.
  if (text.size() > kUpgradeRecordMaxBytes)
    return Fail(why, "larger than " + std::to_string(kUpgradeRecordMaxBytes) + " bytes");
  if (text.find('\0') != std::string_view::npos) return Fail(why, "holds a zero byte");
  std::map<std::string, std::string> values;
  bool inSection = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      if (inSection || line != kSection) return Fail(why, "not an upgrade record");
      inSection = true;
      continue;
    }
    if (!inSection) return Fail(why, "not an upgrade record");
    const size_t eq = line.find('=');
    // eq 0 means an empty key. An empty value is allowed at this point, though an empty label is
    // refused below.
    if (eq == std::string_view::npos || eq == 0) return Fail(why, "a line without a key");
    std::string key(line.substr(0, eq));
    std::string value;
    if (!Unescape(line.substr(eq + 1), &value)) return Fail(why, "a damaged value of " + key);
    if (value.size() > kMaxValueBytes) return Fail(why, "a value of " + key + " too long");
    // A repeated key rejects the whole record rather than letting one value win.
    if (!values.emplace(std::move(key), std::move(value)).second)
      return Fail(why, "a key given twice");
  }
  if (!inSection) return Fail(why, "not an upgrade record");
  UpgradeRecord record;
  // These four keys are required, but version_before may be empty; keys not read here are ignored.
  const std::pair<const char*, std::string*> texts[] = {{"controller", &record.controller},
                                                        {"family", &record.family},
                                                        {"version_before", &record.versionBefore},
                                                        {"label", &record.label}};
  for (const auto& [key, field] : texts) {
    const auto found = values.find(key);
    if (found == values.end()) return Fail(why, std::string("no ") + key);
    *field = found->second;
  }
  // A record of a one-step upgrade, or of a former version, ends where it started.
  const auto target = values.find("target");
  record.target = target != values.end() ? target->second : record.label;
  if (record.controller.empty() || record.family.empty() || record.label.empty())
    return Fail(why, "an empty controller, family or label");
  const auto phase = values.find("phase");
  const std::optional<UpgradePhase> named =
      phase == values.end() ? std::nullopt : PhaseNamed(phase->second);
  // A missing phase key and an unknown phase name are refused alike.
  if (!named) return Fail(why, "no known phase");
  record.phase = *named;
  const auto started = values.find("started");
  if (started == values.end() || !ParseUtc(started->second, &record.startedAt))
    return Fail(why, "no valid start time");
  return record;
}

namespace {

// Every record of one kind of ESC starts with this: identity fields are any bytes, so the name
// holds them in hexadecimal.
std::string KindPrefix(const std::string& controller, const std::string& family) {
  // Controller "AB" and family "C" give upgrade-4142-43.
  return "upgrade-" + Hex(controller) + "-" + Hex(family);
}

}  // namespace

std::string UpgradeRecordStore::NewName(const UpgradeRecord& record) const {
  std::string stamp = UtcText(record.startedAt);
  // Leaves the stamp as YYYYMMDDTHHMMSSZ, without separators.
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  const std::string base = KindPrefix(record.controller, record.family) + "-" + stamp;
  // Two upgrades of the same kind in the same second (two adaptors) each get their own file.
  std::error_code error;
  // Takes the first unused count from 1. symlink_status makes a link, even a dangling one, count
  // as used.
  for (int n = 1;; ++n) {
    const std::string name = base + "-" + std::to_string(n) + ".ini";
    // With no folder, the -1 name is returned unchecked, and Write then fails.
    if (folder_.empty() ||
        !std::filesystem::exists(std::filesystem::symlink_status(FsPath(folder_ + name), error)))
      return name;
  }
}

bool UpgradeRecordStore::Write(const std::string& name, const UpgradeRecord& record,
                               std::string* why) const {
  const auto failed = [&](const std::string& reason) {
    NoteEvent("upgrade record not written: " + reason);
    if (why) *why = reason;
    return false;
  };
  if (folder_.empty()) return failed(unusable_.empty() ? "there is no state folder" : unusable_);
  std::error_code error;
  std::filesystem::path folder = FsPath(folder_);
  // folder_ ends in a separator, as names are appended to it directly, so its parent_path is the
  // folder itself.
  if (!folder.has_filename()) folder = folder.parent_path();  // the trailing separator
  if (!std::filesystem::is_directory(folder, error)) {
    // Parents are made with errors ignored. Only making the folder itself can fail the write, and
    // EEXIST counts as success.
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
    // The folder itself is the user's alone: what they upgraded is nobody else's business.
    if (const int made = platform::MakeUserFolder(folder_); made != 0 && made != EEXIST)
      return failed("cannot make " + folder_ + ": " + std::strerror(made));
  }
  const std::string path = folder_ + name;
  const SaveResult saved = SaveFileWhole(path, FormatUpgradeRecord(record));
  if (!saved.ok())
    return failed(path + ": " +
                  (saved.errnum ? std::strerror(saved.errnum) : "not a regular file"));
  NoteEvent("upgrade record " + name + ": " + record.label + ", " + UpgradePhaseName(record.phase));
  return true;
}

std::vector<StoredUpgradeRecord> UpgradeRecordStore::Find(const std::string& controller,
                                                          const std::string& family) const {
  std::vector<StoredUpgradeRecord> found;
  if (folder_.empty()) return found;
  namespace fs = std::filesystem;
  const std::string prefix = KindPrefix(controller, family);
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator it(FsPath(folder_), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = Utf8Path(it->path().filename());
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < 4 ||
        name.compare(name.size() - 4, 4, ".ini") != 0)
      continue;
    // The rest of the name is the time and a number, or nothing (one record per kind).
    const char next = name[prefix.size()];
    // Hex digits are never '-' or '.', so a longer family that shares the prefix, such as 4344
    // after 43, is skipped.
    if (next != '-' && next != '.') continue;
    names.push_back(name);
    // Names come in directory order, so that order decides which records fall under the cap.
    if (names.size() >= kUpgradeRecordsPerKind) {
      NoteEvent("upgrade records: more than " + std::to_string(kUpgradeRecordsPerKind) +
                " of one kind in " + folder_ + "; the rest are not read");
      break;
    }
  }
  for (const std::string& name : names) {
    const std::string path = folder_ + name;
    // Only a regular file of its own: a pipe or a device in its place would stall the tool, and
    // a link may point at anything.
    if (!fs::is_regular_file(fs::symlink_status(FsPath(path), error))) {
      NoteEvent("upgrade record ignored: " + path + " is not a regular file");
      continue;
    }
    std::ifstream file(FsPath(path), std::ios::binary);
    // One byte over the limit is read, so an oversized file reaches the parser too long and is
    // refused there.
    std::vector<char> bytes(kUpgradeRecordMaxBytes + 1);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A short file ends with eof and fail set but not bad, so it is still parsed.
    if (!file.is_open() || file.bad()) {
      NoteEvent("upgrade record ignored: " + path + " cannot be read");
      continue;
    }
    const size_t n = static_cast<size_t>(file.gcount());
    std::string why;
    std::optional<UpgradeRecord> record =
        ParseUpgradeRecord(std::string_view(bytes.data(), n), &why);
    if (!record) {
      NoteEvent("upgrade record ignored: " + path + ": " + why);
      continue;
    }
    if (record->controller != controller || record->family != family) {
      NoteEvent("upgrade record ignored: " + path + " names another ESC");
      continue;
    }
    found.push_back({name, std::move(*record)});
  }
  // Newest first; within one second the larger name comes first, so count 2 comes before count 1.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.record.startedAt != b.record.startedAt ? a.record.startedAt > b.record.startedAt
                                                    : a.name > b.name;
  });
  return found;
}

void UpgradeRecordStore::Remove(const std::string& name) const {
  // An empty name does nothing, and a name holding '/' is ignored, so only entries directly in the
  // folder are removed.
  if (folder_.empty() || name.empty() || name.find('/') != std::string::npos) return;
  const std::string path = folder_ + name;
  std::error_code error;
  // A directory is never removed, and remove takes away a link itself, not its target.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(FsPath(path), error))) return;
  if (std::filesystem::remove(FsPath(path), error)) NoteEvent("upgrade record removed: " + path);
}

}  // namespace vestrel
