#include "cli/Cli.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>

#include "core/DataFiles.h"
#include "core/FailureLog.h"
#include "esc/Identity.h"
#include "esc/SettingsFile.h"
#include "esc/SettingsModel.h"
#include "firmware/UpgradePolicy.h"
#include "stack/SystemSleepGuard.h"

namespace vestrel::cli {

namespace {

constexpr uint32_t kTickMs = 100;          // the window's poll timer
constexpr uint32_t kStopConfirmMs = 3000;  // the second Ctrl-C must come within this
constexpr uint32_t kMaxWaitSeconds = 86400;

const char* const kCommands[] = {"list", "info",     "settings", "set",     "save",
                                 "load", "defaults", "firmware", "upgrade", "each"};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A list item without the factory mark.
std::string Unmarked(std::string text) {
  const size_t mark = text.find("(*)");
  if (mark != std::string::npos) text.erase(mark);
  return text;
}

QString Utf8(const std::string& bytes, const std::string& section) {
  return DecodeText(bytes, section);
}

bool ParseWhole(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && ptr == text.data() + text.size() && *value <= max;
}

// The position a VALUE of `set` names in setting `i`: its number or its text; -1 for neither.
int ChoicePosition(size_t i, const std::string& value) {
  uint64_t n = 0;
  if (ParseWhole(value, 255, &n))
    return n < static_cast<uint64_t>(kSettings[i].optionCount) ? static_cast<int>(n) : -1;
  for (int k = 0; k < kSettings[i].optionCount; ++k) {
    if (Lower(Unmarked(kSettingItems[i][static_cast<size_t>(k)])) == Lower(value)) return k;
  }
  return -1;
}

int SettingIndex(const std::string& key) {
  for (size_t i = 0; i < kSettingsFileKeys.size(); ++i)
    if (Lower(key) == kSettingsFileKeys[i]) return static_cast<int>(i);
  return -1;
}

}  // namespace

UsageError ParseOptions(const std::vector<std::string>& argv, Options* options) {
  bool commandSeen = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argv.size()) return false;
      *out = argv[++i];
      return true;
    };
    if (a == "--json") {
      options->json = true;
    } else if (a == "--yes" || a == "-y") {
      options->yes = true;
    } else if (a == "--recover") {
      options->recover = true;
    } else if (a == "--help" || a == "-h") {
      options->help = true;
    } else if (a == "--version") {
      options->version = true;
    } else if (a == "--adaptor") {
      if (!value(&options->adaptor) || options->adaptor.empty())
        return {"cli_option_value", "%1 needs a value.", a};
    } else if (a == "--data-dir") {
      if (!value(&options->dataDir) || options->dataDir.empty())
        return {"cli_option_value", "%1 needs a value.", a};
    } else if (a == "--wait") {
      std::string text;
      uint64_t seconds = 0;
      if (!value(&text) || !ParseWhole(text, kMaxWaitSeconds, &seconds))
        return {"cli_wait_value", "--wait needs a whole number of seconds from 0 to 86400.", a};
      options->waitMs = static_cast<uint32_t>(seconds * 1000);
      options->waitGiven = true;
    } else if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9')) {
      return {"cli_unknown_option", "Unknown option: %1", a};
    } else if (!commandSeen) {
      options->command = a;
      commandSeen = true;
    } else {
      options->args.push_back(a);
    }
  }
  if (options->help || options->version) return {};
  if (!commandSeen) return {"cli_no_command", "No command given.", ""};
  if (std::find(std::begin(kCommands), std::end(kCommands), options->command) ==
      std::end(kCommands))
    return {"cli_unknown_command", "Unknown command: %1", options->command};
  const bool upgrading =
      options->command == "upgrade" ||
      (options->command == "each" && !options->args.empty() && options->args[0] == "upgrade");
  if (options->recover && !upgrading)
    return {"cli_recover_upgrade", "%1 goes with the upgrade command only.", "--recover"};
  return {};
}

