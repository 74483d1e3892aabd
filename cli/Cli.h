// vestrel-cli: the window's operations without a window. One Cli runs one command (or `each`
// over a row of ESCs) on the shared stack and prints its result, as text or as one JSON object.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliScreen.h"
#include "core/DiagnosticLog.h"
#include "core/QtEventClock.h"
#include "core/Texts.h"
#include "hid/HidController.h"
#include "stack/Stack.h"
#include "upgrade/FirmwareList.h"

namespace vestrel::cli {

// Exit statuses, the same for every command.
enum Status {
  kDone = 0,            // done (and verified where the operation verifies)
  kFailed = 1,          // the operation failed; its result text is printed
  kUsage = 2,           // wrong usage
  kNoEsc = 3,           // no adaptor, or no ESC answering, within the wait
  kRefused = 4,         // refused: rules, a question not answered yes, a file for another ESC, an
                        // adaptor another program holds
  kNotListed = 5,       // the catalogue cannot serve the ESC: it does not list it, none was
                        // found, or the one found cannot be used (the message says which)
  kNothingToDo = 6,     // upgrade LABEL on an ESC that already runs LABEL, without --force
  kStoppedPartWay = 7,  // a path stopped on purpose after a confirmed interim step
  kSettingsUnreadable = 8,  // the ESC answers, but its settings reply is too short to read
  kInterrupted = 130,       // a stop asked for with Ctrl-C, SIGTERM or SIGHUP
};

struct Options {
  std::string adaptor;  // system path of the adaptor; empty: the one the window would choose
  bool json = false;
  std::string dataDir;
  uint32_t waitMs = 5000;
  bool waitGiven = false;
  bool yes = false;
  bool quiet = false;       // no progress and no status lines
  bool recover = false;     // upgrade --recover: finish the upgrade recorded as unfinished
  bool allowOlder = false;  // upgrade --allow-older: a release older than the installed one
  bool noRestore = false;   // upgrade --no-restore: leave settings the firmware changed
  bool force = false;       // upgrade --force: program the installed release again
  std::string record;       // each --record FILE: the production record
  int backup = 0;           // load --backup N: the settings kept before Defaults or an upgrade
  bool help = false;
  bool version = false;
  std::string command;
  std::vector<std::string> args;
};

// A usage error: its lang.ini key, English text and the word it names (for "%1"), and the valid
// choices when there is a fixed set of them. No key: none.
struct UsageError {
  std::string key;
  std::string english;
  std::string detail;
  std::string choices;
};

// Parses the command line (without the program name). `vestrel-cli COMMAND --help` comes back
// as the command "help" with COMMAND as its argument.
UsageError ParseOptions(const std::vector<std::string>& argv, Options* options);

// each's commands: the words between lone "+" words.
std::vector<std::vector<std::string>> SplitSteps(const std::vector<std::string>& args);

// The text of --help, and of `help COMMAND` ("" for a command that does not exist).
std::string HelpText();
std::string CommandHelpText(const std::string& command);

// vestrel-cli's rendering of the firmware list decided for an ESC: a JSON object per release
// ("label", "rule": installed | direct | via | refused | finishes, "older", "confirmable",
// "listed", "preselected", and "via", "reason" or "record" where they apply) and a text line each.
struct FirmwareListing {
  QJsonArray json;
  std::vector<std::string> lines;
};
FirmwareListing RenderFirmwareList(const FirmwareChoices& choices, const LanguageTexts& texts,
                                   const std::function<std::string(const std::string&)>& shown);

class Cli {
 public:
  // `questionsOnTerminal`: standard input is a terminal a question can be answered on;
  // `progressOnTerminal`: standard error is a terminal that shows a bar.
  Cli(const Options& options, const LanguageTexts& texts, std::unique_ptr<HidController> hid,
      bool questionsOnTerminal, bool progressOnTerminal);
  ~Cli();

  // Runs the command and prints its result; the exit status.
  int Run();

