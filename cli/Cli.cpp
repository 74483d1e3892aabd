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
#include "stack/LogindSleepGuard.h"

namespace vestrel::cli {

Cli::Cli(const Options& options, const LanguageTexts& texts, std::unique_ptr<HidController> hid,
         bool terminal)
    : options_(options),
      texts_(texts),
      hid_(std::move(hid)),
      screen_(clock_, texts,
              options.yes ? CliScreen::Answers::Yes
                          : (terminal ? CliScreen::Answers::Terminal : CliScreen::Answers::None),
              terminal) {
  hid_->DevThreadSleepTime = 20;
  if (ActiveDiagnosticLog() == nullptr) SetActiveDiagnosticLog(&log_);
  // The poll is driven by the command's own waits, as the window's timer would drive it.
  stack_ = std::make_unique<Stack>(*hid_, clock_, screen_, texts_, DataFolders(), [] {});
  stack_->SetSleepGuard(std::make_unique<LogindSleepGuard>());
  log_.SetHeaderSource([this] { return stack_->LogHeader(); });
  log_.SetFailureFolder(DefaultFailureLogFolder());
  stack_->Adaptors().SetPreferredPath(options_.adaptor);
  stack_->Adaptors().SetExclusive(true);
  stack_->StartUp();
}

Cli::~Cli() {
  log_.SetHeaderSource({});
  if (ActiveDiagnosticLog() == &log_) SetActiveDiagnosticLog(nullptr);
  stack_->Adaptors().WindowDestroyed();
  stack_.reset();
  hid_.reset();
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
  clock_.WaitUntil([this] { return interrupted_; }, ms);
}

void Cli::Interrupt() {
  if (upgrading_) {
    const uint32_t now = clock_.TickMs();
    if (stopWarned_ && now - stopWarnedAt_ <= kStopConfirmMs) {
      std::cerr << '\n' << T("cli_upgrade_stopping", "Stopping the upgrade.") << std::endl;
      upgradeStopped_ = true;
      // The transfer looks at this before every block: it ends between two blocks.
      stack_->State().Connected = false;
      return;
    }
    stopWarned_ = true;
    stopWarnedAt_ = now;
    std::cerr << '\n'
              << T("cli_upgrade_stop_warning",
                   "Stopping now leaves the ESC without working firmware until it is upgraded "
                   "again. Press Ctrl-C again within 3 seconds to stop.")
              << std::endl;
    return;
  }
  interrupted_ = true;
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
    if (state.Connected && !state.Polling) return ControllerLampLit(screen_) ? kDone : kNotListed;
    if (interrupted_) break;
    const uint32_t elapsed = clock_.TickMs() - start;
    if (elapsed >= waitMs) break;
    stack_->PollTick();
    if (state.Connected) continue;
    Idle(std::min(kTickMs, waitMs - std::min(waitMs, clock_.TickMs() - start)));
  }
  if (interrupted_) {
    Fail(result, kFailed, T("cli_interrupted", "Interrupted."));
    return kFailed;
  }
  if (!adaptors.AdaptorPresent())
    Fail(result, kNoEsc, T("cli_no_adaptor", "No adaptor was found."));
  else
    Fail(result, kNoEsc, T("cli_no_esc", "No ESC answered."));
  return kNoEsc;
}

void Cli::WaitForEscToGo() {
  while (!interrupted_ && stack_->State().Connected) {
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
      command == "firmware")
    return count(0);
  if (command == "upgrade") return count(options_.recover ? 0 : 1);
  if (command == "save" || command == "load") return count(1);
  if (command == "set") {
    if (args.empty()) return count(1);
    for (const std::string& pair : args) {
      const size_t eq = pair.find('=');
      const int i = eq == std::string::npos ? -1 : SettingIndex(pair.substr(0, eq));
      if (i < 0) return Arg(T("cli_unknown_setting", "Unknown setting: %1"), pair);
      if (ChoicePosition(static_cast<size_t>(i), pair.substr(eq + 1)) < 0)
        return Arg(T("cli_unknown_choice", "No such choice: %1"), pair);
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
  if (ready == kNotListed) {
    Identity(result, false);
    Fail(result, kNotListed, T("cli_not_listed", "The catalogue does not list this ESC."));
    return result;
  }
  if (ready != kDone) return result;
  screen_.TakeMessages();
  return RunOnEsc(command, args);
}

Cli::Result Cli::RunOnEsc(const std::string& command, const std::vector<std::string>& args) {
  Result result;
  log_.SetLastFailureLog({});
  if (command == "info") {
    Identity(result, true);
  } else if (command == "settings") {
    SettingsInto(result);
  } else if (command == "set") {
    result = Set(args);
  } else if (command == "save") {
    result = Save(args[0]);
  } else if (command == "load") {
    result = Load(args[0]);
  } else if (command == "defaults") {
    result = Defaults();
  } else if (command == "firmware") {
    result = Firmware();
  } else if (command == "upgrade") {
    result = Upgrade(args.empty() ? std::string() : args[0]);
  }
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

}  // namespace vestrel::cli
