#include "cli/Cli.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>
#include <iostream>

#include <unistd.h>

#include "cli/Backups.h"
#include "cli/CliSupport.h"
#include "core/DataFiles.h"
#include "core/FailureLog.h"
#include "core/PrivateFolder.h"
#include "core/Text.h"
#include "esc/Identity.h"
#include "esc/SettingsFile.h"
#include "esc/SettingsModel.h"
#include "firmware/UpgradePolicy.h"

namespace vestrel::cli {

Cli::Cli(const Options& options, const LanguageTexts& texts, std::unique_ptr<HidController> hid,
         bool questionsOnTerminal, bool progressOnTerminal)
    : options_(options),
      texts_(texts),
      screen_(clock_, texts,
              options.yes
                  ? CliScreen::Answers::Yes
                  : (questionsOnTerminal ? CliScreen::Answers::Terminal : CliScreen::Answers::None),
              progressOnTerminal) {
  screen_.SetQuiet(options.quiet);
  // The poll is driven by the command's own waits, as the window's timer would drive it.
  stack_ = Stack::ForFrontEnd(std::move(hid), clock_, screen_, texts_, log_, [] {});
  // What the tool keeps for the user goes only to a folder of the user's own; without one the
  // commands run on, without saved logs, and say so once.
  if (const FolderCheck state = CheckPrivateFolder(UserStateFolder(), texts_); !state.usable) {
    log_.SetFailureFolder({});
    log_.Event("state folder not used: " + state.problem);
    std::cerr << screen_.Shown(state.problem) << std::endl;
  }
  stack_->Adaptors().SetPreferredPath(options_.adaptor);
  stack_->StartUp();
}

Cli::~Cli() {
  if (recordFd_ >= 0) ::close(recordFd_);
  stack_.reset();  // with the HID controller, and the log unwired
}

std::string Cli::T(const char* key, const char* english) const {
  return screen_.Shown(texts_.Lookup(key, english));
}

std::string Cli::Arg(const std::string& text, const std::string& value) const {
  std::string out = text;
  const size_t at = out.find("%1");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

void Cli::Fail(Result& result, int status, const std::string& message,
               const std::string& resultText) const {
  result.status = status;
  result.error = message;
  result.json["error"] = QString::fromLocal8Bit(message.c_str());
  if (!resultText.empty()) result.json["result"] = Utf8(resultText, texts_.LangSection);
}

void Cli::AddMessages(Result& result) {
  QJsonArray messages;
  for (const std::string& message : screen_.TakeMessages()) {
    messages.append(Utf8(message, texts_.LangSection));
    result.lines.push_back(screen_.Shown(message));
  }
  result.json["messages"] = messages;
}

void Cli::Print(const std::string& command, Result& result) const {
  if (options_.json) {
    QJsonObject out = result.json;
    out["command"] = QString::fromStdString(command);
    out["status"] = result.status;
    std::cout << QJsonDocument(out).toJson(QJsonDocument::Compact).toStdString() << std::endl;
    return;
  }
  for (const std::string& line : result.lines)
    std::cout << line << '\n';
  std::cout << std::flush;
  if (!result.error.empty()) std::cerr << result.error << std::endl;
}

void Cli::Idle(uint32_t ms) {
  clock_.WaitUntil([this] { return Stopping(); }, ms);
}

bool Cli::Stopping() {
  if (!interrupted_ && NobodyListening()) {
    // Nobody reads what this run says: it goes on to the next safe point and ends there, as
    // after a stop signal (an upgrade under way is finished first).
    log_.Event("the output was closed: nobody is listening, stopping at the next safe point");
    interrupted_ = true;
    if (!commandRunning_) stack_->State().StopRequested = true;
  }
  return interrupted_;
}

void Cli::Interrupt() {
  if (upgrading_) {
    const uint32_t now = clock_.TickMs();
    if (stopWarned_ && now - stopWarnedAt_ <= kStopConfirmMs) {
      std::cerr << '\n' << T("cli_upgrade_stopping", "Stopping the upgrade.") << std::endl;
      upgradeStopped_ = true;
      interrupted_ = true;
      // The transfer looks at these before every block: it ends between two blocks, and no
      // retry of a read brings the connection back.
      stack_->State().StopRequested = true;
      stack_->State().Connected = false;
      return;
    }
    stopWarned_ = true;
    stopWarnedAt_ = now;
    // Without a second one the upgrade goes on to its end, and the run ends there.
    interrupted_ = true;
    std::cerr << '\n'
              << T("cli_upgrade_stop_warning",
                   "Stopping now leaves the ESC without working firmware until it is upgraded "
                   "again. Press Ctrl-C again within 3 seconds to stop.")
              << std::endl;
    return;
  }
  interrupted_ = true;
  // Between commands (waiting for an ESC, identifying it) the stop holds at once; a command under
  // way ends first.
  if (!commandRunning_) stack_->State().StopRequested = true;
}

std::string Cli::Name(const std::string& bytes) const {
  return screen_.Shown(Unambiguous(bytes));
}

void Cli::NotServed(Result& result) const {
  // No catalogue at all, or one that cannot be used, is a different matter from one that does
  // not list the ESC; an ESC whose settings cannot be read is another again.
  switch (stack_->CurrentSituation()) {
    case Situation::NoCatalogue:
      Fail(result, kNotListed,
           Arg(T("cli_no_catalogue",
                 "No catalogue (settings.db3) was found: give --data-dir DIR, or put one in %1."),
               UserDataFolder()));
      return;
    case Situation::CatalogueUnusable:
      Fail(result, kNotListed, screen_.Shown(stack_->SituationProblem()));
      return;
    case Situation::SettingsUnreadable:
      Fail(result, kSettingsUnreadable, screen_.Shown(stack_->SituationProblem()));
      return;
    default:
      Fail(result, kNotListed, T("cli_not_listed", "The catalogue does not list this ESC."));
  }
}

int Cli::WaitForEsc(uint32_t waitMs, Result& result) {
  AdaptorManager& adaptors = stack_->Adaptors();
  SessionState& state = stack_->State();
  const uint32_t start = clock_.TickMs();
  for (;;) {
    if (adaptors.AdaptorHeld()) {
      const std::string holder = adaptors.AdaptorHolder();
      Fail(result, kRefused,
           Arg(T("cli_adaptor_held", "The adaptor is in use by %1."),
               holder.empty() ? std::string("?") : holder));
      return kRefused;
    }
    // A stop asked for during the identification wins over the ESC it found.
    if (Stopping()) break;
    if (state.Connected && !state.Polling) return ControllerLampLit(screen_) ? kDone : kNotListed;
    const uint32_t elapsed = clock_.TickMs() - start;
    if (elapsed >= waitMs) break;
    stack_->PollTick();
    if (state.Connected) continue;
    // The ESC answered in full, with a settings reply too short to read: waiting longer brings
    // no other answer.
    if (stack_->CurrentSituation() == Situation::SettingsUnreadable) return kSettingsUnreadable;
    Idle(std::min(kTickMs, waitMs - std::min(waitMs, clock_.TickMs() - start)));
  }
  if (interrupted_) {
    Fail(result, kInterrupted,
         T("cli_stopped_waiting", "Stopped as asked before the command began; nothing was done."));
    return kInterrupted;
  }
  if (!adaptors.AdaptorPresent())
    Fail(result, kNoEsc, T("cli_no_adaptor", "No adaptor was found."));
  else
    Fail(result, kNoEsc, T("cli_no_esc", "No ESC answered."));
  return kNoEsc;
}

void Cli::WaitForEscToGo() {
  // An ESC whose settings cannot be read is never Connected, but it is there until it stops
  // answering.
  const auto there = [this] {
    return stack_->State().Connected || stack_->CurrentSituation() == Situation::SettingsUnreadable;
  };
  while (!Stopping() && there()) {
    stack_->PollTick();
    if (stack_->State().Connected) Idle(kTickMs);
  }
}

int Cli::Run() {
  if (options_.command == "each") return Each();
  Result result = RunCommand(options_.command, options_.args);
  Print(options_.command, result);
  return result.status;
}

std::string Cli::CheckArguments(const std::string& command, const std::vector<std::string>& args) {
  const auto count = [&](size_t n) {
    return args.size() == n
               ? std::string()
               : Arg(T("cli_argument_count", "%1: wrong number of arguments."), command);
  };
  if (command == "list" || command == "info" || command == "settings" || command == "defaults" ||
      command == "firmware" || command == "backups")
    return count(0);
  if (command == "load" && options_.backup != 0) return count(0);
  if (command == "upgrade") return options_.recover && args.size() <= 1 ? std::string() : count(1);
  if (command == "save" || command == "load") return count(1);
  if (command == "set") {
    if (args.empty()) return count(1);
    for (const std::string& pair : args) {
      const size_t eq = pair.find('=');
      const int i = eq == std::string::npos ? -1 : SettingIndex(pair.substr(0, eq));
      if (i < 0) {
        std::string keys;
        for (const auto& key : kSettingsFileKeys)
          keys += (keys.empty() ? "" : ", ") + std::string(key);
        return Arg(T("cli_unknown_setting", "Unknown setting: %1"), pair) + " " +
               Arg(T("cli_valid_keys", "Valid keys: %1."), keys);
      }
      const size_t setting = static_cast<size_t>(i);
      if (ChoicePosition(setting, pair.substr(eq + 1)) < 0) {
        std::string choices;
        for (int k = 0; k < kSettings[setting].optionCount; ++k) {
          std::string item = Unmarked(kSettingItems[setting][static_cast<size_t>(k)]);
          while (!item.empty() && item.back() == ' ')
            item.pop_back();
          choices += (choices.empty() ? "" : ", ") + std::to_string(k) + " (" + item + ")";
        }
        return Arg(T("cli_unknown_choice", "No such choice: %1"), pair) + " " +
               Arg(T("cli_valid_choices", "Valid choices: %1."), choices);
      }
    }
    return {};
  }
  return Arg(T("cli_unknown_command", "Unknown command: %1"), command);
}

Cli::Result Cli::RunCommand(const std::string& command, const std::vector<std::string>& args) {
  Result result;
  if (const std::string usage = CheckArguments(command, args); !usage.empty()) {
    Fail(result, kUsage, usage);
    return result;
  }
  if (command == "list") return List();
  const int ready = WaitForEsc(options_.waitMs, result);
  if (ready == kNotListed || ready == kSettingsUnreadable) {
    Identity(result, ready == kSettingsUnreadable);
    NotServed(result);
    return result;
  }
  if (ready != kDone) return result;
  screen_.TakeMessages();
  return RunOnEsc(command, args);
}

Cli::Result Cli::RunOnEsc(const std::string& command, const std::vector<std::string>& args) {
  Result result;
  log_.SetLastFailureLog({});
  commandRunning_ = true;
  if (command == "info") {
    Identity(result, true);
  } else if (command == "settings") {
    SettingsInto(result);
  } else if (command == "set") {
    result = Set(args);
  } else if (command == "save") {
    result = Save(args[0]);
  } else if (command == "load" && options_.backup != 0) {
    const std::string path = BackupPath(
        stack_->Esc().Backups().List(stack_->State().ControllerName, stack_->State().FamilyTitle),
        options_.backup);
    if (path.empty())
      Fail(result, kFailed,
           Arg(T("cli_no_backup", "There is no backup %1 of this ESC (see backups)."),
               std::to_string(options_.backup)));
    else
      result = Load(path);
  } else if (command == "backups") {
    result = Backups();
  } else if (command == "load") {
    result = Load(args[0]);
  } else if (command == "defaults") {
    result = Defaults();
  } else if (command == "firmware") {
    result = Firmware();
  } else if (command == "upgrade") {
    result = Upgrade(args.empty() ? std::string() : args[0]);
  }
  commandRunning_ = false;
  // The log saved by itself after a failure, for a script to attach to a report.
  if (!log_.LastFailureLog().empty())
    result.json["log"] = QString::fromLocal8Bit(log_.LastFailureLog().c_str());
  return result;
}

Cli::Result Cli::List() {
  Result result;
  AdaptorManager& adaptors = stack_->Adaptors();
  // The list is complete once an adaptor showed up, or when the wait ran out without one.
  clock_.WaitUntil([&] { return interrupted_ || adaptors.DevListBox().Count() > 0; },
                   options_.waitMs);
  const DeviceListModel& list = adaptors.DevListBox();
  QJsonArray json;
  for (int i = 0; i < list.Count(); ++i) {
    const HidDevice* device = list.Device(i);
    const std::string path = device ? device->Path() : std::string();
    const bool selected = i == list.ItemIndex();
    json.append(QJsonObject{{"path", QString::fromLocal8Bit(path.c_str())},
                            {"product", QString::fromStdString(list.Text(i))},
                            {"selected", selected}});
    result.lines.push_back((selected ? "* " : "  ") + path + "  " + screen_.Shown(list.Text(i)));
  }
  result.json["adaptors"] = json;
  if (list.Count() == 0) Fail(result, kNoEsc, T("cli_no_adaptor", "No adaptor was found."));
  return result;
}

Cli::Result Cli::Backups() {
  Result result;
  const SessionState& state = stack_->State();
  const std::vector<SettingsBackup> backups =
      stack_->Esc().Backups().List(state.ControllerName, state.FamilyTitle);
  const BackupListing listing = ListBackups(
      backups,
      [](size_t setting, int position) {
        return position >= 0 && position < kSettings[setting].optionCount
                   ? Unmarked(kSettingItems[setting][static_cast<size_t>(position)])
                   : std::to_string(position);
      },
      [this](const std::string& bytes) { return screen_.Shown(bytes); });
  result.json["backups"] = listing.json;
  result.lines = listing.lines;
  if (backups.empty())
    result.lines.push_back(Arg(T("cli_no_backups", "No settings of this ESC are kept yet (in %1)."),
                               stack_->Esc().Backups().Folder()));
  return result;
}

}  // namespace vestrel::cli
