// The ESC operations of the main controller: the connection poll and identification, the
// settings read-back, Apply and Defaults. Each is given exactly what it uses: the command link,
// the clock, the shared state, the screen and the language texts.
#pragma once

#include <functional>
#include <string>

#include "core/Clock.h"
#include "core/Screen.h"
#include "core/State.h"
#include "core/Texts.h"
#include "esc/SettingsBackup.h"
#include "esc/SettingsModel.h"
#include "link/CommandLink.h"

namespace vestrel {

class EscSession {
 public:
  // The catalogue operations the poll runs after an identification.
  struct CatalogueHooks {
    std::function<void()> CheckDatabase;
    std::function<void()> LoadSoftwareList;
  };

  EscSession(CommandLink& link, Clock& clock, SessionState& state, Screen& screen,
             const LanguageTexts& texts, CatalogueHooks catalogue)
      : link_(link),
        clock_(clock),
        state_(state),
        screen_(screen),
        texts_(texts),
        catalogue_(std::move(catalogue)) {}

  // One connection poll: hello, and while no ESC is identified, identification, catalogue,
  // firmware list, Device menu, lamp and settings read.
  void PollConnection();
  // Drops the identified ESC, as when it stopped answering: lamp, menu entry, buttons and lists go
  // to the state without an ESC, and the next poll that gets an answer identifies it afresh
  // (identity, catalogue, list, settings read) before anything is enabled again.
  void ForgetEsc();
  // Reads the identification block; "" on success, else "Get Information Fail.".
  std::string ReadDeviceInfo();
  // Reads the identity again and compares it with the one shown (driver version, controller
  // name, family title). "" when it is the same ESC. Otherwise the text to show instead of the
  // command's result: another ESC answered, or the identity could not be read. Another ESC is
  // never worked on as the one shown: the session drops the old identity, so the next poll
  // identifies the ESC afresh. Runs whether or not a command has set DeviceAnswering. A read that
  // fails is made once more (after a hello) before the identity counts as unreadable.
  std::string CheckSameEsc();

  // Reads the settings into SettingsBuffer and shows them; "" on success, else a failure text.
  std::string ReadSettings();
  // How the last poll's settings read fell short: the ESC answered in full, with fewer bytes than
  // its family's settings block needs (`needed` 0: the last poll met no such reply). Such an ESC is
  // never shown as ready, and a wait for one must not pass for an ESC that does not answer.
  struct ShortSettingsReply {
    size_t received = 0;
    size_t needed = 0;
  };
  const ShortSettingsReply& LastShortSettingsReply() const { return shortReply_; }
  // ReadSettings for a command (the read-back after Apply and Defaults, the upgrade's reads of the
  // settings it keeps), made once more when it fails: a single lost report ends a block read.
  // When the second read succeeds, the connection the failed one gave up is kept. `command` names
  // the command in the diagnostic log.
  std::string ReadSettingsBack(const char* command);
  void ShowSettings(SettingList list, int factoryIndex, int value, int optionCount, bool enable);
  // Writes the seven lists' choices and reads them back; "" when the ESC holds the block that was
  // written, else a failure text. When the ESC is not the one shown (CheckSameEsc) nothing is
  // written and the result is the refusal text, also given in `refusal`.
  std::string WriteSettings(std::string* refusal = nullptr);

  // The Apply and Defaults commands, with their closing messages. Each returns its result: "" when
  // it succeeded, else the failure text behind the message ("USB Error" when it could not start:
  // no identified ESC, or an exchange runs).
  std::string btnUpdateClick();
  std::string btnDefaultClick();

  // Where the settings are kept before Defaults and upgrades: settings-backups/ in `stateFolder`
  // (esc/SettingsBackup.h); an empty folder keeps none.
  void SetBackupFolder(const std::string& stateFolder) {
    backups_ = SettingsBackupStore(stateFolder);
  }
  const SettingsBackupStore& Backups() const { return backups_; }
  // Keeps `values` (the ESC's settings as it reported them) with the identity shown, before
  // `reason` ("defaults", "upgrade") overwrites them. "" when they were kept; otherwise the line
  // that tells the user they were not, and why (the command itself goes on).
  std::string KeepSettingsBackup(const std::string& reason,
                                 const std::array<int, kSettingListCount>& values);

 private:
  void RemoveDriverVersionItem();
  void ShowNoEsc();

  CommandLink& link_;
  Clock& clock_;
  SessionState& state_;
  Screen& screen_;
  const LanguageTexts& texts_;
  CatalogueHooks catalogue_;
  SettingsBackupStore backups_{""};
  ShortSettingsReply shortReply_;
  ShortSettingsReply readShort_;  // what the last ReadSettings met
};

}  // namespace vestrel
