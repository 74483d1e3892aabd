/*
 * Turns a list of settings backups into numbered entries, each as a JSON object and as a text
 * line, using the caller's functions for choice names and terminal encoding. BackupPath maps such
 * a number back to the backup's file.
 */
#include "cli/Backups.h"

#include <QJsonObject>
#include <QString>

#include "core/Text.h"
#include "esc/SettingsFile.h"
#include "esc/SettingsModel.h"

namespace vestrel::cli {

BackupListing ListBackups(const std::vector<SettingsBackup>& backups,
                          const std::function<std::string(size_t, int)>& choiceText,
                          const std::function<std::string(const std::string&)>& shown) {
  BackupListing listing;
  int number = 0;
  for (const SettingsBackup& backup : backups) {
    // Numbering starts at 1 for the first backup in the list, matching BackupPath's numbering.
    ++number;
    QJsonObject entry{{"number", number},
                      {"taken", QString::fromStdString(backup.taken)},
                      {"reason", QString::fromStdString(backup.reason)},
                      {"driver_version", QString::fromStdString(backup.settings.driverVersion)},
                      {"file", QString::fromLocal8Bit(backup.path.c_str())}};
    QJsonObject settings;
    std::string choices;
    // Each setting's raw position is stored under the file key at the same index; only the text
    // line uses choiceText's name for it.
    for (size_t i = 0; i < kSettings.size(); ++i) {
      const int position = backup.settings.values[i];
      settings[kSettingsFileKeys[i]] = position;
      choices += (i ? ", " : "") + choiceText(i, position);
    }
    entry["settings"] = settings;
    listing.json.append(entry);
    listing.lines.push_back(std::to_string(number) + "  " + backup.taken + "  " + backup.reason +
                            "  " + shown(Unambiguous(backup.settings.driverVersion)) + "  " +
                            choices);
  }
  return listing;
}

std::string BackupPath(const std::vector<SettingsBackup>& backups, int number) {
  // For example, with three backups, number 3 gives backups[2], while 0 or 4 gives an empty
  // string.
  if (number < 1 || static_cast<size_t>(number) > backups.size()) return {};
  return backups[static_cast<size_t>(number - 1)].path;
}

}  // namespace vestrel::cli
