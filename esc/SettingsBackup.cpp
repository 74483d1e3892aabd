/*
 * Keeps copies of an ESC's settings as files in a backups folder under the user's state folder,
 * and lists them back. Each file name joins a prefix made from the controller and family in
 * hexadecimal, a fixed-width UTC stamp with a counter, and the reason, so sorting one ESC's names
 * sorts its backups by time. Keep validates the settings, skips the copy when the newest backup
 * holds the same values, makes and checks the folders, writes under a fresh name and then trims
 * older files. List reads only from a folder that passes the same ownership check and skips any
 * file that does not parse or names another ESC.
 */
#include "esc/SettingsBackup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/IniFile.h"
#include "core/Paths.h"
#include "core/SaveFile.h"
#include "core/Text.h"
#include "core/platform/Files.h"
#include "core/platform/Folders.h"

namespace vestrel {
namespace {

constexpr char kBackupSection[] = "backup";

std::string WithSeparator(std::string folder) {
  // Appends '/' to a non-empty folder so that names can be joined onto it; an empty folder stays
  // empty, which the constructor reads as keeping nothing.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Identity fields are any bytes: names hold them in hexadecimal.
std::string Hex(const std::string& bytes) {
  std::string out;
  for (const char c : bytes)
    AppendHexByte(out, static_cast<uint8_t>(c), false);
  return out;
}

std::string Prefix(const std::string& controller, const std::string& family) {
  // Two hex digits per byte, so a controller "AB" gives "4142". Hex holds no '-', so the dashes in
  // the prefix cannot run into a field.
  return "settings-" + Hex(controller) + "-" + Hex(family) + "-";
}

// "20261216T084012.345Z-00": fixed width, so that names sort by time.
std::string FileStamp(uint64_t nowMs, int counter) {
  const std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char stamp[48];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
  // strftime writes the 15 characters of date and time, and the millisecond and 'Z' bring the
  // stamp to 20 characters. Keep cuts at that length to compare stamps without the counter.
  std::snprintf(stamp + n, sizeof stamp - n, ".%03uZ-%02d", static_cast<unsigned>(nowMs % 1000),
                counter);
  return stamp;
}

std::string WithoutSeparator(std::string folder) {
  // Stops at one character, so a root folder "/" is not emptied.
  while (folder.size() > 1 && platform::IsSeparator(folder.back()))
    folder.pop_back();
  return folder;
}

// Why `folder` is not one the tool may keep the user's settings in; "" when it is: a folder (not
// a link to one) of this user's, which nobody else may write to.
std::string NotPrivate(const std::string& folder) {
  const std::string path = WithoutSeparator(folder);
  const platform::FolderLook look = platform::LookAtFolder(path);
  // An Open folder is refused only when others may write to it. Missing and Error fall through to
  // the system's text for errnum.
  switch (look.state) {
    case platform::FolderState::Private:
      return {};
    case platform::FolderState::Open:
      return look.othersMayWrite ? path + " can be written by other users" : std::string();
    case platform::FolderState::Link:
      return path + " is a link; nothing is written through it";
    case platform::FolderState::NotFolder:
      return path + " is not a folder";
    case platform::FolderState::OtherOwner:
      return path + " belongs to another user";
    case platform::FolderState::Missing:
    case platform::FolderState::Error:
      break;
  }
  return path + ": " + std::strerror(look.errnum);
}

// Makes `folder` (owner only) when it is missing, and checks that it is the user's own.
std::string PrivateFolder(const std::string& folder) {
  const std::string path = WithoutSeparator(folder);
  // Only a missing folder is made; anything already there goes straight to the check, which
  // refuses links, non-folders and folders of other users.
  if (platform::LookAtFolder(path).state == platform::FolderState::Missing) {
    std::error_code error;
    const std::filesystem::path parent = FsPath(path).parent_path();
    // Failures while making the parents are not reported here; making the folder itself and the
    // check that follows decide the result.
    if (!parent.empty()) std::filesystem::create_directories(parent, error);
    // EEXIST counts as success, as when the folder appeared between the look and the making; the
    // check below still judges whatever is there.
    if (const int made = platform::MakeUserFolder(path); made != 0 && made != EEXIST)
      return "cannot make " + path + ": " + std::strerror(made);
  }
  return NotPrivate(path);
}

bool RegularNotLink(const std::string& path) {
  return platform::LookAtPath(path) == platform::PathKind::File;
}

// The names of the backup files of one ESC in `folder`, oldest first.
std::vector<std::string> BackupNames(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code error;
  // An iteration error ends the loop, and the names found so far are returned; nothing is thrown.
  for (std::filesystem::directory_iterator it(FsPath(folder), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = Utf8Path(it->path().filename());
    // A name must be longer than the prefix and ".ini" together, so the bare prefix followed by
    // ".ini" is not taken.
    if (name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - 4, 4, ".ini") == 0)
      names.push_back(name);
  }
  // Stamps of fixed width after a shared prefix make a plain text sort put the oldest first.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<SettingsBackup> ReadBackup(const std::string& path) {
  // Links and anything that is not a regular file are left out before reading.
  if (!RegularNotLink(path)) return std::nullopt;
  const SettingsFileParse parsed = ReadSettingsFile(path);
  if (!parsed.error.empty()) return std::nullopt;
  SettingsBackup backup;
  backup.path = path;
  backup.settings = parsed.file;
  // The file is read a second time as an ini file for the [backup] keys, which the settings parser
  // skips as another section. Missing keys give empty texts.
  const IniFile ini = IniFile::Load(path);
  backup.reason = ini.ReadString(kBackupSection, "reason", "");
  backup.taken = ini.ReadString(kBackupSection, "taken", "");
  return backup;
}

}  // namespace

std::string UtcTimeText(uint64_t nowMs) {
  // Uses the same UTC conversion as FileStamp, in the readable form written as the backup's taken
  // time.
  const std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string SerialiseSettingsBackup(const SettingsFile& settings, const std::string& reason,
                                    const std::string& taken) {
  return SerialiseSettingsFile(settings) + "[" + kBackupSection + "]\nreason=" + reason +
         "\ntaken=" + taken + "\n";
}

// With stateFolder "state", the backups go to "state/settings-backups/"; an empty stateFolder
// leaves folder_ empty.
SettingsBackupStore::SettingsBackupStore(std::string stateFolder)
    : stateFolder_(WithSeparator(std::move(stateFolder))),
      folder_(stateFolder_.empty() ? std::string() : stateFolder_ + "settings-backups/") {}

SettingsBackupSave SettingsBackupStore::Keep(const SettingsFile& settings,
                                             const std::string& reason, uint64_t nowMs,
                                             size_t keep) const {
  SettingsBackupSave saved;
  if (folder_.empty()) {
    saved.error = "there is no state folder of the user's own (HOME is not set)";
    return saved;
  }
  if (std::string why = ValidateSettingsFile(settings); !why.empty()) {
    saved.error = why;
    return saved;
  }
  // Only the values are compared. When the newest backup of this controller and family holds the
  // same values, its path is returned with no error and nothing is written.
  const std::vector<SettingsBackup> newest = List(settings.controller, settings.family, 1);
  if (!newest.empty() && newest[0].settings.values == settings.values) {
    saved.path = newest[0].path;  // already kept
    return saved;
  }
  // The state folder is checked, and made when missing, before the backups folder inside it, so
  // the backups folder is made only inside a state folder that passed.
  if (std::string why = PrivateFolder(stateFolder_); !why.empty()) {
    saved.error = why;
    return saved;
  }
  if (std::string why = PrivateFolder(folder_); !why.empty()) {
    saved.error = why;
    return saved;
  }
  const std::string prefix = Prefix(settings.controller, settings.family);
  std::vector<std::string> names = BackupNames(folder_, prefix);
  // Backups within one millisecond count up, which keeps the names in time order.
  int counter = 0;
  // The stamp without its counter: each existing name from the same millisecond raises the
  // counter, so with two already there the new name ends "-02". Past 99 the counter stays at 99,
  // and the fresh-name check below refuses the repeat.
  const std::string stamp = prefix + FileStamp(nowMs, 0).substr(0, 20);
  for (const std::string& name : names)
    if (name.compare(0, stamp.size(), stamp) == 0) counter++;
  saved.path = folder_ + prefix + FileStamp(nowMs, std::min(counter, 99)) + "-" + reason + ".ini";
  // A fresh name: whatever already has it (a link planted there) is never written through.
  if (platform::LookAtPath(saved.path) != platform::PathKind::None) {
    saved.error = saved.path + " exists already";
    return saved;
  }
  const SaveResult result =
      SaveFileWhole(saved.path, SerialiseSettingsBackup(settings, reason, UtcTimeText(nowMs)));
  if (!result.ok()) {
    // Running out of space gets its own text; otherwise the system's error is used, and with no
    // errno the target was not a regular file.
    saved.error = result.error == SaveError::NoSpace ? "there is no room left on the disk"
                  : result.errnum != 0               ? std::strerror(result.errnum)
                                                     : "it is not a regular file";
    return saved;
  }
  // Trimming runs only after a successful write, uses the same name test as BackupNames, and keeps
  // at least one file even when keep is 0.
  platform::KeepNewestFiles(
      WithoutSeparator(folder_),
      [&prefix](const std::string& name) {
        return name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
               name.compare(name.size() - 4, 4, ".ini") == 0;
      },
      std::max<size_t>(keep, 1));
  return saved;
}

std::vector<SettingsBackup> SettingsBackupStore::List(const std::string& controller,
                                                      const std::string& family,
                                                      size_t most) const {
  std::vector<SettingsBackup> backups;
  // List neither makes the folder nor reads from one that fails the ownership check; in both cases
  // the result is empty.
  if (folder_.empty() || !NotPrivate(folder_).empty()) return backups;
  std::vector<std::string> names = BackupNames(folder_, Prefix(controller, family));
  // Walks the names newest first and stops at `most`; a file skipped below does not count toward
  // `most`.
  for (auto it = names.rbegin(); it != names.rend() && backups.size() < most; ++it) {
    std::optional<SettingsBackup> backup = ReadBackup(folder_ + *it);
    // The names only encode the identity, so the file's own controller and family must match as
    // well.
    if (backup && backup->settings.controller == controller && backup->settings.family == family)
      backups.push_back(std::move(*backup));
  }
  return backups;
}

}  // namespace vestrel