std::string HelpText() {
  return R"HELP(Usage: vestrel-cli [OPTIONS] COMMAND [ARGS]

Sets up and upgrades an ESC through the Vestrel adaptor, without a window.

Commands:
  list                 the adaptors found (path, product)
  info                 the ESC's identity (driver version, controller, family), whether the
                       catalogue lists it, and an upgrade of it that did not finish
  settings             the seven settings: key, position, text, whether it is the factory one
  set KEY=VALUE ...    change the named settings and apply them; VALUE is the position or the
                       choice's text (letter case ignored, without the "(*)" mark). Keys: brake,
                       battery, cutoff_mode, start_mode, voltage_protect, timing, governor
  save FILE            write the ESC's settings to a settings file
  load FILE            read a settings file made for this ESC and apply it
  defaults             put the ESC back on its factory settings
  firmware             the catalogue's releases for this ESC, each with what the upgrade rules
                       say: installed, direct, via <interim>, or refused
  upgrade LABEL        upgrade to the release LABEL, with the same rules and questions as the
                       window; an interim version is passed on the way
  upgrade --recover    finish an upgrade of this ESC that did not finish (see info): program
                       the recorded release again, whatever version the ESC reports now
  each COMMAND [ARGS]  for a row of ESCs: wait for an ESC, run COMMAND, wait for it to go and the
                       next to come; Ctrl-C ends between ESCs and prints a summary

Options:
  --adaptor PATH       use the adaptor at PATH (see list); default: the one the window would use
  --wait SECONDS       wait this long for the adaptor and an ESC to answer (default 5; with each,
                       how long to wait for the next ESC, default without end)
  --yes, -y            answer Yes to the upgrade's questions
  --recover            with upgrade: the release of the unfinished upgrade recorded for this
                       ESC (in $XDG_STATE_HOME/vestrel, default ~/.local/state/vestrel)
  --json               print one JSON object per result
  --data-dir DIR       the folder of settings.db3, version_control.ini and lang.ini
  --help, -h           show this help
  --version            show the version

Exit status:
  0  done
  1  the operation failed (its result text is printed)
  2  wrong usage
  3  no adaptor, or no ESC answering within the wait
  4  refused: by the upgrade rules, a question not answered Yes, a settings file made for
     another ESC, an adaptor another program is using, or --recover without an unfinished
     upgrade of this ESC
  5  the catalogue does not list the ESC

Without --yes a question is asked on the terminal; when there is none, the command refuses.
During an upgrade the first Ctrl-C says what stopping means; a second one within three seconds
stops between two blocks. The emulator is reached as the window reaches it (VESTREL_EMULATOR).
A failed set, load, defaults or upgrade saves the diagnostic log by itself in
$XDG_STATE_HOME/vestrel/logs/ (~/.local/state/vestrel/logs/) and names the file, with --json
as "log".
)HELP";
}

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
  stack_->SetSleepGuard(CreateSystemSleepGuard());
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

void Cli::Identity(Result& result, bool listed) {
  const SessionState& state = stack_->State();
  const std::string& section = texts_.LangSection;
  result.json["driver_version"] = Utf8(state.DriverVersion, section);
  result.json["controller"] = Utf8(state.ControllerName, section);
  result.json["family"] = Utf8(state.FamilyTitle, section);
  result.json["listed"] = listed;
  const std::optional<UpgradeRecord> unfinished = stack_->Upgrade().UnfinishedUpgrade();
  if (unfinished) {
    result.json["unfinished_upgrade"] = QJsonObject{
        {"label", Utf8(unfinished->label, section)},
        {"version_before", Utf8(unfinished->versionBefore, section)},
        {"phase", UpgradePhaseName(unfinished->phase)},
        {"started",
         QDateTime::fromSecsSinceEpoch(unfinished->startedAt, Qt::UTC).toString(Qt::ISODate)},
        {"text", Utf8(stack_->Upgrade().UnfinishedUpgradeText(), section)}};
  } else {
    result.json["unfinished_upgrade"] = QJsonValue::Null;
  }
  result.lines.push_back(T("cli_driver_version", "Driver version") + ": " +
                         screen_.Shown(state.DriverVersion));
  result.lines.push_back(T("cli_controller", "Controller") + ": " +
                         screen_.Shown(state.ControllerName));
  result.lines.push_back(T("cli_family", "Family") + ": " + screen_.Shown(state.FamilyTitle));
  result.lines.push_back(T("cli_listed", "Listed in the catalogue") + ": " +
                         (listed ? T("cli_yes", "yes") : T("cli_no", "no")));
  if (unfinished)
    result.lines.push_back(
        T("cli_unfinished", "Unfinished upgrade") + ": " +
        screen_.Shown(stack_->Upgrade().UnfinishedUpgradeText()) + " " +
        T("cli_unfinished_how", "Finish it with: vestrel-cli upgrade --recover"));
}