  // Ctrl-C, SIGTERM or SIGHUP (handled in the event loop, never in the signal handler).
  void Interrupt();

 private:
  struct Result {
    int status = kDone;
    QJsonObject json;
    std::vector<std::string> lines;  // the text form, already in the terminal's encoding
    std::string error;               // text form of a failure, for standard error
  };

  std::string T(const char* key, const char* english) const;
  std::string Arg(const std::string& text, const std::string& value) const;
  void Print(const std::string& command, Result& result) const;
  // True once a stop was asked for, or once nobody reads the output any more (a closed terminal
  // or pipe): the run then ends at the next safe point.
  bool Stopping();
  void Fail(Result& result, int status, const std::string& message,
            const std::string& resultText = {}) const;
  void AddMessages(Result& result);

  // Waits for the adaptor and an identified ESC; kDone when its settings are shown, kNotListed or
  // kSettingsUnreadable for an ESC that answered but cannot be worked on (see NotServed).
  int WaitForEsc(uint32_t waitMs, Result& result);
  // The failure of an ESC that answered but cannot be worked on: the catalogue does not list it,
  // there is none, the one found cannot be used, or its settings reply is too short.
  void NotServed(Result& result) const;
  // A name from the ESC or the catalogue as the terminal shows it, control characters escaped.
  std::string Name(const std::string& bytes) const;
  // Polls until the ESC stopped answering (or the run is interrupted).
  void WaitForEscToGo();
  void Idle(uint32_t ms);

  Result RunCommand(const std::string& command, const std::vector<std::string>& args);
  Result RunOnEsc(const std::string& command, const std::vector<std::string>& args);
  int Each();
  // One ESC of each: its steps in order, its line, its record; the ESC's status.
  struct EachCounts {
    int runs = 0, ok = 0, failed = 0, skipped = 0;
  };
  int EachEsc(const std::vector<std::vector<std::string>>& steps, int ready, Result& identified,
              EachCounts& counts);
  // Appends one line to the production record; false (and why on standard error) when it fails.
  bool WriteRecordLine(const QJsonObject& line);

  Result List();
  void Identity(Result& result, bool listed);
  void SettingsInto(Result& result);
  // The end of Apply or Defaults (`failure` is what the command returned): its messages, then
  // the failure under the language text of `failureKey`, or the settings the ESC holds now.
  void SettingsCommandEnded(Result& result, const std::string& failure, const char* failureKey);
  Result Set(const std::vector<std::string>& args);
  Result Save(const std::string& path);
  Result Load(const std::string& path);
  // The settings kept for this ESC before Defaults and upgrades (cli/Backups.h).
  Result Backups();
  Result Defaults();
  // The catalogue and the upgrade rules in force, and the upgrades cut short that fit the ESC.
  void DataFilesInto(Result& result);
  void UnfinishedInto(Result& result);
  Result Firmware();
  // With --recover: the upgrade cut short (`label` chooses among several), outside the rules.
  Result Upgrade(const std::string& label);
  // The result of an upgrade command from its outcome: messages, steps, status.
  void FinishUpgrade(const UpgradeOutcome& outcome, Result& result, QJsonArray& steps);
  // Checks a command's arguments before any ESC is waited for; "" or the usage error.
  std::string CheckArguments(const std::string& command, const std::vector<std::string>& args);

  Options options_;
  const LanguageTexts& texts_;
  // Every report and event of the run, saved by itself after a failed command.
  DiagnosticLog log_;
  QtEventClock clock_;
  CliScreen screen_;
  std::unique_ptr<Stack> stack_;
  bool interrupted_ = false;
  bool commandRunning_ = false;  // a command runs on the ESC (a stop then waits for its end)
  int recordFd_ = -1;            // each --record FILE, open for appending
  bool upgrading_ = false;
  bool stopWarned_ = false;
  uint32_t stopWarnedAt_ = 0;
  bool upgradeStopped_ = false;
  bool olderRefused_ = false;  // the upgrade asked for is of an older release, not allowed
};

}  // namespace vestrel::cli
