// vestrel-cli: the window's operations without a window. One Cli runs one command (or `each`
// over a row of ESCs) on the shared stack and prints its result, as text or as one JSON object.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliScreen.h"
#include "core/DiagnosticLog.h"
#include "core/QtEventClock.h"
#include "core/Texts.h"
#include "hid/HidController.h"
#include "stack/Stack.h"

namespace vestrel::cli {

// Exit statuses, the same for every command.
enum Status {
  kDone = 0,            // done (and verified where the operation verifies)
  kFailed = 1,          // the operation failed; its result text is printed
  kUsage = 2,           // wrong usage
  kNoEsc = 3,           // no adaptor, or no ESC answering, within the wait
  kRefused = 4,         // refused: rules, a question not answered yes, a file for another ESC, an
                        // adaptor another program holds
  kNotListed = 5,       // the catalogue does not list the ESC
  kNothingToDo = 6,     // upgrade: the ESC already runs the release (no --force)
  kStoppedPartWay = 7,  // upgrade: stopped on purpose after a confirmed interim step
};

struct Options {
  std::string adaptor;  // system path of the adaptor; empty: the one the window would choose
  bool json = false;
  std::string dataDir;
  uint32_t waitMs = 5000;
  bool waitGiven = false;
  bool yes = false;
  bool recover = false;     // upgrade --recover: finish the upgrade recorded as unfinished
  bool allowOlder = false;  // upgrade --allow-older: a release older than the installed one
  bool noRestore = false;   // upgrade --no-restore: leave settings the firmware changed
  bool force = false;       // upgrade --force: program the installed release again
  bool help = false;
  bool version = false;
  std::string command;
  std::vector<std::string> args;
};

// A usage error: its lang.ini key, English text and the word it names (for "%1"). No key: none.
struct UsageError {
  std::string key;
  std::string english;
  std::string detail;
};

// Parses the command line (without the program name).
UsageError ParseOptions(const std::vector<std::string>& argv, Options* options);

// The text of --help.
std::string HelpText();

class Cli {
 public:
  Cli(const Options& options, const LanguageTexts& texts, std::unique_ptr<HidController> hid,
      bool terminal);
  ~Cli();

  // Runs the command and prints its result; the exit status.
  int Run();

  // Ctrl-C (handled in the event loop, never in the signal handler).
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
  void Fail(Result& result, int status, const std::string& message,
            const std::string& resultText = {}) const;
  void AddMessages(Result& result);

  // Waits for the adaptor and an identified ESC; kDone when its settings are shown.
  int WaitForEsc(uint32_t waitMs, Result& result);
  // Polls until the ESC stopped answering (or the run is interrupted).
  void WaitForEscToGo();
  void Idle(uint32_t ms);

  Result RunCommand(const std::string& command, const std::vector<std::string>& args);
  Result RunOnEsc(const std::string& command, const std::vector<std::string>& args);
  int Each();

  Result List();
  void Identity(Result& result, bool listed);
  void SettingsInto(Result& result);
  // The end of Apply or Defaults (`failure` is what the command returned): its messages, then
  // the failure under the language text of `failureKey`, or the settings the ESC holds now.
  void SettingsCommandEnded(Result& result, const std::string& failure, const char* failureKey);
  Result Set(const std::vector<std::string>& args);
  Result Save(const std::string& path);
  Result Load(const std::string& path);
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
  std::unique_ptr<HidController> hid_;
  CliScreen screen_;
  std::unique_ptr<Stack> stack_;
  bool interrupted_ = false;
  bool upgrading_ = false;
  bool stopWarned_ = false;
  uint32_t stopWarnedAt_ = 0;
  bool upgradeStopped_ = false;
  bool olderRefused_ = false;  // the upgrade asked for is of an older release, not allowed
};

}  // namespace vestrel::cli