void Cli::SettingsInto(Result& result) {
  const SessionState& state = stack_->State();
  const SettingsLayout& layout = LayoutForFamily(state.FamilyTitle);
  QJsonArray json;
  for (size_t i = 0; i < kSettings.size(); ++i) {
    const SettingList list = kSettings[i].list;
    const int index = screen_.ListIndex(list);
    // A value outside the list is shown as the ESC reported it, without a text.
    const int position = index >= 0 ? index : state.SettingsBuffer[layout.settingsOffset + i];
    const std::string text = index >= 0 ? Unmarked(screen_.ListItem(list, index)) : std::string();
    const bool factory = position == kSettings[i].factoryIndex;
    QJsonObject entry{{"key", kSettingsFileKeys[i]}, {"position", position}, {"factory", factory}};
    entry["text"] = index >= 0 ? QJsonValue(QString::fromStdString(text)) : QJsonValue::Null;
    json.append(entry);
    std::string line = std::string(kSettingsFileKeys[i]);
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

Cli::Result Cli::Firmware() {
  Result result;
  const SessionState& state = stack_->State();
  const IniFile rules = IniFile::Load(
      DataFileFolder(stack_->DataFolders(), kVersionControlFileName) + kVersionControlFileName);
  result.json["driver_version"] = Utf8(state.DriverVersion, texts_.LangSection);
  result.lines.push_back(T("cli_driver_version", "Driver version") + ": " +
                         screen_.Shown(state.DriverVersion));
  QJsonArray releases;
  for (const std::string& label : screen_.Software()) {
    QJsonObject entry{{"label", Utf8(label, texts_.LangSection)}};
    std::string verdict;
    if (ProgrammedVersionReported(label, state.DriverVersion)) {
      entry["rule"] = "installed";
      verdict = T("cli_installed", "installed");
    } else {
      const UpgradeDecision decision =
          DecideUpgrade(rules, state.FamilyTitle, state.ControllerName, state.DriverVersion, label);
      switch (decision.action) {
        case UpgradeAction::ProgramDirectly:
          entry["rule"] = "direct";
          verdict = T("cli_direct", "direct");
          break;
        case UpgradeAction::AskInterim:
          entry["rule"] = "via";
          entry["via"] = Utf8(decision.label, texts_.LangSection);
          verdict = Arg(T("cli_via", "via %1"), screen_.Shown(VersionShown(decision.label)));
          break;
        case UpgradeAction::Refuse:
          entry["rule"] = "refused";
          verdict = T("cli_refused", "refused");
          break;
      }
    }
    releases.append(entry);
    std::string line = "  " + screen_.Shown(label);
    line.resize(std::max<size_t>(line.size() + 2, 18), ' ');
    result.lines.push_back(line + verdict);
  }
  result.json["releases"] = releases;
  return result;
}

Cli::Result Cli::Upgrade(const std::string& label) {
  Result result;
  const SessionState& state = stack_->State();
  result.json["label"] = Utf8(label, texts_.LangSection);
  QJsonArray steps;
  screen_.ClearUnanswered();
  screen_.SetNarrating(true);
  const std::vector<std::string>& software = screen_.Software();
  const std::optional<UpgradeRecord> unfinished = stack_->Upgrade().UnfinishedUpgrade();
  const auto found = std::find(software.begin(), software.end(), label);
  if (options_.recover) {
    result.json["label"] = unfinished ? Utf8(unfinished->label, texts_.LangSection) : QJsonValue();
    if (!unfinished) {
      Fail(result, kRefused,
           T("cli_nothing_to_recover", "No unfinished upgrade is recorded for this ESC."));
    } else {
      upgrading_ = true;
      stopWarned_ = false;
      upgradeStopped_ = false;
      const UpgradeOutcome outcome = stack_->Upgrade().RecoverUpgrade();
      upgrading_ = false;
      FinishUpgrade(outcome, result, steps);
      if (outcome.kind == UpgradeOutcome::Kind::NotRun)
        Fail(result, kFailed,
             Arg(T("cli_no_release", "The catalogue has no release %1 for this ESC."),
                 screen_.Shown(unfinished->label)));
    }
  } else if (found == software.end()) {
    Fail(result, kUsage,
         Arg(T("cli_no_release", "The catalogue has no release %1 for this ESC."),
             screen_.Shown(label)));
  } else {
    // The whole path, interim versions and their questions included, is the window's command;
    // each step is confirmed on the ESC before the next.
    screen_.SetSoftwareIndex(static_cast<int>(found - software.begin()));
    upgrading_ = true;
    stopWarned_ = false;
    upgradeStopped_ = false;
    const UpgradeOutcome outcome = stack_->Upgrade().btnUpdateFirmwareClick();
    upgrading_ = false;
    FinishUpgrade(outcome, result, steps);
  }
  screen_.SetNarrating(false);
  result.json["steps"] = steps;
  result.json["driver_version"] = Utf8(state.DriverVersion, texts_.LangSection);
  if (result.status == kDone)
    result.lines.push_back(T("cli_driver_version", "Driver version") + ": " +
                           screen_.Shown(state.DriverVersion));
  return result;
}

void Cli::FinishUpgrade(const UpgradeOutcome& outcome, Result& result, QJsonArray& steps) {
  AddMessages(result);
  for (const UpgradeOutcome::Step& step : outcome.steps)
    steps.append(QJsonObject{{"label", Utf8(step.label, texts_.LangSection)},
                             {"result", Utf8(step.result, texts_.LangSection)}});
  switch (outcome.kind) {
    case UpgradeOutcome::Kind::Programmed: {
      // The upgrade was confirmed on the ESC; it is identified afresh, as the window's next
      // poll does, so that what follows (each) sees the ESC still present.
      Result again;
      WaitForEsc(options_.waitMs, again);
      screen_.TakeMessages();
      break;
    }
    case UpgradeOutcome::Kind::Refused:
      Fail(result, kRefused, result.lines.empty() ? std::string() : result.lines.back());
      break;
    case UpgradeOutcome::Kind::Declined:
      Fail(result, kRefused,
           screen_.Unanswered() > 0
               ? T("cli_question_unanswered",
                   "The upgrade asks a question: answer it on a terminal, or give --yes.")
           : outcome.steps.empty()
               ? T("cli_question_declined", "The question was answered No; nothing was changed.")
               : screen_.Shown(screen_.StatusText()));
      break;
    case UpgradeOutcome::Kind::NotRun:
      Fail(result, kFailed, T("cli_no_esc", "No ESC answered."));
      break;
    case UpgradeOutcome::Kind::Failed:
      Fail(result, kFailed, screen_.Shown(screen_.StatusText()), outcome.result);
      break;
  }
}

int Cli::Each() {
  Result usage;
  const std::string command = options_.args.empty() ? std::string() : options_.args.front();
  const std::vector<std::string> args(options_.args.begin() + (options_.args.empty() ? 0 : 1),
                                      options_.args.end());
  std::string problem = command.empty() || command == "each" || command == "list"
                            ? T("cli_each_command", "each needs a command to run on every ESC.")
                            : CheckArguments(command, args);
  if (!problem.empty()) {
    Fail(usage, kUsage, problem);
    Print("each", usage);
    return kUsage;
  }
  int runs = 0;
  int failed = 0;
  int status = kDone;
  const uint32_t waitMs = options_.waitGiven ? options_.waitMs : UINT32_MAX;
  while (!interrupted_) {
    // Standard error, so that the results alone stay on standard output.
    std::cerr << T("cli_each_waiting", "Waiting for an ESC (Ctrl-C ends)...") << std::endl;
    Result result;
    const int ready = WaitForEsc(waitMs, result);
    if (interrupted_) break;
    if (ready == kNoEsc) {
      // --wait ran out before the next ESC came; with none at all, that is the result.
      if (runs == 0) status = kNoEsc;
      break;
    }
    if (ready == kRefused) {
      Print(command, result);
      status = kRefused;
      break;
    }
    if (ready == kNotListed) {
      Identity(result, false);
      Fail(result, kNotListed, T("cli_not_listed", "The catalogue does not list this ESC."));
    } else {
      screen_.TakeMessages();
      result = RunOnEsc(command, args);
    }
    ++runs;
    if (result.status != kDone) {
      ++failed;
      if (status == kDone) status = result.status;
    }
    Print(command, result);
    if (!options_.json)
      std::cerr << T("cli_each_next", "Unplug this ESC and plug in the next.") << std::endl;
    WaitForEscToGo();
  }
  Result summary;
  summary.status = status;
  summary.json["runs"] = runs;
  summary.json["failed"] = failed;
  summary.lines.push_back(Arg(T("cli_each_summary", "%1 ESCs, %2 failed."), std::to_string(runs)));
  std::string& line = summary.lines.back();
  if (const size_t at = line.find("%2"); at != std::string::npos)
    line.replace(at, 2, std::to_string(failed));
  Print("each", summary);
  return status;
}

}  // namespace vestrel::cli
