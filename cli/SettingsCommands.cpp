/*
 * Reports the ESC's identity and shows, changes, saves, loads and resets its settings. Set, Load
 * and Defaults first change the settings through screen_'s lists or the ESC's default button. They
 * then hand the returned failure text to SettingsCommandEnded, which either fails with it or
 * appends the settings table built by SettingsInto. Save and Load chain settings-file helpers that
 * each return an error string, empty on success, and the first non-empty one ends the command.
 */
#include "cli/Cli.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>
#include <iostream>

#include "cli/CliSupport.h"
#include "core/DataFiles.h"
#include "core/FailureLog.h"
#include "esc/Identity.h"
#include "esc/SettingsFile.h"
#include "esc/SettingsModel.h"
#include "firmware/UpgradePolicy.h"

namespace vestrel::cli {

void Cli::Identity(Result& result, bool listed) {
  const SessionState& state = stack_->State();
  const std::string& section = texts_.LangSection;
  result.json["driver_version"] = Utf8(state.DriverVersion, section);
  result.json["controller"] = Utf8(state.ControllerName, section);
  result.json["family"] = Utf8(state.FamilyTitle, section);
  // Without a catalogue that can be read, whether one lists the ESC is not known: "no" would
  // send the owner looking for a newer catalogue when the one there is unreadable or missing.
  const Situation situation = stack_->CurrentSituation();
  // Example: listed false under Situation::NoCatalogue gives known false, so JSON "listed" is null
  // and the line reads "unknown". Listed true is known under any situation.
  const bool known =
      listed || (situation != Situation::NoCatalogue && situation != Situation::CatalogueUnusable);
  result.json["listed"] = known ? QJsonValue(listed) : QJsonValue();
  result.lines.push_back(T("cli_driver_version", "Driver version") + ": " +
                         Name(state.DriverVersion));
  result.lines.push_back(T("cli_controller", "Controller") + ": " + Name(state.ControllerName));
  result.lines.push_back(T("cli_family", "Family") + ": " + Name(state.FamilyTitle));
  result.lines.push_back(T("cli_listed", "Listed in the catalogue") + ": " +
                         (!known   ? T("cli_unknown", "unknown")
                          : listed ? T("cli_yes", "yes")
                                   : T("cli_no", "no")));
  DataFilesInto(result);
  UnfinishedInto(result);
}

// Builds one entry per kSettings row, in that order. The same index i selects the key in
// kSettingsFileKeys and the raw byte at layout.settingsOffset + i in SettingsBuffer, so the offset
// depends on the family's layout.
void Cli::SettingsInto(Result& result) {
  const SessionState& state = stack_->State();
  const SettingsLayout& layout = LayoutForFamily(state.FamilyTitle);
  QJsonArray json;
  for (size_t i = 0; i < kSettings.size(); ++i) {
    const SettingList list = kSettings[i].list;
    // A negative index is treated as no selection: the text stays empty, JSON "text" is null and
    // the line shows "?".
    const int index = screen_.ListIndex(list);
    // A value outside the list is shown as the ESC reported it, without a text.
    const int position = index >= 0 ? index : state.SettingsBuffer[layout.settingsOffset + i];
    const std::string text = index >= 0 ? Unmarked(screen_.ListItem(list, index)) : std::string();
    const bool factory = position == kSettings[i].factoryIndex;
    QJsonObject entry{{"key", kSettingsFileKeys[i]}, {"position", position}, {"factory", factory}};
    entry["text"] = index >= 0 ? QJsonValue(QString::fromStdString(text)) : QJsonValue::Null;
    json.append(entry);
    std::string line = std::string(kSettingsFileKeys[i]);
    // Pads the key to 17 characters so the positions line up; a 5-letter key gets 12 spaces, and a
    // key longer than 17 is cut.
    line.resize(17, ' ');
    line += std::to_string(position) + "  " + (index >= 0 ? text : std::string("?"));
    if (factory) line += "  (" + T("cli_factory", "factory") + ")";
    result.lines.push_back(line);
  }
  result.json["settings"] = json;
}

void Cli::SettingsCommandEnded(Result& result, const std::string& failure, const char* failureKey) {
  AddMessages(result);
  if (!failure.empty()) {
    Fail(result, kFailed, screen_.Shown(texts_.Message(failureKey)), failure);
    return;
  }
  SettingsInto(result);
}

// Every KEY=VALUE pair is put into the lists first, and the ESC is written only once afterwards
// through btnUpdateClick. "changed" therefore names every key handed over, even when that write
// fails.
Cli::Result Cli::Set(const std::vector<std::string>& args) {
  Result result;
  QJsonArray changed;
  for (const std::string& pair : args) {
    const size_t eq = pair.find('=');
    const int i = SettingIndex(pair.substr(0, eq));
    const int position = ChoicePosition(static_cast<size_t>(i), pair.substr(eq + 1));
    screen_.SetListIndex(kSettings[static_cast<size_t>(i)].list, position);
    changed.append(kSettingsFileKeys[static_cast<size_t>(i)]);
  }
  result.json["changed"] = changed;
  SettingsCommandEnded(result, stack_->Esc().btnUpdateClick(), "setting_fail");
  return result;
}

Cli::Result Cli::Save(const std::string& path) {
  Result result;
  result.json["file"] = QString::fromLocal8Bit(path.c_str());
  const SettingsFileParse captured = CaptureSettings(stack_->State(), screen_);
  if (!captured.error.empty()) {
    Fail(result, kFailed, screen_.Shown(captured.error));
    return result;
  }
  if (const std::string error = WriteSettingsFile(path, captured.file, texts_); !error.empty()) {
    Fail(result, kFailed,
         Arg(T("cli_save_failed", "The settings could not be saved to %1:"), path) + " " + error);
    return result;
  }
  result.lines.push_back(Arg(T("cli_saved", "The settings were saved to %1."), path));
  return result;
}

// Parses the file, checks it fits the connected ESC, then copies it into the lists, stopping at
// the first error. Only after that is it written to the ESC, as Set does.
Cli::Result Cli::Load(const std::string& path) {
  Result result;
  result.json["file"] = QString::fromLocal8Bit(path.c_str());
  const std::string failed =
      Arg(T("cli_load_failed", "The settings could not be loaded from %1:"), path) + " ";
  const SettingsFileParse parsed = ReadSettingsFile(path);
  if (!parsed.error.empty()) {
    Fail(result, kFailed, failed + screen_.Shown(parsed.error));
    return result;
  }
  // A readable file for another ESC is a refusal (kRefused), and its message lacks the "could not
  // be loaded" prefix.
  if (const std::string other = CheckSettingsFileFits(parsed.file, stack_->State());
      !other.empty()) {
    Fail(result, kRefused, screen_.Shown(other));
    return result;
  }
  if (const std::string error = LoadSettingsIntoLists(parsed.file, stack_->State(), screen_);
      !error.empty()) {
    Fail(result, kFailed, failed + screen_.Shown(error));
    return result;
  }
  SettingsCommandEnded(result, stack_->Esc().btnUpdateClick(), "setting_fail");
  return result;
}

Cli::Result Cli::Defaults() {
  Result result;
  SettingsCommandEnded(result, stack_->Esc().btnDefaultClick(), "default_fail");
  return result;
}

}  // namespace vestrel::cli
