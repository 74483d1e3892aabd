// Settings kept before they are overwritten: before Defaults and before an upgrade the ESC's
// seven settings are kept, with its identity and the time, in the user's state folder
// (settings-backups/), so that a Defaults pressed by mistake loses nothing. Each backup is a
// settings file (esc/SettingsFile.h) with a [backup] section saying why and when it was made;
// File > Load settings and `vestrel-cli load` read it as any settings file.
//
// Only a folder that is the user's own is used (theirs, not a link, nobody else may write to it),
// and nothing is written or removed through a link. The newest kSettingsBackupsKept of each
// controller and family are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "esc/SettingsFile.h"

namespace vestrel {

inline constexpr size_t kSettingsBackupsKept = 20;

struct SettingsBackup {
  std::string path;
  std::string reason;  // "defaults", "upgrade"
  std::string taken;   // UTC, "2026-12-16T08:40:12Z"
  SettingsFile settings;
};

struct SettingsBackupSave {
  std::string path;   // the file written, or the one that was to be written
  std::string error;  // "" when the backup was kept; else why not, in English
};

class SettingsBackupStore {
 public:
  // `stateFolder` is the user's state folder (core/DataFiles.h UserStateFolder), with or without
  // its trailing separator; empty keeps nothing.
  explicit SettingsBackupStore(std::string stateFolder);

  // The folder the backups are in, with its trailing separator.
  const std::string& Folder() const { return folder_; }

  // Keeps `settings` (identity and values), made at `nowMs` (milliseconds since the epoch)
  // because of `reason`. Nothing is kept when the newest backup of that ESC holds the same
  // values already. Then removes the oldest backups of that ESC beyond `keep`.
  SettingsBackupSave Keep(const SettingsFile& settings, const std::string& reason, uint64_t nowMs,
                          size_t keep = kSettingsBackupsKept) const;

  // The backups of one controller and family, newest first, at most `most` of them. Files that
  // are damaged, are links, or name another ESC are left out.
  std::vector<SettingsBackup> List(const std::string& controller, const std::string& family,
                                   size_t most = kSettingsBackupsKept) const;

 private:
  std::string stateFolder_;
  std::string folder_;
};

// The text of a backup file: the settings file of `settings`, then its [backup] section.
std::string SerialiseSettingsBackup(const SettingsFile& settings, const std::string& reason,
                                    const std::string& taken);

// "2026-12-16T08:40:12Z" for `nowMs`.
std::string UtcTimeText(uint64_t nowMs);

}  // namespace vestrel
