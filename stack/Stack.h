// The layers below a front end, wired once: the adaptor manager on the HID controller, the
// command link over it, the ESC session and the firmware upgrade over the link, all sharing one
// session state. The window, the command line, the tests and the soak each build one of these and
// give it their own screen, clock and HID controller.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "core/DiagnosticLog.h"
#include "core/Screen.h"
#include "core/SleepGuard.h"
#include "core/State.h"
#include "core/Texts.h"
#include "esc/EscSession.h"
#include "hid/AdaptorManager.h"
#include "hid/HidController.h"
#include "link/CommandLink.h"
#include "stack/Situation.h"
#include "upgrade/Programmer.h"

namespace vestrel {

class Stack {
 public:
  // `dataFolder` holds settings.db3 and version_control.ini (with its trailing separator).
  // `startPolling` runs when an adaptor is bound and the connection poll should start ticking
  // (Timer1 in the window). The HID controller, clock, screen and texts must outlive the stack.
  Stack(HidController& hidCtl, Clock& clock, Screen& screen, const LanguageTexts& texts,
        std::string dataFolder, std::function<void()> startPolling);
  // The same, with each data file looked up on its own in `dataFolders`, first folder first (see
  // core/DataFiles.h).
  Stack(HidController& hidCtl, Clock& clock, Screen& screen, const LanguageTexts& texts,
        std::vector<std::string> dataFolders, std::function<void()> startPolling);
  ~Stack();

  // The stack as the window and vestrel-cli run it, on `hid` (none: a controller that never finds
  // an adaptor): the data files looked up in the installed folders (DataFolders() of
  // core/DataFiles.h), the system's sleep guard for upgrades, the adaptor driven by one program
  // at a time, and `log` as the diagnostic log: the active one unless another is, its header from
  // LogHeader(), failures saved to the user's logs folder. The stack owns `hid`, and when it goes
  // the adaptor list is left alone and the log unwired. `log` must outlive the stack.
  static std::unique_ptr<Stack> ForFrontEnd(std::unique_ptr<HidController> hid, Clock& clock,
                                            Screen& screen, const LanguageTexts& texts,
                                            DiagnosticLog& log, std::function<void()> startPolling);

  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  SessionState& State() { return state_; }
  const SessionState& State() const { return state_; }
  AdaptorManager& Adaptors() { return *adaptors_; }
  const AdaptorManager& Adaptors() const { return *adaptors_; }
  CommandLink& Link() { return *link_; }
  EscSession& Esc() { return *esc_; }
  FirmwareUpgrade& Upgrade() { return *upgrade_; }
  // What keeps the computer awake during an upgrade (the front ends give the login manager's,
  // see stack/LogindSleepGuard.h); none until one is set.
  void SetSleepGuard(std::unique_ptr<SleepGuard> guard);

  const std::vector<std::string>& DataFolders() const { return dataFolders_; }
  // The catalogue and the upgrade rules in force: the rules are always those beside the catalogue
  // (a path even when the file is not there).
  std::string CataloguePath() const;
  std::string RulesPath() const;
  // Whether anything stands at RulesPath() (a file, or what cannot be used as one).
  bool RulesPresent() const;

  // The session as a front end starts it: frame bytes, no ESC, no exchange, and the start-up
  // catalogue check.
  void StartUp();

  // One tick of the connection poll timer: polls unless a poll or an exchange runs, or no adaptor
  // is there while the screen shows no ESC.
  void PollTick();

  // Looks for the catalogue in the data folder for the current family and shows its version.
  void CheckDatabase();
  // Looks the data files up again (a catalogue was imported) and shows the catalogue found; an
  // identified ESC is identified afresh by the next poll. Only between commands.
  void ReloadDataFiles();

  // Where things stand now, and its notice in the chosen language (empty when all is well or
  // the front end names the access problem itself). With an identified ESC whose upgrade did not
  // finish, the notice says so.
  Situation CurrentSituation() const;
  std::string SituationNotice() const;
  // What is wrong, in one sentence, when the situation is SettingsUnreadable (the reply's length
  // and what the settings need) or CatalogueUnusable (the file and why); "" otherwise.
  std::string SituationProblem() const;

  // The lines that start the diagnostic log: the tool, Qt and hidapi, the system, the catalogue,
  // the adaptor bound and the ESC (the last one identified, once one was). Front ends hand this to
  // DiagnosticLog::SetHeaderSource, so a saved log says how things stood when it was saved.
  std::vector<std::pair<std::string, std::string>> LogHeader();

  // Where upgrades under way are recorded: the user's state folder (core/DataFiles.h) unless
  // another is set here (the tests, the soak and the benchmarks keep theirs apart).
  void SetStateFolder(const std::string& folder);
  const std::string& StateFolder() const { return stateFolder_; }
  // Why the state folder is not used (another user's, open to others, a link); "" when it is.
  const std::string& StateFolderProblem() const { return stateProblem_; }

 private:
  // The ESC's seven settings, read afresh (once more when the read fails); nullopt when it failed.
  std::optional<SettingValues> ReadSettingValues();
  // The firmware upgrade, wired to the ESC session.
  std::unique_ptr<FirmwareUpgrade> MakeUpgrade();

  std::unique_ptr<HidController> ownedHid_;  // a front end's, gone after every layer
  DiagnosticLog* frontEndLog_ = nullptr;     // a front end's log, wired by ForFrontEnd
  HidController& hidCtl_;
  Screen& screen_;
  const LanguageTexts& texts_;
  std::vector<std::string> dataFolders_;
  std::string dataFolder_;
  Clock& clock_;
  std::string stateFolder_;
  std::string stateProblem_;
  SessionState state_;
  std::unique_ptr<AdaptorManager> adaptors_;
  std::unique_ptr<CommandLink> link_;
  std::unique_ptr<EscSession> esc_;
  std::unique_ptr<SleepGuard> sleepGuard_;  // outlives the upgrade that uses it
  std::unique_ptr<FirmwareUpgrade> upgrade_;
  std::string catalogueProblem_;      // why the catalogue found cannot be used, or ""
  std::string lastEsc_;               // the last ESC identified, for the log's header
  std::string lastAdaptor_;           // the last adaptor bound, for the log's header
  bool upgradeSettingsKept_ = false;  // the upgrade under way has kept the ESC's settings
};

}  // namespace vestrel
