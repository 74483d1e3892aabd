// `vestrel-cli backups` and `vestrel-cli load --backup N`: the settings kept before Defaults and
// upgrades (esc/SettingsBackup.h) of the connected ESC, as the command line shows them.
#pragma once

#include <QJsonArray>
#include <functional>
#include <string>
#include <vector>

#include "esc/SettingsBackup.h"

namespace vestrel::cli {

struct BackupListing {
  std::vector<std::string> lines;  // one per backup, numbered from 1 (the newest)
  QJsonArray json;
};

// `backups` newest first (as SettingsBackupStore::List gives them). Each line: its number, the
// time (UTC), what it was kept before, the ESC's version then, and the seven choices by
// `choiceText(setting, position)`; `shown` puts a text into the terminal's encoding.
BackupListing ListBackups(const std::vector<SettingsBackup>& backups,
                          const std::function<std::string(size_t, int)>& choiceText,
                          const std::function<std::string(const std::string&)>& shown);

// The file of backup number `number` (1 the newest) of `backups`; empty when there is none.
std::string BackupPath(const std::vector<SettingsBackup>& backups, int number);

}  // namespace vestrel::cli
